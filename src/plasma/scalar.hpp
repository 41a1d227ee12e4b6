// Scalar conventions of the templated kernels.
//
// Every physics kernel is written once as a template over the scalar type of
// its continuous inputs: double for values, a dual number for forward-mode
// derivatives. Branch decisions (windows, thresholds, cut-offs, maxima) compare
// values only, through value_of, so every scalar mode takes the same branch.
// A scalar type other than double provides, in its own namespace (found by
// argument-dependent lookup): value_of, exp, log, log10, sqrt, pow, and the
// arithmetic operators with double on either side.
#pragma once

#include <cmath>

namespace plumora {

inline double value_of(double x) { return x; }

}  // namespace plumora
