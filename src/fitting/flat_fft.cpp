/*
 * Runs the double-precision FFT pair of the flat pipeline: both entry points hand the signal to
 * flat_fft_detail::transform, and ifft_inplace then divides every element by n. A per-thread
 * twiddle table holds, for every stage length len = 2, 4, …, n, the len/2 powers of exp(2πi/len),
 * stored back to back from offset len/2 − 1. plain_butterfly_stages runs whole butterfly stages
 * from that table on the raw interleaved doubles, with GCC on x86-64 building AVX-512, AVX2 and
 * baseline versions of it.
 */
#include "fitting/flat_fft.hpp"

#include <algorithm>
#include <cmath>

namespace plumora {

namespace flat_fft_detail {

const std::complex<double>* forward_twiddles(std::int64_t n) {
    thread_local std::vector<std::complex<double>> table;
    // The stages up to length n occupy 1 + 2 + … + n/2 = n − 1 entries, so covered is the largest
    // n the table already serves; an empty table gives 1.
    const std::int64_t covered = static_cast<std::int64_t>(table.size()) + 1;
    if (covered < n) {
        table.resize(static_cast<std::size_t>(n - 1));
        // Only the missing stages are filled: growing a table of 3 entries (n = 4) to n = 16
        // resizes it to 15 and fills len 8 at offset 3 and len 16 at offset 7.
        for (std::int64_t len = std::max<std::int64_t>(2, 2 * covered); len <= n; len *= 2) {
            // The angle is positive, the forward sign; inverse callers conjugate these values
            // instead of keeping a second table.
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
    // The pointer stays valid only until a later call on the same thread grows the table, since
    // resize may move its storage.
    return table.data();
}

namespace {

// One stage on one block, on interleaved (re, im) doubles.
template <bool Inverse>
inline void plain_block(double* x, std::int64_t len, const double* w) {
    // x is the lower half of the block and hi the upper half; each complex value takes two
    // doubles, so every index is doubled.
    const std::int64_t half = len / 2;
    double* hi = x + 2 * half;
    for (std::int64_t f = 0; f < half; ++f) {
        const double a = w[2 * f];
        // Negating the imaginary part conjugates the twiddle, turning the forward table into the
        // inverse one.
        const double b = Inverse ? -w[2 * f + 1] : w[2 * f + 1];
        const double c = hi[2 * f];
        const double d = hi[2 * f + 1];
        // t = w·hi, written as the plain four-multiply product rather than std::complex's
        // operator*.
        const double tr = a * c - b * d;
        const double ti = a * d + b * c;
        const double xr = x[2 * f];
        const double xi = x[2 * f + 1];
        // xr and xi were read first, so the upper half can be overwritten before the lower half.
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
        // Stage len starts at table entry len/2 − 1, which is twice that many doubles into the
        // interleaved table.
        const double* w = table + 2 * (len / 2 - 1);
        for (std::int64_t s = 0; s < n; s += len) plain_block<Inverse>(x + 2 * s, len, w);
    }
}

}  // namespace

#if defined(__GNUC__) && defined(__x86_64__) && !defined(__clang__)
// GCC emits one clone per target and chooses among them at load time from the CPU's features.
__attribute__((target_clones("avx512f", "avx2", "default")))
#endif
void plain_butterfly_stages(std::complex<double>* x, std::int64_t n, std::int64_t first_len,
                            std::int64_t last_len, const std::complex<double>* table,
                            bool inverse) {
    // std::complex<double> is laid out as two doubles, real part first.
    double* values = reinterpret_cast<double*>(x);
    const double* twiddles = reinterpret_cast<const double*>(table);
    // The direction is fixed here once, so the inner loops carry no run-time sign test.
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
    // With n = 0, inv_n is infinite, but the loop does not run.
    const double inv_n = 1.0 / static_cast<double>(n);
    for (std::int64_t i = 0; i < n; ++i) data[i] *= inv_n;
}

}  // namespace plumora
