// Shared set-up of the flat-pipeline tests: the hand-made test database and
// small experiments on it.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include <Eigen/Dense>

#include "atomic/databases.hpp"
#include "fitting/experiment.hpp"

namespace plumora::flat_testing {

// Loads tests/data/handmade of this checkout afresh for one test, so no earlier test's
// database or per-line override leaks in; restores the tables and the path
// afterwards (the databases are then marked as not loaded).
class SampleDatabase {
public:
    SampleDatabase()
        : path_(get_database_path()),
          lines_(std::move(LINES)),
          backup_(std::move(LINES_BACKUP)),
          energies_(std::move(IONIZATION_ENERGIES)),
          levels_(std::move(LEVELS)) {
        const auto root =
            std::filesystem::path(__FILE__).parent_path().parent_path().parent_path();
        set_database_path((root / "tests" / "data" / "handmade").string());
        load_databases(0);
    }
    ~SampleDatabase() {
        set_database_path(path_);
        LINES = std::move(lines_);
        LINES_BACKUP = std::move(backup_);
        IONIZATION_ENERGIES = std::move(energies_);
        LEVELS = std::move(levels_);
    }
    SampleDatabase(const SampleDatabase&) = delete;
    SampleDatabase& operator=(const SampleDatabase&) = delete;

private:
    std::string path_;
    LineTable lines_;
    LineTable backup_;
    IonizationTable energies_;
    LevelTable levels_;
};

// n wavelengths evenly spaced over [first, last] nm.
inline Eigen::VectorXd linspace(double first, double last, Eigen::Index n) {
    return Eigen::VectorXd::LinSpaced(n, first, last);
}

// An experiment whose measured spectrum is 1 + the wavelength index (any
// positive values do; the flat spectra do not depend on it).
inline Experiment make_experiment(const PlasmaModel& model, const Instrument& instrument,
                                  const Eigen::VectorXd& wavelengths,
                                  LossType loss = L2Loss, NormalizationType norm = MaxNorm) {
    Spectrum measured{wavelengths, Eigen::VectorXd::LinSpaced(wavelengths.size(), 1.0,
                                                              double(wavelengths.size()))};
    return Experiment(loss, model, instrument, measured, norm);
}

}  // namespace plumora::flat_testing
