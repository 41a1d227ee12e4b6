#include "flat/fft.hpp"

#include <algorithm>
#include <cmath>

namespace plumora {

namespace flat_fft_detail {

const std::complex<double>* forward_twiddles(std::int64_t n) {
    thread_local std::vector<std::complex<double>> table;
    const std::int64_t covered = static_cast<std::int64_t>(table.size()) + 1;
    if (covered < n) {
        table.resize(static_cast<std::size_t>(n - 1));
        for (std::int64_t len = std::max<std::int64_t>(2, 2 * covered); len <= n; len *= 2) {
            const double angle = 6.283185307179586 / static_cast<double>(len);
            const std::complex<double> step(std::cos(angle), std::sin(angle));
            std::complex<double>* w = table.data() + (len / 2 - 1);
            std::complex<double> running(1.0, 0.0);
            for (std::int64_t f = 0; f < len / 2; ++f) {
                w[f] = running;
                running = running * step;
            }
        }
    }
    return table.data();
}

namespace {

// One stage on one block, on interleaved (re, im) doubles.
template <bool Inverse>
inline void plain_block(double* x, std::int64_t len, const double* w) {
    const std::int64_t half = len / 2;
    double* hi = x + 2 * half;
    for (std::int64_t f = 0; f < half; ++f) {
        const double a = w[2 * f];
        const double b = Inverse ? -w[2 * f + 1] : w[2 * f + 1];
        const double c = hi[2 * f];
        const double d = hi[2 * f + 1];
        const double tr = a * c - b * d;
        const double ti = a * d + b * c;
        const double xr = x[2 * f];
        const double xi = x[2 * f + 1];
        hi[2 * f] = xr - tr;
        hi[2 * f + 1] = xi - ti;
        x[2 * f] = xr + tr;
        x[2 * f + 1] = xi + ti;
    }
}

template <bool Inverse>
inline void plain_stages(double* x, std::int64_t n, std::int64_t first_len, std::int64_t last_len,
                         const double* table) {
    for (std::int64_t len = first_len; len <= last_len; len *= 2) {
        const double* w = table + 2 * (len / 2 - 1);
        for (std::int64_t s = 0; s < n; s += len) plain_block<Inverse>(x + 2 * s, len, w);
    }
}

}  // namespace

// No AVX-512 clone: there g++ 12 turns the complex product into fused
// multiply-add-subtract instructions despite -ffp-contract=off, which would
// change the last bits from one machine to another.
#if defined(__GNUC__) && defined(__x86_64__) && !defined(__clang__)
__attribute__((target_clones("avx2", "default")))
#endif
void plain_butterfly_stages(std::complex<double>* x, std::int64_t n, std::int64_t first_len,
                            std::int64_t last_len, const std::complex<double>* table,
                            bool inverse) {
    // std::complex<double> is laid out as two doubles, real part first.
    double* values = reinterpret_cast<double*>(x);
    const double* twiddles = reinterpret_cast<const double*>(table);
    if (inverse) {
        plain_stages<true>(values, n, first_len, last_len, twiddles);
    } else {
        plain_stages<false>(values, n, first_len, last_len, twiddles);
    }
}

}  // namespace flat_fft_detail

void fft_inplace(std::complex<double>* data, std::int64_t n) {
    flat_fft_detail::transform<false>(data, n);
}

void ifft_inplace(std::complex<double>* data, std::int64_t n) {
    flat_fft_detail::transform<true>(data, n);
    const double inv_n = 1.0 / static_cast<double>(n);
    for (std::int64_t i = 0; i < n; ++i) data[i] *= inv_n;
}

void real_convolve_packed(std::complex<double>* z, std::int64_t n, const std::complex<double>* kernel_fft) {
    using cd = std::complex<double>;
    const std::int64_t h = n / 2;
    // Hermitian part of the kernel: (K[k] + conj K[(n - k) mod n]) / 2.
    auto kh = [&](std::int64_t k) { return (kernel_fft[k] + std::conj(kernel_fft[(n - k) % n])) * 0.5; };
    const cd i_unit(0.0, 1.0);
    fft_inplace(z, h);
    // w[k] = exp(2 pi i k / n), k < h
    const cd* w = flat_fft_detail::forward_twiddles(n) + (h - 1);
    // Z = fft_h(z) = E + i O, E and O the transforms of the even and odd
    // samples; X[k] = E[k] + w^k O[k] with E[k] = (Z[k] + conj Z[h - k]) / 2,
    // O[k] = -i (Z[k] - conj Z[h - k]) / 2, and X[h - k] from the same pair.
    // The response H = kh . X is Hermitian; the even and odd samples of its
    // inverse are the inverse h-point transforms of H[k] + H[k + h] and
    // (H[k] - H[k + h]) conj(w^k), H[k + h] = conj H[h - k], packed as one
    // signal. The halves of 1/2 are taken with the inverse.
    {
        const double e0 = z[0].real();
        const double o0 = z[0].imag();
        const cd h0 = (e0 + o0) * kh(0);
        const cd hh = (e0 - o0) * kh(h);
        z[0] = ((h0 + hh) + i_unit * (h0 - hh)) * 0.5;
    }
    for (std::int64_t k = 1; 2 * k <= h; ++k) {
        const std::int64_t j = h - k;
        const cd zk = z[k];
        const cd zj = z[j];
        const cd e = (zk + std::conj(zj)) * 0.5;
        const cd o = -i_unit * (zk - std::conj(zj)) * 0.5;
        const cd hk = (e + w[k] * o) * kh(k);
        const cd hj = (std::conj(e) + w[j] * std::conj(o)) * kh(j);
        z[k] = ((hk + std::conj(hj)) + i_unit * (hk - std::conj(hj)) * std::conj(w[k])) * 0.5;
        if (j != k) z[j] = ((hj + std::conj(hk)) + i_unit * (hj - std::conj(hk)) * std::conj(w[j])) * 0.5;
    }
    ifft_inplace(z, h);
}

}  // namespace plumora
