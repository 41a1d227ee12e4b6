#include "fitting/flat_fft.hpp"

#include <cmath>

namespace plumora {

namespace flat_fft_detail {

void stage_twiddles(double angle, std::int64_t half, std::vector<std::complex<double>>& w) {
    const std::complex<double> step(std::cos(angle), std::sin(angle));
    w.resize(static_cast<std::size_t>(half));
    std::complex<double> running(1.0, 0.0);
    for (std::int64_t f = 0; f < half; ++f) {
        w[f] = running;
        running = running * step;
    }
}

}  // namespace flat_fft_detail

void fft_inplace(std::complex<double>* data, std::int64_t n) {
    flat_fft_detail::transform(data, n, 1.0);
}

void ifft_inplace(std::complex<double>* data, std::int64_t n) {
    flat_fft_detail::transform(data, n, -1.0);
    const double inv_n = 1.0 / static_cast<double>(n);
    for (std::int64_t i = 0; i < n; ++i) data[i] *= inv_n;
}

}  // namespace plumora
