// Scratch memory of the flat convolutions, shared by the passes of one call.
//
// A Jacobian runs the same convolution pass after pass; fresh memory for each
// costs a page fault per page. While a ConvolutionScratchScope lives on the
// thread, convolution_scratch hands out one buffer that grows to the largest
// request and is released when the outermost scope ends; outside any scope it
// resizes and hands out the caller's own vector.
#pragma once

#include <cstddef>
#include <vector>

namespace plumora {

class ConvolutionScratchScope {
public:
    ConvolutionScratchScope();
    ~ConvolutionScratchScope();
    ConvolutionScratchScope(const ConvolutionScratchScope&) = delete;
    ConvolutionScratchScope& operator=(const ConvolutionScratchScope&) = delete;
};

// n doubles, contents unspecified, valid until the next call on this thread
// or the end of the scope.
double* convolution_scratch(std::size_t n, std::vector<double>& own);

}  // namespace plumora
