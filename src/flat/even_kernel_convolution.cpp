#include "flat/even_kernel_convolution.hpp"

#include <algorithm>
#include <new>

namespace plumora {

namespace {

using cd = std::complex<double>;
using mixed_radix_detail::mul;
using mixed_radix_detail::unit_root;

// Half of the padded length: n = 2 h >= max(n_signal, 1) + 2 e, so the
// kernel's two tails never meet and never wrap onto the signal.
// Beyond 2^61 values (far beyond any memory) the lengths would overflow:
// std::bad_alloc, as the allocation itself would end.
std::int64_t half_length(std::int64_t n_signal, std::int64_t e) {
    constexpr std::int64_t LIMIT = std::int64_t{1} << 61;
    if (n_signal > LIMIT || e > LIMIT / 2 || n_signal + 2 * e > LIMIT) throw std::bad_alloc();
    const std::int64_t needed = std::max<std::int64_t>(n_signal, 1) + 2 * e;
    return smooth_length_at_least((needed + 1) / 2);
}

// Z[k] and Z[h - k] of the packed transform -> 2 X[k] and 2 X[k + h]:
// 2 E = Z[k] + conj Z[h - k], 2 O = -i (Z[k] - conj Z[h - k]),
// X[k] = E + w^k O, X[k + h] = E - w^k O.
inline void unpack(const cd& zk, const cd& zj, const cd& wk, cd& a, cd& b) {
    const cd e = zk + std::conj(zj);
    const cd d = zk - std::conj(zj);
    const cd wo = mul(wk, cd(d.imag(), -d.real()));
    a = e + wo;
    b = e - wo;
}

}  // namespace

EvenKernelConvolution::EvenKernelConvolution(const std::vector<double>& samples,
                                             std::int64_t n_signal)
    : e_(static_cast<std::int64_t>(samples.size()) / 2),
      n_(2 * half_length(n_signal, e_)),
      h_(n_ / 2),
      plan_(h_) {
    const std::int64_t n1 = plan_.rows();
    const std::int64_t n2 = plan_.columns();
    row_roots_.resize(static_cast<std::size_t>(n1));
    for (std::int64_t k1 = 0; k1 < n1; ++k1) row_roots_[k1] = unit_root(k1, n_);
    column_roots_.resize(static_cast<std::size_t>(n2));
    for (std::int64_t k2 = 0; k2 < n2; ++k2) column_roots_[k2] = unit_root(n1 * k2, n_);

    // Wrap-around layout: the centre at index 0, negative offsets at the end.
    std::vector<double> kernel(static_cast<std::size_t>(n_), 0.0);
    for (std::int64_t j = 0; j <= e_; ++j) kernel[j] = samples[e_ + j];
    for (std::int64_t j = 1; j <= e_; ++j) kernel[n_ - j] = samples[e_ - j];
    // Its packed transform, unpacked in the plan's order: X[k] = a / 2 with
    // a from the pair k, h - k, and X[h] = b / 2 from the pair 0, 0.
    cd* z = reinterpret_cast<cd*>(kernel.data());
    plan_.forward(z);
    spectrum_.resize(static_cast<std::size_t>(h_ + 1));
    const double scale = 0.5 / (2.0 * static_cast<double>(n_));
    for (std::int64_t k1 = 0; k1 < n1; ++k1) {
        const std::int64_t j1 = (n1 - k1) % n1;
        for (std::int64_t k2 = 0; k2 < n2; ++k2) {
            const std::int64_t j2 = k1 == 0 ? (n2 - k2) % n2 : n2 - 1 - k2;
            cd a, b;
            unpack(z[k1 * n2 + k2], z[j1 * n2 + j2], root(k1, k2), a, b);
            spectrum_[k1 * n2 + k2] = a.real() * scale;
            if (k1 == 0 && k2 == 0) spectrum_[h_] = b.real() * scale;
        }
    }
}

std::complex<double> EvenKernelConvolution::root(std::int64_t k1, std::int64_t k2) const {
    return mul(row_roots_[k1], column_roots_[k2]);
}

std::vector<double> EvenKernelConvolution::transform() const {
    std::vector<double> k(static_cast<std::size_t>(h_ + 1));
    const double scale = 2.0 * static_cast<double>(n_);
    for (std::int64_t j = 0; j < h_; ++j) k[j] = spectrum_[plan_.position(j)] * scale;
    k[h_] = spectrum_[h_] * scale;
    return k;
}

void EvenKernelConvolution::convolve(double* x) const {
    cd* z = reinterpret_cast<cd*>(x);
    plan_.forward(z);
    // Each pair k, j = h - k of the packed transform, in the plan's order:
    // X[k] = a / 2, X[k + h] = b / 2; the response H = K X is packed back as
    // z[k] = S + i D conj(w^k), z[j] = conj(S - i D conj(w^k)) with S = K[k] a +
    // K[j] b, D = K[k] a - K[j] b (K[j] = K[h] for k = 0; spectrum_ carries
    // the factors 1/2 and 1/n).
    const std::int64_t n1 = plan_.rows();
    const std::int64_t n2 = plan_.columns();
    const double* kernel = spectrum_.data();
    for (std::int64_t k1 = 0; k1 < n1; ++k1) {
        const std::int64_t j1 = (n1 - k1) % n1;
        if (j1 < k1) continue;  // done with row j1
        for (std::int64_t k2 = 0; k2 < n2; ++k2) {
            const std::int64_t j2 = k1 == 0 ? (n2 - k2) % n2 : n2 - 1 - k2;
            const std::int64_t pk = k1 * n2 + k2;
            const std::int64_t pj = j1 * n2 + j2;
            if (pj < pk && j1 == k1) continue;  // done as the partner
            const cd wk = root(k1, k2);
            cd a, b;
            unpack(z[pk], z[pj], wk, a, b);
            const double kk = kernel[pk];
            const double kj = (k1 == 0 && k2 == 0) ? kernel[h_] : kernel[pj];
            const cd s = a * kk + b * kj;
            const cd d = mul(a * kk - b * kj, std::conj(wk));
            const cd t(-d.imag(), d.real());  // i d
            z[pk] = s + t;
            if (pj != pk) z[pj] = std::conj(s - t);
        }
    }
    plan_.inverse_unscaled(z);
}

}  // namespace plumora
