#include "fitting/flat_fft.hpp"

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

}  // namespace flat_fft_detail

void fft_inplace(std::complex<double>* data, std::int64_t n) {
    flat_fft_detail::transform<false>(data, n);
}

void ifft_inplace(std::complex<double>* data, std::int64_t n) {
    flat_fft_detail::transform<true>(data, n);
    const double inv_n = 1.0 / static_cast<double>(n);
    for (std::int64_t i = 0; i < n; ++i) data[i] *= inv_n;
}

}  // namespace plumora
