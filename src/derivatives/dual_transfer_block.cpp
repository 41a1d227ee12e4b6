// The dual instances of the slab step: the transfer of the Jacobian's forward
// passes.
//
// out = t I + (1 - t) B, t = exp(-eps / B L), B the Planck radiance at T,
// 1 - t formed as -expm1(-eps / B L) (slab_fractions), depends on the
// directions only through eps, I (per point), T and L (per call). Each point
// is evaluated in doubles, the value with the operations of the double step
// (bit for bit), beside its partials
//   d out / d eps = (B - I) t L / B,   d out / d L = (B - I) t eps / B,
//   d out / d B   = (1 - t) + (I - B) t eps L / B^2,   d out / d I = t,
//   d B / d T     = B e^u / (e^u - 1) u / T,   u = hc / (lambda k T),
// and each tangent lane is their chain rule with the lanes of eps, I, T and L.
// Where t underflows to 0 (an opaque point), B does (a cold plasma) or eps
// overflows (t is then 0, or 1 in a slab of depth 0), t is a constant and the
// partials through it are 0, as is dB/dT where B is 0: the lanes of eps,
// which may be infinite there, are not read.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("fp-contract=off")
#endif

#include <array>
#include <cmath>

#include "derivatives/dual.hpp"
#include "plasma/kernel_clones.hpp"
#include "plasma/planck.hpp"

namespace plumora {

namespace {

template <int N>
[[gnu::always_inline]] inline void step_block(const double* wl, std::size_t n, const Dual<N>* emission,
                                              const Dual<N>& temperature, const Dual<N>& length,
                                              const Dual<N>* incoming, Dual<N>* out) {
    using namespace physics;
    const double t = temperature.v;
    const double len = length.v;
    bool state_moves = false;
    for (int l = 0; l < N; ++l) state_moves |= temperature.d[l] != 0.0 || length.d[l] != 0.0;
    static constexpr std::array<double, N> no_lanes{};
    for (std::size_t i = 0; i < n; ++i) {
        // B as planck_radiance forms it, and dB/dT.
        const double lm = wl[i] * NM_TO_M;
        const double u = HC / (lm * K_BOLTZMANN * t);
        const double eu = std::exp(u);
        const double b = planck_from_exp(lm * lm * lm * lm * lm, eu);
        const double eps = emission[i].v;
        SlabFractions f = slab_fractions(-eps / b * len);
        // A copy, as out may be the incoming radiance.
        const Dual<N> in = incoming ? incoming[i] : Dual<N>(0.0);
        // (B - I) t / B: the common factor of the eps and L partials
        double common = (b - in.v) * f.transmitted / b;
        double d_eps = common * len;
        double d_len = state_moves ? common * eps : 0.0;
        double d_t =
            state_moves ? (f.absorbed - common * eps * len / b) * (b * (eu / (eu - 1.0)) * (u / t)) : 0.0;
        const std::array<double, N>* eps_lanes = &emission[i].d;
        if (f.transmitted == 0.0 || !std::isfinite(d_eps + d_len + d_t)) [[unlikely]] {
            f = slab_fractions(transmission_exponent(eps, b, len));
            if (f.transmitted == 0.0 || b == 0.0 || std::isinf(eps)) {
                common = d_eps = d_len = 0.0;
                d_t = state_moves && b != 0.0 ? f.absorbed * (b * (eu / (eu - 1.0)) * (u / t)) : 0.0;
                eps_lanes = &no_lanes;
            }
        }
        const double tr = f.transmitted;
        Dual<N>& o = out[i];
        o.v = incoming ? tr * in.v + f.absorbed * b : f.absorbed * b;
        for (int l = 0; l < N; ++l) {
            double d = d_eps * (*eps_lanes)[l];
            if (incoming) d += tr * in.d[l];
            if (state_moves) d += d_len * length.d[l] + d_t * temperature.d[l];
            o.d[l] = d;
        }
    }
}

}  // namespace

PLUMORA_KERNEL_CLONES
void slab_step_block(const double* wl, std::size_t n, const Dual<1>* emission, const Dual<1>& temperature,
                     const Dual<1>& length, const Dual<1>* incoming, Dual<1>* out) {
    step_block<1>(wl, n, emission, temperature, length, incoming, out);
}

PLUMORA_KERNEL_CLONES
void slab_step_block(const double* wl, std::size_t n, const Dual<2>* emission, const Dual<2>& temperature,
                     const Dual<2>& length, const Dual<2>* incoming, Dual<2>* out) {
    step_block<2>(wl, n, emission, temperature, length, incoming, out);
}

PLUMORA_KERNEL_CLONES
void slab_step_block(const double* wl, std::size_t n, const Dual<4>* emission, const Dual<4>& temperature,
                     const Dual<4>& length, const Dual<4>* incoming, Dual<4>* out) {
    step_block<4>(wl, n, emission, temperature, length, incoming, out);
}

PLUMORA_KERNEL_CLONES
void slab_step_block(const double* wl, std::size_t n, const Dual<8>* emission, const Dual<8>& temperature,
                     const Dual<8>& length, const Dual<8>* incoming, Dual<8>* out) {
    step_block<8>(wl, n, emission, temperature, length, incoming, out);
}

}  // namespace plumora
