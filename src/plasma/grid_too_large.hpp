// A simulation grid too large to allocate.
#pragma once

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

}  // namespace plumora
