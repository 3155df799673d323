// The array kernels for avx512: kernels_simd.cpp compiled for that instruction
// set (src/Makevars gives this file its flags).
#define TEVRIND_SIMD_TARGET avx512
#include "kernels_simd.cpp"
