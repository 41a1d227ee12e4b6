// Radix-2 discrete Fourier transform pair, in place, for power-of-two lengths.
//
//   fft:  X[k] = sum_n x[n] exp(+2 pi i n k / N), unscaled. The sign is the
//         opposite of the common engineering convention; callers only ever
//         use the pair together (convolution), where the sign cancels.
//   ifft: the inverse, exp(-2 pi i n k / N), scaled by 1/N (a factor 0.5 at
//         each of the log2 N levels), so ifft(fft(x)) returns x to rounding.
//
// Radix-2 decimation in time (Cooley & Tukey 1965). Each level's twiddle
// factors are a running product w <- w * exp(+-2 pi i / L), starting at 1,
// and every butterfly is t = w * odd[k]; even[k] + t; even[k] - t, so the
// results equal, to the last bit, those of the textbook recursion that copies
// the even and odd halves at every level. Here the input is permuted into
// bit-reversed order once and the butterflies run in place, depth first; the
// twiddle table (N - 1 values) is kept per thread for lengths up to 2^21.
//
// Lengths 0 and 1 are left unchanged; any other length that is not a power of
// two throws std::invalid_argument. Memory exhaustion throws std::bad_alloc.
#pragma once

#include <Eigen/Dense>

void fft(Eigen::VectorXcd& x);
void ifft(Eigen::VectorXcd& x);
