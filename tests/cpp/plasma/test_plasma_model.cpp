#include <catch2/catch.hpp>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "atomic/settings.hpp"
#include "plasma/plasma_model.hpp"

namespace {

// A model whose narrowest line width is set by the test.
class FixedWidthModel : public plumora::PlasmaModel {
public:
    explicit FixedWidthModel(double fwhm) : fwhm_(fwhm) {}
    Eigen::VectorXd calculate_irradiance(const Eigen::VectorXd& w) const override { return w; }
    double& get_parameter(const std::string&) override { return fwhm_; }
    void set_parameter(const std::string&, double value) override { fwhm_ = value; }
    std::vector<std::string> get_parameter_names() const override { return {"fwhm"}; }
    double get_minimum_voigt_fwhm(const Eigen::VectorXd&) const override { return fwhm_; }
    std::shared_ptr<PlasmaModel> clone() const override { return std::make_shared<FixedWidthModel>(*this); }

private:
    double fwhm_;
};

Eigen::VectorXd grid(std::initializer_list<double> values) {
    Eigen::VectorXd w(static_cast<Eigen::Index>(values.size()));
    Eigen::Index i = 0;
    for (double v : values) w[i++] = v;
    return w;
}

struct SamplesGuard {
    double saved = plumora::get_fine_samples_per_fwhm();
    ~SamplesGuard() { plumora::set_fine_samples_per_fwhm(saved); }
};

constexpr double kLargest = std::numeric_limits<double>::max();

}  // namespace

TEST_CASE("fine grid step and points") {
    SamplesGuard guard;
    plumora::set_fine_samples_per_fwhm(5.0);

    SECTION("the narrowest line sets the step") {
        const FixedWidthModel model(0.05);
        CHECK(model.get_fine_grid_spacing(grid({500.0, 501.0})) == 0.05 / 5.0);
        const Eigen::VectorXd fine = model.build_fine_wavelength_grid(grid({500.0, 501.0}));
        REQUIRE(fine.size() == 101);
        for (Eigen::Index i = 0; i < fine.size(); ++i) CHECK(fine[i] == static_cast<double>(i) * 0.01 + 500.0);
        CHECK(fine[100] >= 501.0);
    }
    SECTION("no line in range keeps the input step") {
        const FixedWidthModel model(kLargest);
        CHECK(model.build_fine_wavelength_grid(grid({500.0, 501.0})) == grid({500.0, 501.0}));
        // Only the first step and the ends matter.
        const Eigen::VectorXd fine = model.build_fine_wavelength_grid(grid({500.0, 500.25, 500.3, 501.0}));
        CHECK(fine == grid({500.0, 500.25, 500.5, 500.75, 501.0}));
    }
    SECTION("a span of at most one step gives two points") {
        // A first step below the fine step is the step itself.
        CHECK(FixedWidthModel(0.05).build_fine_wavelength_grid(grid({500.0, 500.008})) ==
              grid({500.0, 500.008}));
        const FixedWidthModel wide(kLargest);
        CHECK(wide.build_fine_wavelength_grid(grid({500.0, 500.5})) == grid({500.0, 500.5}));
    }
    SECTION("wavelengths out of order or not finite are refused, naming the first") {
        const FixedWidthModel wide(kLargest);
        CHECK_THROWS_WITH(wide.build_fine_wavelength_grid(grid({500.0, 500.5, 500.2})),
                          Catch::Contains("wavelengths[2] = 500.19999999999999 is not above wavelengths[1] = 500.5"));
        CHECK_THROWS_WITH(wide.build_fine_wavelength_grid(grid({501.0, 500.0})),
                          Catch::Contains("wavelengths[1] = 500 is not above wavelengths[0] = 501"));
        CHECK_THROWS_WITH(wide.build_fine_wavelength_grid(grid({500.0, 500.0})),
                          Catch::Contains("wavelengths[1] = 500 is not above"));
        CHECK_THROWS_WITH(wide.build_fine_wavelength_grid(grid({500.0, INFINITY})),
                          Catch::Contains("wavelengths[1] = inf is not finite"));
        CHECK_THROWS_AS(wide.build_fine_wavelength_grid(grid({std::nan(""), 501.0})), std::invalid_argument);
    }
    SECTION("a step that does not advance is refused") {
        // d < NaN fails, so a NaN step would be taken; a negative one would
        // make a descending grid; 1e-300 / 5 added to 500 leaves 500.
        const double width = GENERATE(std::nan(""), -0.05, 1e-300);
        CAPTURE(width);
        CHECK_THROWS_WITH(FixedWidthModel(width).build_fine_wavelength_grid(grid({500.0, 501.0})),
                          Catch::Contains("(a zero step)") && Catch::Contains("get_fine_samples_per_fwhm() = 5"));
    }
    SECTION("too many points") {
        // About 4e18 steps: more than 2^61 - 2, so no allocation is tried.
        CHECK_THROWS_AS(FixedWidthModel(1.25e-18).build_fine_wavelength_grid(grid({500.0, 501.0})), std::bad_alloc);
    }
    SECTION("fewer than two points") {
        const FixedWidthModel model(0.05);
        for (const Eigen::VectorXd& w : {Eigen::VectorXd(), grid({500.0})}) {
            CHECK_THROWS_WITH(model.build_fine_wavelength_grid(w),
                              "build_fine_wavelength_grid: the wavelength grid needs at least two points, got " +
                                  std::to_string(w.size()));
            CHECK_THROWS_AS(model.build_fine_wavelength_grid(w), std::invalid_argument);
        }
    }
}

TEST_CASE("a fine grid widened by whole steps keeps its points bit for bit") {
    SamplesGuard guard;
    plumora::set_fine_samples_per_fwhm(5.0);
    // Steps that are not binary fractions, so a grid re-formed from its new
    // first point (first - p step) would round differently.
    const double fwhm = GENERATE(0.05, 0.0123, 0.3);
    CAPTURE(fwhm);
    const FixedWidthModel model(fwhm);
    const plumora::UniformGridLayout own = model.fine_wavelength_grid_layout(grid({389.7, 401.3}));
    const Eigen::VectorXd built = model.build_fine_wavelength_grid(grid({389.7, 401.3}));
    REQUIRE(own.size == built.size());
    CHECK(own.lead == 0);
    for (const std::int64_t p : {std::int64_t{1}, std::int64_t{37}, std::int64_t{1000}}) {
        CAPTURE(p);
        const plumora::UniformGridLayout wide = own.with_margin(p);
        CHECK(wide.size == own.size + 2 * p);
        CHECK(wide.lead == p);
        CHECK(wide.first == own.first);
        CHECK(wide.step == own.step);
        bool same = true;
        for (std::int64_t i = 0; i < own.size; ++i) same = same && wide.at(i + p) == built[i];
        CHECK(same);
        // The margins continue the step outwards.
        CHECK(wide.at(0) == Approx(own.first - static_cast<double>(p) * own.step).epsilon(1e-14));
        CHECK(wide.at(wide.size - 1) ==
              Approx(built[built.size() - 1] + static_cast<double>(p) * own.step).epsilon(1e-14));
        CHECK(wide.at(p - 1) < wide.at(p));
        // Widening twice is widening once by the sum.
        const plumora::UniformGridLayout twice = own.with_margin(p).with_margin(3);
        CHECK(twice.at(p + 3) == built[0]);
        CHECK(twice.size == own.size + 2 * (p + 3));
    }
}

TEST_CASE("a widened grid stops at its last point above 0 nm, the others keeping their values") {
    // Rows: first, step, size, margin, the points at or below 0 nm that the
    // margin reaches (computed as at() forms them).
    const auto [first, step, size, margin, below] =
        GENERATE(table<double, double, std::int64_t, std::int64_t, std::int64_t>({
            {421.0, 0x1p-11, 2049, 921600, 59393},  // a point falls on 0 itself
            {421.0, 0x1p-11, 2049, 862207, 0},      // the margin ends just above 0 nm
            {421.0, 0x1p-11, 2049, 862208, 1},      // ... or on it
            {0.3, 0.1, 50, 10, 8},                  // 0.3 - 3 (0.1) rounds to -5.6e-17: dropped
            {5e-324, 0.25, 9, 4, 4},                // a subnormal first point keeps its place
            {389.7, 0.01, 1161, 500, 0},            // far above 0 nm: nothing dropped
        }));
    CAPTURE(first, step, size, margin);
    const plumora::UniformGridLayout own{first, step, size};
    const plumora::UniformGridLayout wide = own.with_margin(margin);
    CHECK(wide.size == size + 2 * margin - below);
    CHECK(wide.lead == margin - below);
    CHECK(wide.first == first);
    CHECK(wide.step == step);
    // What is left of the full widening, point for point, and nothing at or below 0 nm.
    const auto full_at = [&](std::int64_t i) { return static_cast<double>(i - margin) * step + first; };
    CHECK(wide.at(0) > 0.0);
    if (below > 0) CHECK(!(full_at(below - 1) > 0.0));
    bool same = true;
    for (std::int64_t i = 0; i < wide.size; ++i) same = same && wide.at(i) == full_at(i + below);
    CHECK(same);
    CHECK(wide.at(wide.lead) == first);
}

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
namespace {

// Slot of a virtual member function in its class's virtual table. In the
// Itanium C++ ABI a pointer to a virtual member holds 1 + the slot's byte
// offset, followed by the this-adjustment.
template <class Member>
std::ptrdiff_t virtual_slot(Member member) {
    struct Representation {
        std::ptrdiff_t ptr;
        std::ptrdiff_t adj;
    };
    static_assert(sizeof(Member) == sizeof(Representation));
    Representation r;
    std::memcpy(&r, &member, sizeof r);
    return (r.ptr - 1) / static_cast<std::ptrdiff_t>(sizeof(void*));
}

}  // namespace

TEST_CASE("virtual slots: the six operations first, the destructors last") {
    using plumora::PlasmaModel;
    CHECK(virtual_slot(&PlasmaModel::calculate_irradiance) == 0);
    CHECK(virtual_slot(&PlasmaModel::get_parameter) == 1);
    CHECK(virtual_slot(&PlasmaModel::set_parameter) == 2);
    CHECK(virtual_slot(&PlasmaModel::get_parameter_names) == 3);
    CHECK(virtual_slot(&PlasmaModel::get_minimum_voigt_fwhm) == 4);
    CHECK(virtual_slot(&PlasmaModel::clone) == 5);
}
#endif
