/*
 * Lends convolution code a temporary double buffer. Inside a ConvolutionScratchScope every call on
 * the thread reuses one shared buffer. Outside any scope the caller's own vector is used. Scopes
 * nest through a counter, and leaving the outermost scope frees the shared buffer.
 */
#include "flat/convolution_scratch.hpp"

namespace plumora {

namespace {

struct Scratch {
    int depth = 0;
    std::vector<double> buffer;
};

thread_local Scratch scratch;

}  // namespace

ConvolutionScratchScope::ConvolutionScratchScope() { ++scratch.depth; }

ConvolutionScratchScope::~ConvolutionScratchScope() {
    // Swapping with an empty vector releases the capacity, which clear would keep.
    if (--scratch.depth == 0) std::vector<double>().swap(scratch.buffer);
}

double* convolution_scratch(std::size_t n, std::vector<double>& own) {
    // Reused storage keeps earlier contents, and the pointer stays valid until a later call grows
    // the same buffer.
    std::vector<double>& buffer = scratch.depth > 0 ? scratch.buffer : own;
    if (buffer.size() < n) buffer.resize(n);
    return buffer.data();
}

}  // namespace plumora
