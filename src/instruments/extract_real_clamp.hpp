// Real part of a convolution result, clamped at zero.
#pragma once

#include <cstdint>
#include <stdexcept>

#include <Eigen/Dense>

namespace plumora {

// out[i] = max(0, Re input[i]) for i < n; a NaN real part stays NaN (a
// broken simulation is not passed off as a dark one). `out`
// is resized to n (reallocated only when its size differs). n must lie in
// [0, input.size()], otherwise std::invalid_argument.
template <class T>
void extract_real_clamp(const Eigen::VectorXcd& input, std::int64_t n,
                        Eigen::Matrix<T, Eigen::Dynamic, 1>& out) {
    if (n < 0 || n > input.size()) {
        throw std::invalid_argument("extract_real_clamp: count outside the input");
    }
    if (out.size() != n) out.resize(n);
    for (std::int64_t i = 0; i < n; ++i) {
        const double re = input[i].real();
        out[i] = re <= 0.0 ? T(0.0) : T(re);
    }
}

extern template void extract_real_clamp<double>(const Eigen::VectorXcd&, std::int64_t,
                                                Eigen::VectorXd&);

}  // namespace plumora
