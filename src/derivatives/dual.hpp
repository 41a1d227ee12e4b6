// Forward-mode dual numbers: a value and N tangent lanes.
//
// Dual<N> instantiates the templated kernels to carry N directional
// derivatives at once (one lane per seeded input). Every overload applies the
// chain rule lane by lane; the rule is written beside it. Comparisons, max and
// min act on values only, so a dual evaluation takes exactly the branches of
// the double evaluation at the same point, and the tangent is the derivative
// of the branch taken (the convention of plasma/scalar.hpp).
//
// Edge conventions: at a kink (abs at 0, max of equal values) the tangent of
// the first operand is kept; sqrt(0) and log(0) give infinite or NaN tangents,
// as the derivative does.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <type_traits>

#include "plasma/scalar.hpp"

namespace plumora {

namespace dual_detail {

// The tangent lanes as one value for the lane-wise rules below: a vector of
// the compiler's vector extension where N is a power of two up to 16 (one or
// a few SIMD registers, whatever the inlining around it), otherwise an array
// with the same operations in loops. Either way lane i sees the operations of
// the scalar rule in the same order.
template <int N>
struct LaneArray {
    std::array<double, N> x;
    friend LaneArray operator+(LaneArray a, const LaneArray& b) {
        for (int i = 0; i < N; ++i) a.x[i] += b.x[i];
        return a;
    }
    friend LaneArray operator-(LaneArray a, const LaneArray& b) {
        for (int i = 0; i < N; ++i) a.x[i] -= b.x[i];
        return a;
    }
    friend LaneArray operator*(double s, LaneArray a) {
        for (int i = 0; i < N; ++i) a.x[i] = s * a.x[i];
        return a;
    }
    friend LaneArray operator*(LaneArray a, double s) {
        for (int i = 0; i < N; ++i) a.x[i] = a.x[i] * s;
        return a;
    }
    friend LaneArray operator/(LaneArray a, double s) {
        for (int i = 0; i < N; ++i) a.x[i] = a.x[i] / s;
        return a;
    }
};

// load and store are always inlined, so no wide vector is ever passed to or
// returned from a call, whatever instruction set a caller is compiled for (the
// warning about that passing convention is silenced here).
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
template <int N>
inline constexpr bool VECTOR_LANES = N >= 2 && N <= 16 && (N & (N - 1)) == 0;
template <int N>
struct LaneVector {
    typedef double type __attribute__((vector_size(N * sizeof(double))));
};
template <int N>
using Lanes = typename std::conditional_t<VECTOR_LANES<N>, LaneVector<N>, std::type_identity<LaneArray<N>>>::type;
#else
template <int N>
using Lanes = LaneArray<N>;
#endif

#if defined(__GNUC__)
#define PLUMORA_LANES_INLINE [[gnu::always_inline]] inline
#else
#define PLUMORA_LANES_INLINE inline
#endif

template <int N>
PLUMORA_LANES_INLINE Lanes<N> load(const std::array<double, N>& d) {
    Lanes<N> v;
    std::memcpy(&v, d.data(), sizeof v);
    return v;
}

template <int N>
PLUMORA_LANES_INLINE void store(std::array<double, N>& d, const Lanes<N>& v) {
    std::memcpy(d.data(), &v, sizeof v);
}

}  // namespace dual_detail

template <int N>
struct Dual {
    static_assert(N >= 1, "a dual number needs at least one tangent lane");
    static constexpr int lanes = N;

    double v = 0.0;
    std::array<double, N> d{};

    constexpr Dual() = default;
    // A constant: value x, zero tangent. Implicit, so literals mix freely.
    constexpr Dual(double x) : v(x) {}
    // The independent variable of lane `lane`: value x, tangent e_lane.
    static Dual variable(double x, int lane) {
        Dual r(x);
        r.d[lane] = 1.0;
        return r;
    }

    Dual& operator+=(const Dual& b) {
        v += b.v;
        dual_detail::store<N>(d, dual_detail::load<N>(d) + dual_detail::load<N>(b.d));
        return *this;
    }
    Dual& operator-=(const Dual& b) {
        v -= b.v;
        dual_detail::store<N>(d, dual_detail::load<N>(d) - dual_detail::load<N>(b.d));
        return *this;
    }
    Dual& operator*=(const Dual& b) { return *this = *this * b; }
    Dual& operator/=(const Dual& b) { return *this = *this / b; }
    Dual& operator+=(double b) {
        v += b;
        return *this;
    }
    Dual& operator-=(double b) {
        v -= b;
        return *this;
    }
    Dual& operator*=(double b) {
        v *= b;
        dual_detail::store<N>(d, dual_detail::load<N>(d) * b);
        return *this;
    }
    Dual& operator/=(double b) {
        v /= b;
        dual_detail::store<N>(d, dual_detail::load<N>(d) / b);
        return *this;
    }

    // The lane-wise update r = a * x + b * dx used by every unary rule below:
    // f(x + h) ~= f(x) + f'(x) h.
    static Dual chain(double value, const Dual& x, double slope) {
        Dual r(value);
        dual_detail::store<N>(r.d, slope * dual_detail::load<N>(x.d));
        return r;
    }

    friend Dual operator+(const Dual& a) { return a; }
    // -(x + h) = -x - h
    friend Dual operator-(const Dual& a) { return chain(-a.v, a, -1.0); }

    // (a + h) + (b + k) = (a + b) + (h + k)
    friend Dual operator+(Dual a, const Dual& b) { return a += b; }
    friend Dual operator-(Dual a, const Dual& b) { return a -= b; }
    friend Dual operator+(Dual a, double b) { return a += b; }
    friend Dual operator+(double a, Dual b) { return b += a; }
    friend Dual operator-(Dual a, double b) { return a -= b; }
    // a - (b + k) = (a - b) - k
    friend Dual operator-(double a, const Dual& b) { return chain(a - b.v, b, -1.0); }

    // (a + h)(b + k) ~= ab + (a k + b h)
    friend Dual operator*(const Dual& a, const Dual& b) {
        Dual r(a.v * b.v);
        dual_detail::store<N>(r.d, a.v * dual_detail::load<N>(b.d) + b.v * dual_detail::load<N>(a.d));
        return r;
    }
    friend Dual operator*(Dual a, double b) { return a *= b; }
    friend Dual operator*(double a, Dual b) { return b *= a; }

    // (a + h)/(b + k) ~= a/b + (h - (a/b) k)/b
    friend Dual operator/(const Dual& a, const Dual& b) {
        const double q = a.v / b.v;
        const double inv = 1.0 / b.v;
        Dual r(q);
        dual_detail::store<N>(r.d, (dual_detail::load<N>(a.d) - q * dual_detail::load<N>(b.d)) * inv);
        return r;
    }
    friend Dual operator/(Dual a, double b) { return a /= b; }
    // a/(b + k) ~= a/b - (a/b^2) k
    friend Dual operator/(double a, const Dual& b) {
        const double q = a / b.v;
        return chain(q, b, -q / b.v);
    }

    // Comparisons by value: a branch never depends on a tangent.
    friend bool operator==(const Dual& a, const Dual& b) { return a.v == b.v; }
    friend bool operator!=(const Dual& a, const Dual& b) { return a.v != b.v; }
    friend bool operator<(const Dual& a, const Dual& b) { return a.v < b.v; }
    friend bool operator>(const Dual& a, const Dual& b) { return a.v > b.v; }
    friend bool operator<=(const Dual& a, const Dual& b) { return a.v <= b.v; }
    friend bool operator>=(const Dual& a, const Dual& b) { return a.v >= b.v; }
    friend bool operator==(const Dual& a, double b) { return a.v == b; }
    friend bool operator!=(const Dual& a, double b) { return a.v != b; }
    friend bool operator<(const Dual& a, double b) { return a.v < b; }
    friend bool operator>(const Dual& a, double b) { return a.v > b; }
    friend bool operator<=(const Dual& a, double b) { return a.v <= b; }
    friend bool operator>=(const Dual& a, double b) { return a.v >= b; }
    friend bool operator==(double a, const Dual& b) { return a == b.v; }
    friend bool operator!=(double a, const Dual& b) { return a != b.v; }
    friend bool operator<(double a, const Dual& b) { return a < b.v; }
    friend bool operator>(double a, const Dual& b) { return a > b.v; }
    friend bool operator<=(double a, const Dual& b) { return a <= b.v; }
    friend bool operator>=(double a, const Dual& b) { return a >= b.v; }

    friend double value_of(const Dual& a) { return a.v; }

    // exp(x + h) ~= exp(x) + exp(x) h
    friend Dual exp(const Dual& a) {
        const double e = std::exp(a.v);
        return chain(e, a, e);
    }
    // log(x + h) ~= log(x) + h / x
    friend Dual log(const Dual& a) { return chain(std::log(a.v), a, 1.0 / a.v); }
    // log10(x + h) ~= log10(x) + h / (x ln 10)
    friend Dual log10(const Dual& a) {
        return chain(std::log10(a.v), a, 1.0 / (a.v * 2.302585092994046));
    }
    // sqrt(x + h) ~= sqrt(x) + h / (2 sqrt(x))
    friend Dual sqrt(const Dual& a) {
        const double s = std::sqrt(a.v);
        return chain(s, a, 0.5 / s);
    }
    friend Dual cbrt(const Dual& a) {
        // cbrt(x + h) ~= cbrt(x) + h / (3 cbrt(x)^2)
        const double c = std::cbrt(a.v);
        return chain(c, a, 1.0 / (3.0 * c * c));
    }
    // sin(x + h) ~= sin(x) + cos(x) h
    friend Dual sin(const Dual& a) { return chain(std::sin(a.v), a, std::cos(a.v)); }
    // cos(x + h) ~= cos(x) - sin(x) h
    friend Dual cos(const Dual& a) { return chain(std::cos(a.v), a, -std::sin(a.v)); }
    // pow(x + h, p) ~= x^p + p x^(p - 1) h; p = 0 has slope 0 even at x = 0
    friend Dual pow(const Dual& a, double p) {
        const double value = std::pow(a.v, p);
        const double slope = p == 0.0 ? 0.0 : p * std::pow(a.v, p - 1.0);
        return chain(value, a, slope);
    }
    // pow(b, x + h) ~= b^x + b^x ln(b) h
    friend Dual pow(double b, const Dual& a) {
        const double value = std::pow(b, a.v);
        return chain(value, a, value * std::log(b));
    }
    // pow(x + h, y + k) ~= x^y + y x^(y - 1) h + x^y ln(x) k; the k-term is
    // dropped where its tangent is zero, so a constant exponent of a negative
    // base keeps a finite derivative.
    friend Dual pow(const Dual& a, const Dual& b) {
        const double value = std::pow(a.v, b.v);
        const double da = b.v == 0.0 ? 0.0 : b.v * std::pow(a.v, b.v - 1.0);
        Dual r(value);
        double db = 0.0;
        bool db_known = false;
        for (int i = 0; i < N; ++i) {
            double t = da * a.d[i];
            if (b.d[i] != 0.0) {
                if (!db_known) {
                    db = value * std::log(a.v);
                    db_known = true;
                }
                t += db * b.d[i];
            }
            r.d[i] = t;
        }
        return r;
    }
    // abs(x + h) ~= abs(x) + sgn(x) h, with sgn(0) = +1
    friend Dual abs(const Dual& a) { return a.v < 0.0 ? -a : a; }
    friend Dual fabs(const Dual& a) { return abs(a); }
    // max and min pick an operand by value and keep its tangent (the first
    // on a tie).
    friend Dual max(const Dual& a, const Dual& b) { return a.v < b.v ? b : a; }
    friend Dual min(const Dual& a, const Dual& b) { return b.v < a.v ? b : a; }
    friend Dual max(const Dual& a, double b) { return a.v < b ? Dual(b) : a; }
    friend Dual max(double a, const Dual& b) { return a < b.v ? b : Dual(a); }
    friend Dual min(const Dual& a, double b) { return b < a.v ? Dual(b) : a; }
    friend Dual min(double a, const Dual& b) { return b.v < a ? b : Dual(a); }
    friend Dual fmax(const Dual& a, const Dual& b) { return max(a, b); }
    friend Dual fmin(const Dual& a, const Dual& b) { return min(a, b); }

    friend bool isnan(const Dual& a) { return std::isnan(a.v); }
    friend bool isfinite(const Dual& a) { return std::isfinite(a.v); }
    friend bool isinf(const Dual& a) { return std::isinf(a.v); }
};

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

// Tangent of lane `lane`.
template <int N>
inline double tangent_of(const Dual<N>& a, int lane) {
    return a.d[lane];
}

}  // namespace plumora

namespace plumora::physics {
template <class T>
struct LineProfile;
}  // namespace plumora::physics

namespace plumora {

// out[j] = p(wl[j]) for j < count: the profile blocks of the line-drawing walks
// for the lane counts of the Jacobian passes, compiled for several instruction
// sets (dual_profile_block.cpp) with the arithmetic of the templated loop.
void evaluate_profile_block(const physics::LineProfile<Dual<1>>& p, const double* wl, long count, Dual<1>* out);
void evaluate_profile_block(const physics::LineProfile<Dual<2>>& p, const double* wl, long count, Dual<2>* out);
void evaluate_profile_block(const physics::LineProfile<Dual<4>>& p, const double* wl, long count, Dual<4>* out);
void evaluate_profile_block(const physics::LineProfile<Dual<8>>& p, const double* wl, long count, Dual<8>* out);

// out[i] for i < n: the slab step of slab_transfer.hpp, from `incoming` or,
// when it is null, from zero radiance in the form of the single-slab radiance
// (1 - t) B; emission or incoming may be out itself (each point is read
// before it is written). For the lane counts of the Jacobian passes, compiled
// for several instruction sets (dual_transfer_block.cpp).
void slab_step_block(const double* wl, std::size_t n, const Dual<1>* emission, const Dual<1>& temperature,
                     const Dual<1>& length, const Dual<1>* incoming, Dual<1>* out);
void slab_step_block(const double* wl, std::size_t n, const Dual<2>* emission, const Dual<2>& temperature,
                     const Dual<2>& length, const Dual<2>* incoming, Dual<2>* out);
void slab_step_block(const double* wl, std::size_t n, const Dual<4>* emission, const Dual<4>& temperature,
                     const Dual<4>& length, const Dual<4>* incoming, Dual<4>* out);
void slab_step_block(const double* wl, std::size_t n, const Dual<8>* emission, const Dual<8>& temperature,
                     const Dual<8>& length, const Dual<8>* incoming, Dual<8>* out);

}  // namespace plumora
