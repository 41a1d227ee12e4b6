// A simulation grid too large to allocate, and the memory budget that every
// simulated grid (a fine grid, widened or not, an Aryelle grid, a sloping
// grid) is held to before anything of it is allocated.
#pragma once

#include <cstdint>
#include <new>
#include <string>
#include <utility>

namespace plumora {

// std::bad_alloc (MemoryError in Python) that says how many points the grid
// needed, at what step and why, raised before the grid is allocated.
class GridTooLarge : public std::bad_alloc {
public:
    explicit GridTooLarge(std::string message) : message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

// Memory that evaluating a spectrum takes per grid point: the grid, the
// radiance and the convolution's buffers.
inline constexpr std::int64_t GRID_POINT_BYTES = 128;
// The most points whose bytes a 64-bit count holds; require_allocatable_points
// refuses more, whatever memory there is.
inline constexpr double MAX_GRID_POINTS = static_cast<double>(INT64_MAX / GRID_POINT_BYTES);

// Throws GridTooLarge, "<who>: <grid> of <points> points at a step of <step>
// <unit> is too large to allocate (128 bytes a point); the step is <source>",
// when GRID_POINT_BYTES times `points` cannot be allocated: tried and released
// at once. The count is formed in doubles by the caller, so a NaN count or one
// beyond 64 bits is refused rather than wrapped.
void require_allocatable_points(double points, const std::string& who, const std::string& grid, double step,
                                const std::string& unit, const std::string& source);

}  // namespace plumora
