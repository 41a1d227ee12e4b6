/*
 * Table-driven test of require_valid_loss_weights. Each array either passes, or throws
 * invalid_argument with a message that starts with the caller's name and the fault.
 */
#include <catch2/catch.hpp>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "fitting/loss_weights.hpp"

using plumora::require_valid_loss_weights;

TEST_CASE("loss weights: finite, not negative, at least one above 0") {
    const double nan = std::nan("");
    // An empty array passes, a single 1e-300 is enough to pass, and -0.0 counts as zero.
    const auto [weights, words] = GENERATE_COPY(table<std::vector<double>, std::string>({
        {std::vector<double>{}, ""},  // uniform weights
        {{1.0, 0.0, 2.5}, ""},
        {{0.0, 0.0, 1e-300}, ""},
        {{1.0, -1.0, -2.0}, "loss_weights[1] = -1 is negative"},
        {{1.0, 2.0, nan}, "loss_weights[2] = nan is not finite"},
        {{INFINITY, 1.0}, "loss_weights[0] = inf is not finite"},
        {{0.0, 0.0}, "all 2 loss_weights are 0"},
        {{-0.0}, "all 1 loss_weights are 0"},
    }));
    CAPTURE(weights);
    const auto check = [&] {
        require_valid_loss_weights(weights.data(), static_cast<std::int64_t>(weights.size()), "caller");
    };
    if (words.empty()) {
        CHECK_NOTHROW(check());
    } else {
        CHECK_THROWS_AS(check(), std::invalid_argument);
        // Only the first bad entry is named: index 1 of {1, -1, -2}.
        CHECK_THROWS_WITH(check(), Catch::StartsWith("caller: " + words));
    }
}
