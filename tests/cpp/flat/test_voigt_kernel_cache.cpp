/*
 * Checks the cache behind voigt_kernel_convolution. Equal five-value keys must return the same
 * shared object, and a change of one unit in the last place of any value must return a new one.
 * Every kernel handed out must match, bit for bit, a kernel built straight from
 * compute_kernel_extent, kernel_half_width and normalised_voigt_kernel. keep_only_voigt_kernels
 * must evict every entry not in its list, so the next request for an evicted key builds anew.
 */
#include <catch2/catch.hpp>

#include <cstdint>
#include <memory>
#include <vector>

#include "flat/voigt_kernel_cache.hpp"
#include "instruments/kernel_extent.hpp"

using namespace plumora;

namespace {

// The five values that make up a cache key; the defaults are the base case, and each test changes
// single fields from them.
struct Key {
    std::int64_t n_signal = 500;
    double sigma = 0.05;
    double gamma = 0.01;
    double accuracy = 1e-5;
    double step = 0.004;
};

// Each call goes through the cache, so returned pointers compare by object identity.
std::shared_ptr<const EvenKernelConvolution> cached(const Key& k) {
    return voigt_kernel_convolution(k.n_signal, k.sigma, k.gamma, k.accuracy, k.step);
}

// The same kernel built afresh, without the cache.
std::vector<double> fresh_transform(const Key& k) {
    // Half width in grid points, taken from the kernel extent at the given accuracy and the step.
    const std::int64_t e = kernel_half_width(compute_kernel_extent(k.sigma, k.gamma, k.accuracy), k.step);
    return EvenKernelConvolution(normalised_voigt_kernel(k.sigma, k.gamma, k.step, e), k.n_signal).transform();
}

}  // namespace

TEST_CASE("Voigt kernel cache: the same object for the same five values, a fresh one for any change") {
    const Key base;
    const auto first = cached(base);
    CHECK(cached(base) == first);
    CHECK(first->transform() == fresh_transform(base));  // the same bits as a fresh build

    // Each value changed alone, by one unit in the last place for the doubles.
    std::vector<Key> changed(5, base);
    // The integer count is moved by one; the four doubles below are each moved to their next
    // representable value above, since all of them are below 1.0. The cache must therefore compare
    // keys exactly, with no tolerance.
    changed[0].n_signal += 1;
    changed[1].sigma = std::nextafter(base.sigma, 1.0);
    changed[2].gamma = std::nextafter(base.gamma, 1.0);
    changed[3].accuracy = std::nextafter(base.accuracy, 1.0);
    changed[4].step = std::nextafter(base.step, 1.0);
    for (std::size_t i = 0; i < changed.size(); ++i) {
        CAPTURE(i);
        const auto other = cached(changed[i]);
        CHECK(other != first);
        CHECK(other->transform() == fresh_transform(changed[i]));
    }
}

TEST_CASE("Voigt kernel cache: only the kept kernels survive") {
    const Key a;
    Key b;
    b.sigma = 0.07;
    const auto kept = cached(a);
    const auto dropped = cached(b);
    // Only `kept` is listed, so the entry for b is evicted even though `dropped` is still held by
    // this test.
    keep_only_voigt_kernels({kept.get()});
    CHECK(cached(a) == kept);
    const auto rebuilt = cached(b);
    // A new object, though the old one is still alive, yet its values are the same bits.
    CHECK(rebuilt != dropped);
    CHECK(rebuilt->transform() == dropped->transform());
    // An empty list evicts every entry, including one the caller still holds.
    keep_only_voigt_kernels({});
    CHECK(cached(a) != kept);
}
