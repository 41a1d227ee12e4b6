#include <catch2/catch.hpp>

#include <cmath>
#include <limits>
#include <vector>

#include "atomic_tables.hpp"
#include "plasma/plasma_data.hpp"
#include "plasma/populations.hpp"

using plumora::physics::build_data_from_elements;
using plumora::physics::IonLevels;
using plumora::physics::partition_function;
using plumora::physics::population_levels;

namespace {

// Physical constants (CODATA 2018), independent of the kernel's combined ones.
constexpr double kPlanck = 6.62607015e-34;
constexpr double kElectronMass = 9.1093837015e-31;
constexpr double kBoltzmann = 1.380649e-23;
constexpr double kElementaryCharge = 1.602176634e-19;
constexpr double kPi = 3.141592653589793;

IonLevels ion(std::vector<double> g, std::vector<double> e, double ie) {
    IonLevels r;
    r.n_levels = static_cast<int>(g.size());
    r.ionization_energy = ie;
    r.weights = std::move(g);
    r.energies = std::move(e);
    return r;
}

}  // namespace

TEST_CASE("partition sums skip levels at or above the ionization energy and go on") {
    const double t = 10000.0;
    const double kt = kBoltzmann * t / kElementaryCharge;  // eV
    // (g, E) = (1, 0), (3, 1), (5, 2), (7, 1.2) with IE 1.5: the third level is
    // skipped and the fourth counted; a level exactly at IE is skipped.
    const auto u = partition_function(ion({1, 3, 5, 7, 2}, {0, 1.0, 2.0, 1.2, 1.5}, 1.5), t);
    CHECK(u == Approx(1 + 3 * std::exp(-1 / kt) + 7 * std::exp(-1.2 / kt)).epsilon(1e-9));
    CHECK(partition_function(IonLevels{}, t) == 0.0);
    // A level whose energy is not a number is counted (and poisons the sum).
    CHECK(std::isnan(partition_function(ion({1, 2}, {0, std::nan("")}, 5.0), t)));
}

TEST_CASE("stage fractions satisfy the Saha equation and the normalisation") {
    plumora::testing::ScopedTables tables;
    plumora::testing::fill_calcium();
    const auto data = build_data_from_elements({"Ca"}, 1e-3);
    for (double t : {6000.0, 10000.0, 17000.0}) {
        for (double ne : {1e21, 1e23}) {
            CAPTURE(t, ne);
            std::vector<double> f(6, -1.0);
            population_levels(&data, 0, t, ne, f.data(), 5);
            CHECK(f[5] == -1.0);  // only n_stages values are written

            const double kt = kBoltzmann * t / kElementaryCharge;
            const double lambda = kPlanck / std::sqrt(2 * kPi * kElectronMass * kBoltzmann * t);
            std::vector<double> u(6);
            for (int s = 0; s < 6; ++s) u[s] = partition_function(data.levels[s], t);
            // r_i = n_i / n_0 from the Saha equation; the top stage closes the sum.
            std::vector<double> r(6, 1.0);
            for (int s = 1; s < 6; ++s) {
                r[s] = r[s - 1] * 2 / (lambda * lambda * lambda) * u[s] / u[s - 1] *
                       std::exp(-data.ionization_energies[s - 1] / kt) / ne;
            }
            double total = 0;
            for (double x : r) total += x;
            for (int s = 0; s < 5; ++s) CHECK(f[s] == Approx(r[s] / total).epsilon(1e-8).margin(1e-300));
        }
    }
}

TEST_CASE("population edge cases") {
    plumora::testing::ScopedTables tables;
    plumora::testing::fill_calcium();
    double sentinel = -1.0;

    SECTION("no stages: nothing is written") {
        const auto data = build_data_from_elements({"H"}, 1e-3);
        population_levels(&data, 0, 10000.0, 1e23, &sentinel, 0);
        CHECK(sentinel == -1.0);
    }
    SECTION("an unknown ionization energy stops the ladder") {
        plumora::IONIZATION_ENERGIES.erase("Ca II");
        const auto data = build_data_from_elements({"Ca"}, 1e-3);
        std::vector<double> f(5);
        population_levels(&data, 0, 10000.0, 1e23, f.data(), 5);
        // Ca II then has no level record (U = 0): the Ca I -> Ca II ratio is
        // 0 and the Ca II -> Ca III ratio 0 * inf, so every fraction is NaN.
        CHECK(std::isnan(f[0]));
    }
    SECTION("helium: one fraction, 1 / (1 + S0 / n_e)") {
        plumora::IONIZATION_ENERGIES["He I"] = 24.587;
        plumora::IONIZATION_ENERGIES["He II"] = 54.418;
        plumora::LEVELS["He I"] = {{1.0, 0.0}, {3.0, 19.82}};
        plumora::LEVELS["He II"] = {{2.0, 0.0}};
        const auto data = build_data_from_elements({"He"}, 1e-3);
        const double t = 20000.0, ne = 1e22;
        double f = 0;
        population_levels(&data, 0, t, ne, &f, 1);
        const double kt = kBoltzmann * t / kElementaryCharge;
        const double lambda = kPlanck / std::sqrt(2 * kPi * kElectronMass * kBoltzmann * t);
        const double u0 = 1 + 3 * std::exp(-19.82 / kt);
        const double s0 = 2 / std::pow(lambda, 3) * 2 / u0 * std::exp(-24.587 / kt);
        CHECK(f == Approx(1 / (1 + s0 / ne)).epsilon(1e-8));
    }
}
