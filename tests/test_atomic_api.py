"""Python interface of the atomic-data functions: registration, docstrings, argument rules."""

import numpy as np
import pytest

import _plumora

DATABASE_FUNCTIONS = [
    "set_database_path",
    "get_database_path",
    "load_databases",
    "reload_databases",
    "set_aki_multipliers",
    "reset_aki",
    "get_aki_accuracies",
    "get_aki_values",
    "set_stark_multipliers",
    "reset_stark",
    "get_stark_multipliers",
]
SETTINGS_FUNCTIONS = ["set_accuracy", "get_accuracy", "set_fine_samples_per_fwhm", "get_fine_samples_per_fwhm"]

FIRST_LINES = {
    "set_database_path": "Set the path to the atomic databases directory.",
    "get_database_path": "Get the current path to the atomic databases directory.",
    "load_databases": "Manually trigger loading of atomic databases.",
    "reload_databases": "Force reload of atomic databases from current database path.",
    "set_aki_multipliers": "Multiply each emission line's Einstein A coefficient by a factor.",
    "reset_aki": "Restore all Einstein A coefficients to their original database values.",
    "get_aki_accuracies": "Get NIST accuracy fractions for all Einstein A coefficients.",
    "get_aki_values": "Get the current in-memory A_ji values for every emission line.",
    "set_stark_multipliers": "Set per-line multipliers on the Stark FWHM (Lorentzian width in",
    "reset_stark": "Restore all Stark FWHM multipliers to 1.0.",
    "get_stark_multipliers": "Get the current per-line Stark FWHM multipliers, keyed by ion.",
    "set_accuracy": "Set the accuracy threshold as a fraction of the maximum peak height.",
    "get_accuracy": "Get the current accuracy threshold.",
    "set_fine_samples_per_fwhm": "Set the number of fine grid samples per narrowest line FWHM.",
    "get_fine_samples_per_fwhm": "Get the current number of fine grid samples per narrowest line FWHM.",
}


def test_functions_registered_in_order():
    names = list(vars(_plumora))
    atomic = DATABASE_FUNCTIONS + SETTINGS_FUNCTIONS
    assert set(atomic) <= set(dir(_plumora))
    positions = [names.index(name) for name in atomic]
    assert positions == sorted(positions)
    # The database functions form one block.
    first = positions[0]
    assert names[first : first + len(DATABASE_FUNCTIONS)] == DATABASE_FUNCTIONS


@pytest.mark.parametrize("name", FIRST_LINES)
def test_docstring_is_an_indented_block(name):
    doc = getattr(_plumora, name).__doc__
    # pybind11 frames the docstring: the signature and a blank line before it,
    # a line break after it.
    signature, body = doc.split("\n", 1)
    assert signature.startswith(f"{name}(")
    assert body.startswith("\n") and body.endswith("\n")
    body = body[1:-1]
    assert body.startswith("\n" + " " * 11 + FIRST_LINES[name] + "\n")
    assert body.endswith("\n" + " " * 7)
    lines = body.split("\n")[1:-1]
    assert all(line == "" or line.startswith(" " * 11) for line in lines)
    assert "_plumora." not in body


def test_docstring_examples_call_the_package():
    for name in ("set_database_path", "set_aki_multipliers", "set_accuracy", "set_fine_samples_per_fwhm"):
        assert f">>> plumora.{name}(" in getattr(_plumora, name).__doc__


@pytest.mark.parametrize(
    ("name", "kwargs"),
    [
        ("set_database_path", {"path": "x"}),
        ("set_aki_multipliers", {"multipliers": {}}),
        ("set_stark_multipliers", {"multipliers": {}}),
        ("set_accuracy", {"accuracy": 1e-3}),
        ("set_fine_samples_per_fwhm", {"samples": 10.0}),
        ("load_databases", {"verbosity": 0}),
        ("get_accuracy", {"x": 1}),
    ],
)
def test_keywords_are_refused(atomic_state, name, kwargs):
    with pytest.raises(TypeError):
        getattr(_plumora, name)(**kwargs)


@pytest.mark.parametrize("arguments", [(1.0,), ("1",), (2**31,), (-(2**31) - 1,), (None,), (0, 1)])
def test_load_databases_takes_one_32_bit_int(atomic_state, arguments):
    _plumora.set_database_path("/nonexistent-plumora-db")
    with pytest.raises(TypeError):
        _plumora.load_databases(*arguments)


def test_load_databases_verbose_by_keyword_or_position(atomic_state, capfd):
    _plumora.set_database_path("/nonexistent-plumora-db")
    for call in (lambda: _plumora.load_databases(verbose=0), lambda: _plumora.load_databases(0)):
        with pytest.raises(RuntimeError, match="cannot open file"):
            call()
        assert capfd.readouterr().out == ""
    with pytest.raises(RuntimeError):
        _plumora.load_databases()
    assert capfd.readouterr().out == "Loading databases from: /nonexistent-plumora-db\n"


@pytest.mark.parametrize("path", [b"/tmp/plumora-bytes", bytearray(b"/tmp/plumora-bytes"), "/tmp/plumora-bytes"])
def test_path_accepts_str_and_bytes(atomic_state, path):
    _plumora.set_database_path(path)
    assert _plumora.get_database_path() == "/tmp/plumora-bytes"


@pytest.mark.parametrize("path", [None, 1, ["data"], "\udcff"], ids=["none", "int", "list", "unencodable-str"])
def test_path_refuses_other_types(atomic_state, path):
    with pytest.raises(TypeError):
        _plumora.set_database_path(path)


@pytest.mark.parametrize(
    "as_sequence", [tuple, list, np.array, lambda v: np.array(v, dtype=np.float32)], ids=["tuple", "list", "array", "float32"]
)
def test_factor_sequences(loaded_sample_db, as_sequence):
    aki = _plumora.get_aki_values()
    n = len(aki["Ca II"])
    _plumora.set_aki_multipliers({"Ca II": as_sequence([0.5] * n)})
    assert _plumora.get_aki_values()["Ca II"] == [0.5 * a for a in aki["Ca II"]]


@pytest.mark.parametrize(
    "argument",
    [{"Ca II": "11"}, {"Ca II": b"11"}, [("Ca II", [1.0])], {"Ca II": ["x"]}, {1: [1.0]}, None],
    ids=["str-values", "bytes-values", "list-of-pairs", "str-factor", "int-key", "none"],
)
@pytest.mark.parametrize("setter", ["set_aki_multipliers", "set_stark_multipliers"])
def test_factor_maps_refuse_other_types(loaded_sample_db, setter, argument):
    with pytest.raises(TypeError):
        getattr(_plumora, setter)(argument)


@pytest.mark.parametrize("value", ["1e-3", None, [1e-3]])
@pytest.mark.parametrize("setter", ["set_accuracy", "set_fine_samples_per_fwhm"])
def test_settings_refuse_non_numbers(atomic_state, setter, value):
    with pytest.raises(TypeError):
        getattr(_plumora, setter)(value)


def test_results_are_new_objects(loaded_sample_db):
    values = _plumora.get_aki_values()
    values["Ca II"][0] = -1.0
    values.clear()
    assert _plumora.get_aki_values()["Ca II"][0] > 0.0
