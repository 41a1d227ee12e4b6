// Convolution of real signals with a real, even kernel through real-input
// transforms of a padded length n = 2 h, h = 2^a 3^b 5^c.
//
// A real signal x of n values is packed as h complex values z[m] = x[2m] +
// i x[2m + 1] (its own memory, read as complex) and transformed with the h-point
// ComplexFftPlan; each pair Z[k], Z[h - k] then gives the n-point transform
// X[k] and X[k + h] (the two-for-one packing of a real sequence, Cooley, Lewis
// & Welch 1970), which is multiplied by the kernel's transform K and packed
// back the same way for the inverse h-point transform. The kernel being real
// and even, K is real and even (K[k] = K[n - k]): h + 1 doubles are kept, in
// the plan's order and already divided by 2 n (the inverse's 1/n and the
// packing's halves), and the convolution is its own transpose: the adjoint of
// a convolution is the same convolution.
#pragma once

#include <complex>
#include <cstdint>
#include <vector>

#include "flat/mixed_radix_fft.hpp"

namespace plumora {

class EvenKernelConvolution {
public:
    // The 2 e + 1 kernel samples at offsets -e .. e (samples[e] the centre),
    // for signals of n_signal values: n = 2 h, h the smallest 2^a 3^b 5^c
    // with 2 h >= max(n_signal, 1) + 2 e, so that the circular convolution over n is
    // the linear one on the first n_signal values. The samples are taken as
    // even: K is the real part of their transform.
    EvenKernelConvolution(const std::vector<double>& samples, std::int64_t n_signal);

    std::int64_t length() const { return n_; }
    std::int64_t half_width() const { return e_; }

    // In place, on length() doubles: y[j] = sum_t k[t] x[(j - t) mod n], t in
    // -e .. e.
    void convolve(double* x) const;

    // K[k] for k = 0 .. n / 2 (the rest by K[n - k] = K[k]), natural order;
    // K[k] = sum_t k[t] cos(2 pi t k / n).
    std::vector<double> transform() const;

private:
    // exp(+2 pi i k / n) for k < h, from the two small tables.
    std::complex<double> root(std::int64_t k1, std::int64_t k2) const;

    std::int64_t e_;
    std::int64_t n_;
    std::int64_t h_;
    ComplexFftPlan plan_;
    std::vector<std::complex<double>> row_roots_;     // exp(2 pi i k1 / n), k1 < n1
    std::vector<std::complex<double>> column_roots_;  // exp(2 pi i n1 k2 / n), k2 < n2
    std::vector<double> spectrum_;                    // K / (2 n), plan order, K[h] last
};

}  // namespace plumora
