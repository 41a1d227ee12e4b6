"""Per-line multipliers of the Einstein coefficients and Stark widths, and the settings."""

import math

import numpy as np
import pytest

from conftest import SAMPLE_DB


@pytest.fixture
def file_aki(plumora, loaded_sample_db):
    """The sample's Einstein coefficients as read from the file."""
    return plumora.get_aki_values()


def test_listings_before_any_load_are_empty(plumora, atomic_state):
    assert plumora.get_aki_values() == {}
    assert plumora.get_aki_accuracies() == {}
    assert plumora.get_stark_multipliers() == {}
    plumora.reset_aki()
    plumora.reset_stark()
    plumora.set_aki_multipliers({})
    plumora.set_stark_multipliers({})
    with pytest.raises(RuntimeError, match=r"^set_aki_multipliers: unknown ion 'Ca II'$"):
        plumora.set_aki_multipliers({"Ca II": []})


def test_listings_have_one_float_per_line(plumora, file_aki):
    accuracies = plumora.get_aki_accuracies()
    stark = plumora.get_stark_multipliers()
    assert set(file_aki) == set(accuracies) == set(stark)
    for ion, values in file_aki.items():
        assert len(values) == len(accuracies[ion]) == len(stark[ion])
        assert all(type(v) is float for v in values + accuracies[ion] + stark[ion])
        assert stark[ion] == [1.0] * len(values)


def test_aki_factors_compound_and_reset_restores(plumora, file_aki):
    factors = [2.0, 0.5, -1.0] + [3.0] * (len(file_aki["Ca II"]) - 3)
    plumora.set_stark_multipliers({"Ca II": [1.5] * len(factors)})
    plumora.set_aki_multipliers({"Ca II": factors})
    plumora.set_aki_multipliers({"Ca II": factors})
    scaled = plumora.get_aki_values()
    assert scaled["Ca II"] == [f * (f * a) for f, a in zip(factors, file_aki["Ca II"])]
    assert scaled["Ca I"] == file_aki["Ca I"]

    plumora.reset_aki()
    assert plumora.get_aki_values() == file_aki
    # reset_aki restores only aki.
    assert plumora.get_stark_multipliers()["Ca II"] == [1.5] * len(factors)


def test_nan_and_zero_factors_are_applied(plumora, file_aki):
    n = len(file_aki["Na I"])
    plumora.set_aki_multipliers({"Na I": [math.nan] + [0.0] * (n - 1)})
    values = plumora.get_aki_values()["Na I"]
    assert math.isnan(values[0])
    assert values[1:] == [0.0] * (n - 1)


def test_stark_multipliers_are_assigned_and_reset(plumora, file_aki):
    n = len(file_aki["Fe I"])
    plumora.set_aki_multipliers({"Fe I": [2.0] * n})
    for _ in range(2):
        plumora.set_stark_multipliers({"Fe I": [2.0] * n})
    assert plumora.get_stark_multipliers()["Fe I"] == [2.0] * n
    plumora.reset_stark()
    assert all(v == [1.0] * len(v) for v in plumora.get_stark_multipliers().values())
    # reset_stark leaves aki alone.
    assert plumora.get_aki_values()["Fe I"] == [2.0 * a for a in file_aki["Fe I"]]


def test_a_load_discards_every_multiplier(plumora, file_aki, loaded_sample_db):
    n = len(file_aki["Mg II"])
    plumora.set_aki_multipliers({"Mg II": [4.0] * n})
    plumora.set_stark_multipliers({"Mg II": [4.0] * n})
    plumora.reload_databases()
    assert plumora.get_aki_values() == file_aki
    assert plumora.get_stark_multipliers()["Mg II"] == [1.0] * n


@pytest.mark.parametrize("setter", ["set_aki_multipliers", "set_stark_multipliers"])
@pytest.mark.parametrize(
    ("bad_entry", "message"),
    [
        ({"Ca III": [1.0]}, "{setter}: unknown ion 'Ca III'"),
        ({"ca ii": [1.0]}, "{setter}: unknown ion 'ca ii'"),
        ({"Ca II ": [1.0]}, "{setter}: unknown ion 'Ca II '"),
        ({"Na I": [2.0, 2.0]}, "{setter}: expected {n_na} factors for 'Na I', got 2"),
        ({"Na I": []}, "{setter}: expected {n_na} factors for 'Na I', got 0"),
    ],
    ids=["unknown-ion", "lower-case", "trailing-blank", "too-few", "empty-list"],
)
def test_failing_setter_changes_nothing(plumora, file_aki, setter, bad_entry, message):
    n_na = len(file_aki["Na I"])
    # Good entries around the bad one: whatever the map order, none is applied.
    request = {ion: [3.0] * len(values) for ion, values in file_aki.items() if ion != "Na I"}
    request.update(bad_entry)
    with pytest.raises(RuntimeError) as raised:
        getattr(plumora, setter)(request)
    assert str(raised.value) == message.format(setter=setter, n_na=n_na)
    assert plumora.get_aki_values() == file_aki
    assert all(v == [1.0] * len(v) for v in plumora.get_stark_multipliers().values())


def test_accuracies_change_only_with_a_load(plumora, loaded_sample_db):
    accuracies = plumora.get_aki_accuracies()
    ion = next(iter(accuracies))
    plumora.set_aki_multipliers({ion: [5.0] * len(accuracies[ion])})
    assert plumora.get_aki_accuracies() == accuracies
    assert 0.0 < min(min(v) for v in accuracies.values())


def test_settings_start_at_defaults_and_store_anything(plumora, atomic_state):
    assert plumora.get_accuracy() == 1e-5
    assert plumora.get_fine_samples_per_fwhm() == 5.0
    for value in (1e-3, 0.0, -2.0, math.inf):
        plumora.set_accuracy(value)
        plumora.set_fine_samples_per_fwhm(value)
        assert plumora.get_accuracy() == value
        assert plumora.get_fine_samples_per_fwhm() == value
    plumora.set_accuracy(math.nan)
    assert math.isnan(plumora.get_accuracy())
    plumora.set_fine_samples_per_fwhm(10)
    assert plumora.get_fine_samples_per_fwhm() == 10.0
    plumora.set_accuracy(np.float32(1e-3))
    assert plumora.get_accuracy() == float(np.float32(1e-3))


def test_settings_survive_a_load(plumora, atomic_state):
    plumora.set_accuracy(2e-4)
    plumora.set_fine_samples_per_fwhm(7.5)
    plumora.set_database_path(str(SAMPLE_DB))
    plumora.load_databases(0)
    assert (plumora.get_accuracy(), plumora.get_fine_samples_per_fwhm()) == (2e-4, 7.5)
