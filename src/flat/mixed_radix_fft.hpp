// Complex FFT of any length 2^a 3^b 5^c, without a reordering pass.
//
// forward:          X[k] = sum_j x[j] exp(+2 pi i j k / n)   (the sign of fft_inplace)
// inverse_unscaled: x[j] = sum_k X[k] exp(-2 pi i j k / n)   (no 1/n)
//
// The transform is taken in place in four steps (Bailey 1990): the length is
// split as n = n1 n2 (n1 <= MAX_ROWS) and the values seen as an n1 x n2
// matrix, row-major,
// x[n2 m1 + m2]; the n2 columns are transformed (n1 points each, gathered a
// few at a time into a small buffer), multiplied by the twiddles
// exp(+2 pi i m2 k1 / n) and written back; then the n1 rows (n2 points each).
// The result is left as that matrix: X[k1 + n1 k2] sits at position
// k1 n2 + k2 (`position`), not in natural order. A convolution only needs the
// forward and the inverse to agree, and inverse_unscaled reads that order and
// undoes the steps in reverse, giving natural order back. Lengths up to
// DIRECT_MAX run as one sub-transform (n1 = 1, n2 = n: natural order).
//
// Sub-transforms are self-sorting mixed-radix passes of radix 4, 2, 3 and 5
// (Stockham; Cochran et al. 1967) between the data and a scratch buffer, on
// several interleaved signals at once. Twiddles are taken from tables of
// exactly rounded values (a product of two for the four-step twiddles), not
// from running products.
#pragma once

#include <complex>
#include <cstdint>
#include <vector>

namespace plumora {

// Whether n >= 1 has no prime factor other than 2, 3 and 5.
bool is_smooth_length(std::int64_t n);

// Smallest length 2^a 3^b 5^c >= n (1 for n <= 1).
std::int64_t smooth_length_at_least(std::int64_t n);

namespace mixed_radix_detail {

// exp(+2 pi i j / n) from the rounded angle 2 pi j / n: the value of every
// twiddle table.
std::complex<double> unit_root(std::int64_t j, std::int64_t n);

// (a + ib)(c + id) by the plain formula (no recovery of infinite operands).
inline std::complex<double> mul(const std::complex<double>& w, const std::complex<double>& x) {
    return {w.real() * x.real() - w.imag() * x.imag(), w.real() * x.imag() + w.imag() * x.real()};
}

// One sub-transform length: its radices in pass order and the table
// exp(+2 pi i j / n), j < n.
struct SubPlan {
    std::int64_t n = 1;
    std::vector<int> radices;
    std::vector<std::complex<double>> twiddles;

    explicit SubPlan(std::int64_t length);
};

// `lanes` interleaved signals of sub.n points, value j of signal b at
// x[j lanes + b], transformed between x and scratch (sub.n lanes values
// each); returns the one that holds the result.
std::complex<double>* sub_transform(const SubPlan& sub, std::complex<double>* x,
                                    std::complex<double>* scratch, std::int64_t lanes,
                                    bool inverse);

}  // namespace mixed_radix_detail

class ComplexFftPlan {
public:
    static constexpr std::int64_t DIRECT_MAX = 4096;
    static constexpr std::int64_t MAX_ROWS = 128;

    // n must be 2^a 3^b 5^c, at least 1; std::invalid_argument otherwise.
    explicit ComplexFftPlan(std::int64_t n);

    std::int64_t size() const { return n_; }
    std::int64_t rows() const { return n1_; }     // n1
    std::int64_t columns() const { return n2_; }  // n2

    // Where forward leaves X[k] (and where inverse_unscaled reads it).
    std::int64_t position(std::int64_t k) const { return (k % n1_) * n2_ + k / n1_; }

    void forward(std::complex<double>* x) const;
    void inverse_unscaled(std::complex<double>* x) const;

    // exp(+2 pi i j / n) for 0 <= j < n (a product of two table values), for
    // a plan of more than one row: only the four-step transform builds the
    // tables.
    std::complex<double> twiddle(std::int64_t j) const;

private:
    static constexpr std::int64_t COLUMN_LANES = 128;  // columns transformed together
    void columns_pass(std::complex<double>* x, bool inverse) const;
    void rows_pass(std::complex<double>* x, bool inverse) const;

    static constexpr std::int64_t LOW_BITS = 10;
    std::int64_t n_;
    std::int64_t n1_;
    std::int64_t n2_;
    mixed_radix_detail::SubPlan column_plan_;
    mixed_radix_detail::SubPlan row_plan_;
    std::vector<std::complex<double>> low_;   // exp(2 pi i j / n), j < 2^LOW_BITS
    std::vector<std::complex<double>> high_;  // exp(2 pi i j 2^LOW_BITS / n)
    std::vector<std::complex<double>> lane_twiddles_;  // exp(2 pi i l k1 / n), [k1][l]
};

}  // namespace plumora
