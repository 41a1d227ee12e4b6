/*
 * Keeps Voigt kernel convolutions process-wide, keyed by signal length and the exact bits of
 * sigma, gamma, accuracy and step. A lookup scans a vector under a mutex. On a miss the kernel is
 * built outside the lock, then looked up again before storing, so only one object per key is kept.
 * keep_only_voigt_kernels prunes by pointer, and because entries hold shared_ptr, a pruned kernel
 * lives on with whoever still holds it.
 */
#include "flat/voigt_kernel_cache.hpp"

#include <algorithm>
#include <bit>
#include <mutex>

#include "instruments/kernel_extent.hpp"

namespace plumora {

namespace {

// Doubles are compared by bits, so 0.0 and -0.0 make different keys, while a NaN argument still
// matches an earlier call with the same NaN bits.
struct Key {
    std::int64_t n_signal;
    std::uint64_t sigma, gamma, accuracy, step;  // the bits of each double

    Key(std::int64_t n, double s, double g, double a, double d)
        : n_signal(n),
          sigma(std::bit_cast<std::uint64_t>(s)),
          gamma(std::bit_cast<std::uint64_t>(g)),
          accuracy(std::bit_cast<std::uint64_t>(a)),
          step(std::bit_cast<std::uint64_t>(d)) {}

    bool operator==(const Key&) const = default;
};

struct Entry {
    Key key;
    std::shared_ptr<const EvenKernelConvolution> kernel;
};

struct Cache {
    std::mutex mutex;
    std::vector<Entry> entries;
};

// A function-local static is initialised once, even when the first calls come from several threads
// at once.
Cache& cache() {
    static Cache instance;
    return instance;
}

}  // namespace

std::shared_ptr<const EvenKernelConvolution> voigt_kernel_convolution(std::int64_t n_signal,
                                                                      double sigma, double gamma,
                                                                      double accuracy,
                                                                      double step) {
    const Key key(n_signal, sigma, gamma, accuracy, step);
    Cache& c = cache();
    const auto find = [&]() -> std::shared_ptr<const EvenKernelConvolution> {
        for (const Entry& entry : c.entries) {
            if (entry.key == key) return entry.kernel;
        }
        return nullptr;
    };
    {
        const std::lock_guard<std::mutex> lock(c.mutex);
        if (auto kernel = find()) return kernel;
    }
    // Built outside the lock; a thread that built the same kernel meanwhile
    // has stored it, and its object is handed out instead, so equal records
    // share one.
    const double extent = compute_kernel_extent(sigma, gamma, accuracy);
    const std::int64_t e = kernel_half_width(extent, step);
    auto kernel = std::make_shared<const EvenKernelConvolution>(
        normalised_voigt_kernel(sigma, gamma, step, e), n_signal);
    const std::lock_guard<std::mutex> lock(c.mutex);
    // Another thread may have stored the same key while this one was building; its object is
    // returned and this one is dropped.
    if (auto stored = find()) return stored;
    c.entries.push_back({key, kernel});
    return kernel;
}

void keep_only_voigt_kernels(const std::vector<const EvenKernelConvolution*>& used) {
    Cache& c = cache();
    const std::lock_guard<std::mutex> lock(c.mutex);
    // An entry is kept only if its kernel's address appears in `used`.
    std::erase_if(c.entries, [&](const Entry& entry) {
        return std::find(used.begin(), used.end(), entry.kernel.get()) == used.end();
    });
}

}  // namespace plumora
