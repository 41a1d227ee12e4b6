/*
 * Checks the reverse-mode line-kernel adjoints (emission coefficient and LTE irradiance) against
 * the forward-mode dual instance of the same templated kernels, and against central differences of
 * the double kernel. KernelInputs carries the per-call inputs; inputs_for fills one aki and one
 * Stark entry per line from the fixture record, and weighted_output reduces a kernel's output with
 * the seed to the scalar whose gradient the adjoint returns. Further cases check the Voigt
 * partials chain, an empty grid with null gradient blocks, and that a line without a usable Stark
 * reference density matches a line whose Stark width is negligible.
 */
#include <catch2/catch.hpp>

#include <algorithm>
#include <cmath>
#include <vector>

#include "adjoint_fixtures.hpp"
#include "derivatives/adjoint_line_kernel.hpp"
#include "derivatives/adjoint_transfer.hpp"
#include "derivatives/dual.hpp"
#include "plasma/emission_kernel.hpp"

using plumora::Dual;
namespace af = adjoint_fixtures;

namespace {

constexpr double kRelStep = 1e-6;      // central-difference step, relative
constexpr double kFdTolerance = 1e-5;  // agreement with the difference
constexpr double kRounding = 1e-10;    // reverse against forward mode

// Kernel inputs passed apart from the record; aki and stark hold one entry per line in
// group-then-line order, the same order the gradient arrays and the dual lanes use.
struct KernelInputs {
    double t = 9500.0, ne = 3e22, length = 2e-3;
    std::vector<double> ratios = {0.7, 0.3};
    std::vector<double> aki, stark;
};

// aki is the record's value times 1.1, so it differs from the record's own; stark runs 1.0, 1.1,
// 1.2, ... by line index, giving every line a distinct multiplier.
KernelInputs inputs_for(const plumora::physics::PlasmaData& d) {
    KernelInputs in;
    for (const auto& g : d.line_groups)
        for (const auto& l : g.lines) {
            in.aki.push_back(l.aki * 1.1);
            in.stark.push_back(1.0 + 0.1 * static_cast<double>(in.stark.size()));
        }
    return in;
}

// sum_k seed[k] out[k] of the double kernel (emission or irradiance).
double weighted_output(const plumora::physics::PlasmaData& d, const KernelInputs& in, const std::vector<double>& wl,
                       const std::vector<double>& seed, bool irradiance) {
    // out starts empty and the kernel fills it, so seed must have at least as many entries as out
    // ends up with.
    std::vector<double> out;
    if (irradiance)
        plumora::physics::compute_irradiance_lte<double>(in.t, in.ne, in.length, in.ratios.data(), 2, &d, wl.data(),
                                                         static_cast<long>(wl.size()), out, in.aki.data(),
                                                         in.stark.data());
    else
        plumora::physics::compute_emission_coeff<double>(in.t, in.ne, in.length, in.ratios.data(), 2, &d, wl.data(),
                                                          static_cast<long>(wl.size()), out, in.aki.data(),
                                                          in.stark.data());
    double s = 0.0;
    for (std::size_t k = 0; k < out.size(); ++k) s += seed[k] * out[k];
    return s;
}

}  // namespace

TEST_CASE("voigt partials equal the dual instance of the profile") {
    // The line adjoint's chain from the sum v(x, y) and its partials to V:
    // V = s v, dV/doffset = s r dv/dx, dV/dgamma = s r dv/dy and, V being
    // homogeneous of degree -1, dV/dsigma = -(V + offset dV/doffset + gamma
    // dV/dgamma) / sigma.
    const double sigma = 0.013, gamma = 0.0041;
    // shape supplies r and scale, the factors that turn the sums at offset r into V and its
    // partials in the formulas above.
    const plumora::VoigtShape<double> shape(sigma, gamma);
    // Offsets from the line centre out to far wings on both sides, where V is orders of magnitude
    // smaller.
    for (double offset : {0.0, 0.002, -0.02, 0.11, -1.3}) {
        CAPTURE(offset);
        // Three dual lanes: 0 is the offset, 1 is sigma and 2 is gamma.
        const auto v = plumora::voigt_profile(Dual<3>::variable(offset, 0), Dual<3>::variable(sigma, 1),
                                              Dual<3>::variable(gamma, 2));
        const plumora::VoigtSums sums = plumora::voigt_sums(shape, offset * shape.r);
        const double value = sums.v * shape.scale;
        const double d_offset = sums.vx * shape.r * shape.scale;
        const double d_gamma = sums.vy * shape.r * shape.scale;
        const double d_sigma = -(value + offset * d_offset + gamma * d_gamma) / sigma;
        CHECK(value == Approx(v.v).epsilon(1e-12));
        // The absolute margin is a billionth of V/sigma, the units of each partial, so a partial
        // crossing zero in the wings is not held to a relative error.
        CHECK(d_offset == Approx(v.d[0]).epsilon(1e-11).margin(1e-9 * v.v / sigma));
        CHECK(d_sigma == Approx(v.d[1]).epsilon(1e-11).margin(1e-9 * v.v / sigma));
        CHECK(d_gamma == Approx(v.d[2]).epsilon(1e-11).margin(1e-9 * v.v / sigma));
    }
}

TEST_CASE("line kernel adjoint equals forward mode and central differences") {
    const bool irradiance = GENERATE(false, true);
    // Four sections in all: each kernel at a fine accuracy and at a coarse one, so lines the
    // kernel leaves undrawn must also be left out of the adjoint.
    const double accuracy = GENERATE(1e-3, 0.2);  // 0.2 leaves the weak lines undrawn
    CAPTURE(irradiance, accuracy);
    const auto d = af::two_element_record(accuracy);
    const auto wl = af::uniform_grid(399.8, 401.9, 421);
    const long n = static_cast<long>(wl.size());
    const auto seed = af::seed_vector(wl.size());
    KernelInputs in = inputs_for(d);
    const std::size_t n_lines = in.aki.size();

    // Reverse.
    double g_t = 0.0, g_ne = 0.0, g_l = 0.0;
    // Gradients start at zero, so after the call each holds only this call's contribution.
    std::vector<double> g_ratios(2, 0.0), g_aki(n_lines, 0.0), g_stark(n_lines, 0.0);
    if (irradiance) {
        plumora::SlabGradients sg{&g_t, &g_ne, &g_l, g_ratios.data(), g_aki.data(), g_stark.data()};
        plumora::irradiance_lte_adjoint(in.t, in.ne, in.length, in.ratios.data(), 2, &d, wl.data(), n, seed.data(),
                                        in.aki.data(), in.stark.data(), sg);
    } else {
        // EmissionGradients has no length slot, so g_l stays 0 and the length check below requires
        // the emission output not to depend on the length.
        plumora::EmissionGradients eg{&g_t, &g_ne, g_ratios.data(), g_aki.data(), g_stark.data()};
        plumora::emission_coeff_adjoint(in.t, in.ne, in.length, in.ratios.data(), 2, &d, wl.data(), n, seed.data(),
                                        in.aki.data(), in.stark.data(), eg);
    }

    // Forward: lanes T, n_e, L, ratio 0, ratio 1, then one per line for aki
    // (second pass: one per line for stark_mult).
    using D = Dual<12>;
    // Pass 0 seeds the aki lanes and pass 1 the stark lanes; the five scalar lanes are seeded in
    // both passes, so their gradients are checked twice. Twelve lanes hold five scalars and at
    // most seven lines.
    for (int pass = 0; pass < 2; ++pass) {
        D t = D::variable(in.t, 0), ne = D::variable(in.ne, 1), len = D::variable(in.length, 2);
        std::vector<D> ratios = {D::variable(in.ratios[0], 3), D::variable(in.ratios[1], 4)};
        std::vector<D> aki(in.aki.begin(), in.aki.end()), stark(in.stark.begin(), in.stark.end());
        for (std::size_t g = 0; g < n_lines; ++g) (pass == 0 ? aki : stark)[g].d[5 + g] = 1.0;
        std::vector<D> out;
        if (irradiance)
            plumora::physics::compute_irradiance_lte<D>(t, ne, len, ratios.data(), 2, &d, wl.data(), n, out,
                                                        aki.data(), stark.data());
        else
            plumora::physics::compute_emission_coeff<D>(t, ne, len, ratios.data(), 2, &d, wl.data(), n, out,
                                                        aki.data(), stark.data());
        D total = 0.0;
        // The same seed-weighted sum as weighted_output, so total.d[j] is the derivative the
        // adjoint must return for lane j's input.
        for (long k = 0; k < n; ++k) total += seed[k] * out[k];
        const double size = std::abs(total.v);
        // Each absolute floor is kRounding times the output divided by the input, the natural size
        // of a derivative in that input; the ratios are of order 1, so their floor uses the output
        // itself.
        CHECK(g_t == Approx(total.d[0]).epsilon(kRounding).margin(kRounding * size / in.t));
        CHECK(g_ne == Approx(total.d[1]).epsilon(kRounding).margin(kRounding * size / in.ne));
        CHECK(g_l == Approx(total.d[2]).epsilon(kRounding).margin(kRounding * size / in.length));
        CHECK(g_ratios[0] == Approx(total.d[3]).epsilon(kRounding).margin(kRounding * size));
        CHECK(g_ratios[1] == Approx(total.d[4]).epsilon(kRounding).margin(kRounding * size));
        for (std::size_t g = 0; g < n_lines; ++g) {
            CAPTURE(pass, g);
            const double rev = pass == 0 ? g_aki[g] : g_stark[g];
            const double scale = pass == 0 ? in.aki[g] : in.stark[g];
            CHECK(rev == Approx(total.d[5 + g]).epsilon(kRounding).margin(kRounding * size / scale));
        }
    }

    // Central differences of the double kernel in T, n_e and two lines' inputs.
    auto fd = [&](auto set) {
        // set moves one field of a copy by s times a step it picks and returns that step; p gets
        // +h and m gets -h, hence the division by 2h.
        KernelInputs p = in, m = in;
        const double h = set(p, 1.0);
        set(m, -1.0);
        return (weighted_output(d, p, wl, seed, irradiance) - weighted_output(d, m, wl, seed, irradiance)) / (2 * h);
    };
    const double size = std::abs(weighted_output(d, in, wl, seed, irradiance));
    CHECK(g_t == Approx(fd([](KernelInputs& k, double s) {
                    // For example, T = 9500 gives h = 9.5e-3.
                    const double h = kRelStep * k.t;
                    k.t += s * h;
                    return h;
                })).epsilon(kFdTolerance).margin(kFdTolerance * size / in.t));
    CHECK(g_ne == Approx(fd([](KernelInputs& k, double s) {
                     const double h = kRelStep * k.ne;
                     k.ne += s * h;
                     return h;
                 })).epsilon(kFdTolerance).margin(kFdTolerance * size / in.ne));
    CHECK(g_ratios[1] == Approx(fd([](KernelInputs& k, double s) {
                             const double h = kRelStep * k.ratios[1];
                             k.ratios[1] += s * h;
                             return h;
                         })).epsilon(kFdTolerance).margin(kFdTolerance * size));
    // stark[4] is 1.4 from inputs_for; it stands in for the per-line inputs in this check.
    CHECK(g_stark[4] == Approx(fd([](KernelInputs& k, double s) {
                            const double h = kRelStep * k.stark[4];
                            k.stark[4] += s * h;
                            return h;
                        })).epsilon(kFdTolerance).margin(kFdTolerance * size));
    // Only the irradiance adjoint reports a length gradient to compare against.
    if (irradiance)
        CHECK(g_l == Approx(fd([](KernelInputs& k, double s) {
                        const double h = kRelStep * k.length;
                        k.length += s * h;
                        return h;
                    })).epsilon(kFdTolerance).margin(kFdTolerance * size / in.length));
    // Lines outside the grid (indices 0 and 6) get nothing.
    CHECK(g_aki[0] == 0.0);
    CHECK(g_aki[6] == 0.0);
}

TEST_CASE("line kernel adjoint: an empty grid adds nothing and null blocks are skipped") {
    const auto d = af::two_element_record();
    KernelInputs in = inputs_for(d);
    double g_t = 1.5;
    // Only the T slot is given; the other blocks are null and must be skipped.
    plumora::EmissionGradients eg{&g_t, nullptr, nullptr, nullptr, nullptr};
    // No wavelengths and no seed: n = 0 with null arrays.
    plumora::emission_coeff_adjoint(in.t, in.ne, in.length, in.ratios.data(), 2, &d, nullptr, 0, nullptr,
                                    in.aki.data(), in.stark.data(), eg);
    // g_t keeps its starting 1.5, so on an empty grid the adjoint neither clears its output nor
    // adds to it.
    CHECK(g_t == 1.5);
}

TEST_CASE("line kernel: a line without a usable Stark reference density keeps its Doppler profile") {
    // Line 1 (400.31 nm, shifted, inside the grid) loses its reference density.
    // Reference: the same line with a Stark width of 1e-300 angstrom, whose
    // Lorentzian width, shift and Stark derivatives vanish to rounding.
    const double density = GENERATE(0.0, -1e16, std::nan(""), HUGE_VAL);
    CAPTURE(density);
    auto d = af::two_element_record();
    auto reference = af::two_element_record();
    d.line_groups[0].lines[1].stark_ref_density = density;
    reference.line_groups[0].lines[1].electron_a0 = -300.0;
    reference.line_groups[0].lines[1].electron_a1 = 0.0;
    reference.line_groups[0].lines[1].electron_a2 = 0.0;
    const auto wl = af::uniform_grid(399.8, 401.9, 421);
    const long n = static_cast<long>(wl.size());
    const auto seed = af::seed_vector(wl.size());
    KernelInputs in = inputs_for(d);
    const std::size_t n_lines = in.aki.size();

    std::vector<double> got, expected;
    plumora::physics::compute_irradiance_lte<double>(in.t, in.ne, in.length, in.ratios.data(), 2, &d, wl.data(), n,
                                                     got, in.aki.data(), in.stark.data());
    plumora::physics::compute_irradiance_lte<double>(in.t, in.ne, in.length, in.ratios.data(), 2, &reference,
                                                     wl.data(), n, expected, in.aki.data(), in.stark.data());
    // The margin 1e-300 only lets through values that are both essentially zero, far from every
    // line.
    for (long k = 0; k < n; ++k) CHECK(got[k] == Approx(expected[k]).epsilon(1e-12).margin(1e-300));

    struct Gradients {
        double t = 0.0, ne = 0.0, length = 0.0;
        std::vector<double> ratios = std::vector<double>(2, 0.0);
        std::vector<double> aki, stark;
    };
    // Each call starts from fresh zeroed gradients, so the two records' results are kept separate.
    auto reverse = [&](const plumora::physics::PlasmaData& record) {
        Gradients g;
        g.aki.assign(n_lines, 0.0);
        g.stark.assign(n_lines, 0.0);
        plumora::SlabGradients sg{&g.t, &g.ne, &g.length, g.ratios.data(), g.aki.data(), g.stark.data()};
        plumora::irradiance_lte_adjoint(in.t, in.ne, in.length, in.ratios.data(), 2, &record, wl.data(), n,
                                        seed.data(), in.aki.data(), in.stark.data(), sg);
        return g;
    };
    const Gradients g = reverse(d), r = reverse(reference);
    CHECK(g.t == Approx(r.t).epsilon(1e-9));
    CHECK(g.ne == Approx(r.ne).epsilon(1e-9));
    CHECK(g.length == Approx(r.length).epsilon(1e-9));
    for (int e = 0; e < 2; ++e) CHECK(g.ratios[e] == Approx(r.ratios[e]).epsilon(1e-9));
    double stark_scale = 0.0;
    for (const double v : r.stark) stark_scale = std::max(stark_scale, std::abs(v));
    for (std::size_t l = 0; l < n_lines; ++l) {
        CAPTURE(l);
        CHECK(g.aki[l] == Approx(r.aki[l]).epsilon(1e-9));
        // The reference's Stark derivatives are rounding-sized rather than exactly zero, so the
        // margin is a trillionth of the largest of them.
        CHECK(g.stark[l] == Approx(r.stark[l]).epsilon(1e-9).margin(1e-12 * stark_scale));
    }
    // Line 1 is the second line of the first group.
    CHECK(g.aki[1] != 0.0);
    CHECK(g.stark[1] == 0.0);
}
