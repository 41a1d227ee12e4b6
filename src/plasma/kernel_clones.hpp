// The instruction sets the hot loops are compiled for: one clone each, the
// best one the processor has chosen at load time. With g++ on x86-64 only;
// elsewhere the plain build.
#pragma once

#if defined(__GNUC__) && defined(__x86_64__) && !defined(__clang__)
#define PLUMORA_KERNEL_CLONES __attribute__((target_clones("avx512f", "avx2", "default")))
#else
#define PLUMORA_KERNEL_CLONES
#endif
