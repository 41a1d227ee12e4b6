/*
 * Checks the default accuracy and samples per FWHM, and that a negative accuracy is stored
 * unchanged.
 */
#include <catch2/catch.hpp>

#include "atomic/settings.hpp"

TEST_CASE("settings start at their documented values and store anything") {
    CHECK(plumora::get_accuracy() == 1e-5);
    CHECK(plumora::get_fine_samples_per_fwhm() == 5.0);
    plumora::set_accuracy(-2.5);
    CHECK(plumora::get_accuracy() == -2.5);
    // Restores the default value for later tests.
    plumora::set_accuracy(1e-5);
}
