// Throughput of the line-emission kernel: profile values drawn per second on
// one core.
//
// Usage: bench_line_kernel DATABASE_DIR [SPANS_FILE]
//
// Loads the database, builds the fine grid an instrument would use for six
// elements at 10000 K, 1e23 m^-3 and 1 mm over 200 to 900 nm, and times
// compute_emission_coeff (best of several runs). The number of profile values
// is the number of grid points the drawn lines' wing walks add to. With
// SPANS_FILE, writes the grid and, per drawn line, its centre, sigma, gamma,
// amplitude and the two walks' index ranges, for a comparison with NumPy
// (bench_line_kernel.py).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <Eigen/Dense>

#include "atomic/databases.hpp"
#include "atomic/settings.hpp"
#include "plasma/emission_kernel.hpp"
#include "plasma/lte_model.hpp"

using namespace plumora;
using namespace plumora::physics;

namespace {

template <class F>
double best_seconds(F&& f, int repeat) {
    double best = 1e300;
    for (int i = 0; i < repeat; ++i) {
        const auto start = std::chrono::steady_clock::now();
        f();
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        best = std::min(best, elapsed.count());
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s DATABASE_DIR [SPANS_FILE]\n", argv[0]);
        return 2;
    }
    set_database_path(argv[1]);
    load_databases(0);

    const std::map<std::string, double> ratios = {{"Al", 0.1}, {"Ca", 0.1}, {"Fe", 0.4},
                                                  {"Mg", 0.1}, {"Si", 0.2}, {"Ti", 0.1}};
    const double temperature = 10000.0, electron_density = 1e23, length = 1e-3;
    const LTEModel model(ratios, temperature, electron_density, length);
    const Eigen::VectorXd grid = model.build_fine_wavelength_grid(Eigen::VectorXd::LinSpaced(2048, 200.0, 900.0));
    const long n = static_cast<long>(grid.size());

    std::vector<std::string> symbols;
    std::vector<double> ratio_values;
    for (const auto& [symbol, ratio] : ratios) {
        symbols.push_back(symbol);
        ratio_values.push_back(ratio);
    }
    const PlasmaData data = build_data_from_elements(symbols, get_accuracy());
    long n_lines = 0;
    for (const auto& group : data.line_groups) n_lines += static_cast<long>(group.lines.size());

    // The drawing pass once more, recording every drawn line's walks.
    const EmissionContext<double> ctx(&data, temperature, electron_density, length, ratio_values.data(),
                                      data.n_elements);
    const DrawPlan plan = plan_drawing<double>(ctx, grid.data(), n, nullptr, nullptr);
    const DrawLimits& limits = plan.limits;
    std::vector<double> scratch(n, 0.0);
    std::vector<LineProfile<double>> profiles;
    std::vector<long> positions;
    std::vector<double> table;  // centre, sigma, gamma, amplitude, left_begin, left_end, right_begin, right_end
    long values = 0, visited = 0, drawn = 0;
    for_each_planned_line(ctx, plan.runs, static_cast<const double*>(nullptr), static_cast<const double*>(nullptr),
                            [&](const EmissionLine& line, const LineQuantities<double>& q, long) {
                                ++visited;
                                if (!is_drawn(q, limits)) return;
                                ++drawn;
                                const LineProfile<double> p = line_profile(line, q, ctx.state);
                                const LineSpan s = draw_line(p, limits.cutoff, grid.data(), n,
                                                             grid_position(grid.data(), n, line.wavelength),
                                                             scratch.data());
                                values += (s.left_end - s.left_begin) + (s.right_end - s.right_begin);
                                profiles.push_back(p);
                                positions.push_back(grid_position(grid.data(), n, line.wavelength));
                                table.insert(table.end(),
                                             {p.centre, q.sigma, q.gamma, p.amplitude, double(s.left_begin),
                                              double(s.left_end), double(s.right_begin), double(s.right_end)});
                            });

    std::vector<double> out;
    const double kernel = best_seconds(
        [&] {
            compute_emission_coeff(temperature, electron_density, length, ratio_values.data(), data.n_elements,
                                   &data, grid.data(), n, out, nullptr, nullptr);
        },
        10);
    // The wing walks alone, on the profiles recorded above.
    const double walks = best_seconds(
        [&] {
            for (std::size_t i = 0; i < profiles.size(); ++i) {
                draw_line(profiles[i], limits.cutoff, grid.data(), n, positions[i], scratch.data());
            }
        },
        5);
    const double build = best_seconds([&] { build_data_from_elements(symbols, get_accuracy()); }, 5);
    const double irradiance = best_seconds([&] { model.calculate_irradiance(grid); }, 5);

    std::printf("fine grid: %ld points, 200-900 nm; %ld lines of six elements, %ld visited, %ld drawn\n", n,
                n_lines, visited, drawn);
    std::printf("profile values drawn: %ld (%.1f per drawn line)\n", values, double(values) / double(drawn));
    std::printf("compute_emission_coeff: %.2f ms, %.1f million profile values per second (one core)\n",
                kernel * 1e3, double(values) / kernel * 1e-6);
    std::printf("wing walks alone: %.2f ms, %.1f million profile values per second\n", walks * 1e3,
                double(values) / walks * 1e-6);
    std::printf("record build: %.2f ms; LTEModel::calculate_irradiance: %.2f ms\n", build * 1e3, irradiance * 1e3);

    if (argc > 2) {
        std::ofstream file(argv[2], std::ios::binary);
        const double header[3] = {double(n), double(drawn), kernel};
        file.write(reinterpret_cast<const char*>(header), sizeof header);
        file.write(reinterpret_cast<const char*>(grid.data()), sizeof(double) * n);
        file.write(reinterpret_cast<const char*>(table.data()), sizeof(double) * table.size());
    }
    return 0;
}
