/*
 * Refuses a grid whose points times GRID_POINT_BYTES cannot be allocated: the bytes are requested
 * once without throwing and freed at once, and any failure becomes GridTooLarge with the full
 * message.
 */
#include "plasma/grid_too_large.hpp"

#include <sstream>

namespace plumora {

void require_allocatable_points(double points, const std::string& who, const std::string& grid, double step,
                                const std::string& unit, const std::string& source) {
    void* probe = nullptr;
    // NaN, negative or beyond-64-bit counts fail this test, so the cast below never sees them.
    if (points >= 0.0 && points <= MAX_GRID_POINTS) {
        const auto bytes = static_cast<std::size_t>(points) * static_cast<std::size_t>(GRID_POINT_BYTES);
        probe = ::operator new(bytes, std::nothrow);
    }
    if (probe != nullptr) {
        ::operator delete(probe);
        return;
    }
    std::ostringstream msg;
    msg.precision(17);
    msg << who << ": " << grid << " of " << points << " points at a step of " << step << " " << unit
        << " is too large to allocate (" << GRID_POINT_BYTES << " bytes a point); the step is " << source;
    throw GridTooLarge(msg.str());
}

}  // namespace plumora
