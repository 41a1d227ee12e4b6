/*
 * Compiles the double instantiation once, for the header's extern template declaration.
 */
#include "instruments/extract_real_clamp.hpp"

namespace plumora {

template void extract_real_clamp<double>(const Eigen::VectorXcd&, std::int64_t,
                                         Eigen::VectorXd&);

}  // namespace plumora
