// The checks that every spectrum, fine grid, loss and derivative runs first
// on its wavelength grid: wavelengths (nm) must be finite and strictly
// ascending. Descending exports, repeated points, NaN or infinite values
// would otherwise give zeros or values without meaning (the window tests and
// bisections of the kernels assume an ascending grid). A spectrum's
// wavelengths (models, instruments, losses, the flat record) must also lie
// above 0 nm, where Planck's law and the line profiles have no meaning; the
// fine grid of build_fine_wavelength_grid keeps the plain check. The
// line-list queries (get_lines, the narrowest width) run neither: they read
// the grid's ends as a range. An empty grid passes, and so does a single
// finite wavelength (above 0 for a spectrum; the callers keep their own rules
// for such grids). One pass, no allocation unless it throws.
#pragma once

#include <cmath>
#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <string>

namespace plumora {

// Throws std::invalid_argument naming `caller`, `array` and the first index i
// at which w[i] is not finite or not above w[i - 1].
inline void require_ascending_wavelengths(const double* w, std::int64_t n, const char* caller,
                                          const char* array) {
    // Fast pass, without branches: every pair ascends (a NaN fails the
    // comparison) and both ends are finite, hence every value is.
    bool ascending = true;
    for (std::int64_t i = 1; i < n; ++i) ascending &= w[i] > w[i - 1];
    if (n == 0 || (ascending && std::isfinite(w[0]) && std::isfinite(w[n - 1]))) return;
    for (std::int64_t i = 0; i < n; ++i) {
        const bool finite = std::isfinite(w[i]);
        if (finite && (i == 0 || w[i] > w[i - 1])) continue;
        std::ostringstream msg;
        msg.precision(17);
        msg << caller << ": " << array << "[" << i << "] = " << w[i];
        if (!finite) {
            msg << " is not finite";
        } else {
            msg << " is not above " << array << "[" << i - 1 << "] = " << w[i - 1];
        }
        msg << "; wavelengths must be finite and strictly ascending (nm): sort the spectrum by "
               "wavelength (reverse a descending export), but where two echelle orders overlap drop one "
               "order's points there instead of interleaving the orders; drop repeated or non-finite points";
        throw std::invalid_argument(msg.str());
    }
}

// require_ascending_wavelengths, and w[0] above 0 (ascending, so then every
// value is): std::invalid_argument naming `array`[0] otherwise.
inline void require_spectrum_wavelengths(const double* w, std::int64_t n, const char* caller, const char* array) {
    require_ascending_wavelengths(w, n, caller, array);
    if (n == 0 || w[0] > 0.0) return;
    std::ostringstream msg;
    msg.precision(17);
    msg << caller << ": " << array << "[0] = " << w[0]
        << " is not above 0 nm; wavelengths must be finite, above 0 nm and strictly ascending: drop the points "
           "at or below 0 nm";
    throw std::invalid_argument(msg.str());
}

}  // namespace plumora
