// The array kernels for neon: kernels_simd.cpp compiled for that instruction
// set (src/Makevars gives this file its flags).
#define TEVRIND_SIMD_TARGET neon
#include "kernels_simd.cpp"
