#pragma once
// For the loops that run over every pixel of every frame: an AVX2 variant where the processor has
// one, and (with GCC) full loop optimisation also in debug builds, so a sanitizer build keeps up.
#if defined(__x86_64__) && defined(__clang__)
#define HALYARD_VECTORISED __attribute__((target_clones("avx2", "default")))
#elif defined(__x86_64__) && defined(__GNUC__)
#define HALYARD_VECTORISED __attribute__((target_clones("avx2", "default"), optimize("O3")))
#elif defined(__GNUC__) && !defined(__clang__)
#define HALYARD_VECTORISED __attribute__((optimize("O3")))
#else
#define HALYARD_VECTORISED
#endif
