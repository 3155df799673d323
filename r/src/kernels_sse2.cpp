// The array kernels for sse2: kernels_simd.cpp compiled for that instruction
// set (src/Makevars gives this file its flags).
#define TEVRIND_SIMD_TARGET sse2
#include "kernels_simd.cpp"
