"""Bad input across the module: each case gives a clear Python exception or a
defined value, never a crash.

These run in the ordinary suite and, through scripts/run_sanitized_tests.sh,
under AddressSanitizer and UndefinedBehaviorSanitizer, where an out-of-bounds
read or an undefined conversion on any of these paths fails the run.
"""

import copy
import math
import os
import pathlib
import pickle
import re
import subprocess
import sys

import numpy as np
import pytest

from conftest import DATABASE_FILES, REAL_DB, SAMPLE_DB, write_database

NAN = math.nan
INF = math.inf

# 390-400 nm holds the Ca II H and K lines and Fe I lines of the sample.
WL = np.linspace(390.0, 400.0, 50)
COMPOSITION = {"Ca": 0.5, "Fe": 0.5}
CORPUS = pathlib.Path(__file__).resolve().parent / "fuzz" / "corpus"
# A finer grid of the same range, for the simulations that overflow to NaN.
WL400 = np.linspace(390.0, 400.0, 400)
# The words of a refused instrument width.
WIDTHS = r"{} nm; the widths must be finite and not negative \(sigma = 0 with gamma > 0 is a Lorentzian instrument"
# The words of a refused weight vector.
WEIGHTS = r"loss_weights\[{}; WeightedL2Loss weights must be finite and not negative, at least one of them above 0"
# The words of the refusal of WL[::-1], as measured wavelengths and as a model's
# or an instrument's grid: the array, the first offending index, and what to do.
MEASURED_DESCENDING = (
    r"true_spectrum.wavelengths\[1\] = 399.79591836734693 is not above true_spectrum.wavelengths\[0\] = 400; "
    r"wavelengths must be finite and strictly ascending \(nm\): sort the spectrum by wavelength"
)
MEASURED_SHUFFLED = r"true_spectrum.wavelengths\[\d+\] = .* is not above true_spectrum.wavelengths\[\d+\]"
# The whole refusal of wavelengths that step back where two orders overlap.
MEASURED_OVERLAP = re.escape(
    "true_spectrum.wavelengths[30] = 395.10204081632651 is not above true_spectrum.wavelengths[29] = "
    "395.91836734693879; wavelengths must be finite and strictly ascending (nm): sort the spectrum by wavelength "
    "(reverse a descending export), but where two echelle orders overlap drop one order's points there instead of "
    "interleaving the orders; drop repeated or non-finite points"
)
DESCENDING = (
    r"wavelengths\[1\] = 399.79591836734693 is not above wavelengths\[0\] = 400; "
    r"wavelengths must be finite and strictly ascending \(nm\): sort the spectrum by wavelength"
)


# Expected outcomes -----------------------------------------------------------


class Raises:
    def __init__(self, exception, pattern):
        self.exception, self.pattern = exception, pattern

    def __repr__(self):
        return f"Raises({self.exception!r}, {self.pattern!r})"


class Result:
    """A result of `size` values, each satisfying `each` ("any" for no check)."""

    CHECKS = {
        "any": lambda a: np.ones(a.shape, bool),
        "finite": np.isfinite,
        "zero": lambda a: a == 0.0,
        "nan": np.isnan,
    }

    def __init__(self, size, each="any"):
        self.size, self.each = size, each

    def check(self, result):
        array = np.asarray(result, dtype=float)
        assert array.shape == (self.size,)
        assert self.CHECKS[self.each](array).all(), array

    def __repr__(self):
        return f"Result({self.size}, {self.each})"


class Number:
    """A float that is finite, not a number, one given value, or any float."""

    def __init__(self, kind):
        self.kind = kind

    def check(self, result):
        assert isinstance(result, float)
        if self.kind == "any":
            pass
        elif self.kind == "finite":
            assert math.isfinite(result)
        elif self.kind == "nan":
            assert math.isnan(result)
        else:
            assert result == self.kind

    def __repr__(self):
        return f"Number({self.kind})"


def run_case(call, expected):
    if isinstance(expected, Raises):
        with pytest.raises(expected.exception, match=expected.pattern):
            call()
    else:
        expected.check(call())


def lte(p, composition=COMPOSITION, temperature=1e4, density=1e17, length=0.1):
    return p.LTEModel(dict(composition), temperature, density, length)


def time_integrated(p, integration_time=1e-6, points=5, tau=1e-6):
    return p.LTETimeIntegrated(
        COMPOSITION, 12000.0, 8000.0, tau, 1e17, 1e16, tau, 0.1, 0.1, tau, integration_time, points
    )


# One model of each class, each state with a meaning.
MODELS = {
    "LTEModel": lte,
    "layers": lambda p: p.LTELayers([COMPOSITION] * 2, [1e4] * 2, [1e17] * 2, [0.1] * 2),
    "shared layers": lambda p: p.LTESharedLayers(COMPOSITION, [1e4] * 2, [1e17] * 2, [0.1] * 2),
    "time-integrated": time_integrated,
    "two-time": lambda p: p.LTETwoTime(COMPOSITION, 12e3, 1e17, 0.1, 8e3, 1e16, 0.1, 0.5),
}


# Database files --------------------------------------------------------------


@pytest.mark.parametrize("role", list(DATABASE_FILES))
@pytest.mark.parametrize("seed", sorted(CORPUS.glob("*.csv")), ids=lambda path: path.stem)
def test_fuzz_seeds_load_or_fail_naming_the_file(plumora, atomic_state, tmp_path, capfd, seed, role):
    # Every seed of the reader's fuzz corpus, as each of the three files.
    directory = write_database(tmp_path / "db")
    (directory / role).write_bytes(seed.read_bytes())
    plumora.set_database_path(str(directory))
    try:
        plumora.load_databases(0)
    except RuntimeError as error:
        assert role in str(error)
        assert "Error loading databases: " in capfd.readouterr().err
    else:
        assert capfd.readouterr().err == ""


@pytest.mark.parametrize("sp_num", ["-1", "-2147483648", "0", "", "119", "2147483647"])
def test_spectrum_numbers_outside_1_to_118_fail_the_load(plumora, loaded_sample_db, tmp_path, capfd, sp_num):
    # A negative number used to wrap to a Roman numeral of 4.3 million letters
    # per row (a 10 kB file took gigabytes); 0 and an empty cell named no
    # spectrum. The load fails naming the file, line and column, and changes
    # no table.
    before = plumora.get_aki_values()
    row = "Ca,{},393.4,1e8,0,3.1,2,4,1e17,-1,0.1,0,0,0,0,0.03\n"
    directory = write_database(tmp_path / "db", lines=row.format(2) * 3 + row.format(sp_num))
    plumora.set_database_path(str(directory))
    message = (f'file "{directory / "lines_processed_all.csv"}", line 5, column "sp_num": "{sp_num}" '
               "is outside the range of a spectrum number (1 = neutral), 1 to 118")
    with pytest.raises(RuntimeError, match=re.escape(message)):
        plumora.load_databases(0)
    assert message in capfd.readouterr().err
    assert plumora.get_aki_values() == before


LINES, ENERGIES, LEVELS = DATABASE_FILES
LINE_ROW = b"Ca,2,393.4,1e8,0,3.1,2,4,1e17,-1,0.1,0,0,0,0,0.03\n"


def ending_in(name, row):
    """A database of one row per file whose file `name` ends in `row` (bytes),
    its line 3; the folder is `tmp_path`/db."""

    def prepare(tmp_path, monkeypatch):
        directory = write_database(tmp_path / "db", lines=LINE_ROW.decode(), energies="Ca II,11.87\n",
                                   levels="2,0,Ca II\n")
        with open(directory / name, "ab") as f:
            f.write(row)
        return str(directory)

    return prepare


def replaced(name, content):
    """A database of one row per file whose file `name` holds `content`
    (bytes) instead; the folder is `tmp_path`/db."""

    def prepare(tmp_path, monkeypatch):
        directory = ending_in(name, b"")(tmp_path, monkeypatch)
        pathlib.Path(directory, name).write_bytes(content)
        return directory

    return prepare


def linked(name, target):
    """A database of one row per file whose file `name` is a symbolic link to
    `target`; the folder is `tmp_path`/db."""

    def prepare(tmp_path, monkeypatch):
        directory = ending_in(name, b"")(tmp_path, monkeypatch)
        pathlib.Path(directory, name).unlink()
        pathlib.Path(directory, name).symlink_to(target)
        return directory

    return prepare


def cut(text):
    """`text` (ASCII) as a message echoes a long string: its first 160 and last
    64 bytes around the full length."""
    return text if len(text) <= 256 else f"{text[:160]}[...cut, {len(text)} bytes in all...]{text[-64:]}"


def in_empty_directory(folder):
    """`folder` as database path, the working directory an empty one."""

    def prepare(tmp_path, monkeypatch):
        monkeypatch.chdir(tmp_path)
        return folder

    return prepare


DEFAULT_FOLDER_ADVICE = (
    '; the default database folder "databases" was tried, and there is none in the current directory ({cwd}): '
    "call set_database_path(DIR) with the folder that holds the database files, e.g. the repository's data/ folder"
)

# (preparation that returns the database path, message of the failed load).
# Bytes that are not UTF-8 in a message used to raise UnicodeDecodeError in
# place of the reader's RuntimeError; names that are not UTF-8 loaded, and
# every later call that returned them raised UnicodeDecodeError.
BAD_DATABASES = {
    "byte FF in a number": (
        ending_in(LEVELS, b"1,2.5\xff,Ca I\n"),
        'file "{folder}/levels_processed.csv", line 3, column "Level (eV)": "2.5\\xff" is not a number',
    ),
    "Latin-1 superscript in an integer": (
        ending_in(LINES, LINE_ROW.replace(b"Ca,2,", b"Ca,\xb2,")),
        'file "{folder}/lines_processed_all.csv", line 3, column "sp_num": "\\xb2" is not an integer',
    ),
    # 40 bytes would end inside the 20th "é": the cut falls before it.
    "character at the quoting limit": (
        ending_in(ENERGIES, ("Ca I,1" + "é" * 30 + "\n").encode()),
        'file "{folder}/ionization_energies_processed.csv", line 3, column "Ionization Energy (b) (eV)": '
        '"1' + "é" * 19 + '..." is not a number',
    ),
    # A NUL would cut the message (and fopen the name before it).
    "NUL in the folder name": (
        in_empty_directory("db\x00x"),
        'file "db\\x00x/lines_processed_all.csv": cannot open file: a file name cannot hold a NUL character',
    ),
    "NUL in a number": (
        ending_in(LEVELS, b"1,2.5\x00,Ca I\n"),
        'file "{folder}/levels_processed.csv", line 3, column "Level (eV)": "2.5\\x00" is not a number',
    ),
    # Line breaks and escape sequences would garble the line on standard error.
    "control characters in a number": (
        ending_in(ENERGIES, b"Ca I,6\r1\x1b[2J\n"),
        'file "{folder}/ionization_energies_processed.csv", line 3, column "Ionization Energy (b) (eV)": '
        '"6\\x0d1\\x1b[2J" is not a number',
    ),
    "folder name of 100,000 bytes": (
        in_empty_directory("d" * 100_000),
        f'file "{cut("d" * 100_000 + "/lines_processed_all.csv")}": cannot open file: File name too long',
    ),
    "element symbol not UTF-8": (
        ending_in(LINES, LINE_ROW.replace(b"Ca,", b"Ca\xff,")),
        'file "{folder}/lines_processed_all.csv", line 3, column "element": "Ca\\xff" is not valid UTF-8 text',
    ),
    "ion name of a level not UTF-8": (
        ending_in(LEVELS, b"1,0,Ca\xff I\n"),
        'file "{folder}/levels_processed.csv", line 3, column "Sp. Name": "Ca\\xff I" is not valid UTF-8 text',
    ),
    "ion name of an ionization energy not UTF-8": (
        ending_in(ENERGIES, b"Ca\xc0\xa0I,6.11\n"),  # an overlong blank
        'file "{folder}/ionization_energies_processed.csv", line 3, column "Sp. Name": "Ca\\xc0\\xa0I" '
        "is not valid UTF-8 text",
    ),
    # Each ion's lines must ascend in wavelength: the line selection, the line
    # list and the fine step rely on it (a reversed ion once listed no line
    # and collapsed the fine grid). Runs of one ion may be interleaved.
    "lines of an ion out of wavelength order": (
        ending_in(LINES, LINE_ROW.replace(b"393.4", b"393.39")),
        'file "{folder}/lines_processed_all.csv", line 3, column "ritz_wl_vac(nm)": 393.39 nm follows 393.4 nm '
        "among the lines of Ca II: the lines of each ion must be in ascending wavelength order",
    ),
    "lines of an ion out of order across another ion's run": (
        ending_in(LINES, LINE_ROW.replace(b"Ca,2,393.4", b"Ca,1,500") + LINE_ROW.replace(b"393.4", b"300")),
        'file "{folder}/lines_processed_all.csv", line 4, column "ritz_wl_vac(nm)": 300 nm follows 393.4 nm '
        "among the lines of Ca II: the lines of each ion must be in ascending wavelength order",
    ),
    # Files that are not UTF-8 text with LF or CR LF line ends say so (they
    # used to report a column missing from the header).
    "lines ending in CR alone": (
        replaced(LEVELS, (DATABASE_FILES[LEVELS] + "2,0,Ca II\n").replace("\n", "\r").encode()),
        'file "{folder}/levels_processed.csv", line 1: the header holds a carriage return, as a file whose lines '
        "end in CR alone would; the reader expects UTF-8 text, lines ending in LF or CR LF",
    ),
    "UTF-16 with a byte-order mark": (
        replaced(ENERGIES, (DATABASE_FILES[ENERGIES] + "Ca II,11.87\n").encode("utf-16")),
        'file "{folder}/ionization_energies_processed.csv": the file starts with a UTF-16 byte-order mark; '
        "the reader expects UTF-8 text, lines ending in LF or CR LF",
    ),
    "UTF-16 without a byte-order mark": (
        replaced(LINES, (DATABASE_FILES[LINES] + LINE_ROW.decode()).encode("utf-16-be")),
        'file "{folder}/lines_processed_all.csv", line 1: the header holds a NUL byte, as UTF-16 text would; '
        "the reader expects UTF-8 text, lines ending in LF or CR LF",
    ),
    # A file that never ends stops at its first line, which can no longer be
    # read (it used to fill the memory and end in std::bad_alloc).
    "lines file that never ends": (
        linked(LINES, "/dev/zero"),
        'file "{folder}/lines_processed_all.csv", line 1: the line reaches the length limit of 1048576 characters',
    ),
    # The folder a first load looks in, missing: say where and what to do.
    "default folder missing": (
        in_empty_directory("databases"),
        'file "databases/lines_processed_all.csv": cannot open file: No such file or directory' + DEFAULT_FOLDER_ADVICE,
    ),
}


@pytest.mark.parametrize(("prepare", "message"), BAD_DATABASES.values(), ids=BAD_DATABASES.keys())
def test_bad_databases_fail_the_load_with_a_readable_message(plumora, loaded_sample_db, tmp_path, monkeypatch,
                                                             capfd, prepare, message):
    # RuntimeError naming file, line and column, the same line on standard
    # error, bytes shown as \xNN; no table changes.
    before = plumora.get_aki_values(), plumora.get_stark_multipliers(), plumora.get_aki_accuracies()
    folder = prepare(tmp_path, monkeypatch)
    plumora.set_database_path(folder)
    expected = message.format(folder=folder, cwd=os.getcwd())
    with pytest.raises(RuntimeError) as raised:
        plumora.load_databases(0)
    assert str(raised.value) == expected
    assert capfd.readouterr() == ("", f"\u274c Error loading databases: {expected}\n")
    assert (plumora.get_aki_values(), plumora.get_stark_multipliers(), plumora.get_aki_accuracies()) == before


def exactly(message):
    """The pattern of exactly `message`."""
    return "^" + re.escape(message) + "$"


# A database path must be UTF-8 text, as get_database_path() hands it back (a
# path of other bytes used to be stored, and reading it back raised
# UnicodeDecodeError). The setter refuses bytes that are not UTF-8; a str that
# UTF-8 cannot encode (lone surrogates, as os.fsdecode makes of such bytes)
# fails the argument conversion before the call, as any argument of the wrong
# kind does.
NOT_UTF8 = 'set_database_path: "db{}" is not valid UTF-8; the database path must be UTF-8 text'
BAD_PATHS = {
    "bytes FE FF": (b"db\xfe\xff", Raises(ValueError, exactly(NOT_UTF8.format("\\xfe\\xff")))),
    "byte FF in a bytearray": (bytearray(b"db\xff"), Raises(ValueError, exactly(NOT_UTF8.format("\\xff")))),
    "overlong NUL": (b"db\xc0\x80", Raises(ValueError, exactly(NOT_UTF8.format("\\xc0\\x80")))),
    "surrogate escape of byte FF": (os.fsdecode(b"db\xff"), Raises(TypeError, "incompatible function arguments")),
}


@pytest.mark.parametrize(("path", "expected"), BAD_PATHS.values(), ids=BAD_PATHS.keys())
def test_database_paths_that_are_not_utf8_are_refused_and_change_nothing(plumora, loaded_sample_db, capfd, path,
                                                                          expected):
    run_case(lambda: plumora.set_database_path(path), expected)
    assert plumora.get_database_path() == str(loaded_sample_db)
    # Still loaded: a load does nothing, not even at verbosity 1.
    plumora.load_databases(1)
    assert capfd.readouterr() == ("", "")


# Per-line overrides and settings ---------------------------------------------


@pytest.mark.parametrize("setter", ["set_aki_multipliers", "set_stark_multipliers"])
@pytest.mark.parametrize("size", [0, 1, "n+1", 10**5])
def test_factor_lists_of_bad_size_change_nothing(plumora, loaded_sample_db, setter, size):
    before = plumora.get_aki_values(), plumora.get_stark_multipliers()
    n = len(before[0]["Ca II"])
    size = n + 1 if size == "n+1" else size
    with pytest.raises(RuntimeError, match=re.escape(f"expected {n} factors for 'Ca II', got {size}")):
        getattr(plumora, setter)({"Ca II": [2.0] * size})
    assert (plumora.get_aki_values(), plumora.get_stark_multipliers()) == before


@pytest.mark.parametrize("factor", [NAN, INF, 0.0, -1.0])
@pytest.mark.parametrize("setter", ["set_aki_multipliers", "set_stark_multipliers"])
def test_degenerate_factors_reach_the_spectrum_without_a_crash(plumora, loaded_sample_db, setter, factor):
    factors = {ion: [factor] * len(values) for ion, values in plumora.get_aki_values().items()}
    getattr(plumora, setter)(factors)
    Result(WL.size).check(plumora.GenericSpectrometer(0.05, 0.01).calculate_spectrum(WL, lte(plumora)))


# The words of a refused accuracy setting.
ACCURACY_RULE = "the accuracy setting must be at least 0 (0: no cut-off), got {}; set it with set_accuracy()"

SETTINGS_CASES = [
    # A threshold that no peak reaches draws no line.
    ("set_accuracy", INF, Result(WL.size, "zero")),
    # No cut-off draws every line, with its whole profile.
    ("set_accuracy", 0.0, Result(WL.size, "finite")),
    # A NaN or negative accuracy has no meaning (it drew no line, or every
    # line with its whole profile, as if it were 0).
    ("set_accuracy", NAN, Raises(ValueError, re.escape(ACCURACY_RULE.format("nan")))),
    ("set_accuracy", -INF, Raises(ValueError, re.escape(ACCURACY_RULE.format("-inf")))),
    ("set_accuracy", -1.0, Raises(ValueError, re.escape(ACCURACY_RULE.format("-1")))),
    # Infinitely many samples per width: a fine step of 0.
    ("set_fine_samples_per_fwhm", INF, Raises(ValueError, "zero step")),
    ("set_fine_samples_per_fwhm", 1e300, Raises(ValueError, "zero step")),
    # A fine grid of about 2e15 points: refused before it is allocated.
    ("set_fine_samples_per_fwhm", 1e12, Raises(MemoryError, r"build_fine_wavelength_grid: a fine grid of "
                                                            r"2246354815574178 points at a step of 4.45\d*e-15 nm "
                                                            r"is too large to allocate .* the narrowest line FWHM")),
    # No samples per width: an infinite fine step, so the input step.
    ("set_fine_samples_per_fwhm", 0.0, Result(WL.size, "finite")),
    # A negative or NaN fine step: a fine grid that would not ascend.
    ("set_fine_samples_per_fwhm", -1.0, Raises(ValueError, "set a positive, finite number of samples per FWHM")),
    ("set_fine_samples_per_fwhm", NAN, Raises(ValueError, "set a positive, finite number of samples per FWHM")),
]


@pytest.mark.parametrize(("setter", "value", "expected"), SETTINGS_CASES)
def test_degenerate_settings(plumora, loaded_sample_db, setter, value, expected):
    getattr(plumora, setter)(value)
    spectrometer = plumora.GenericSpectrometer(0.05, 0.01)
    run_case(lambda: spectrometer.calculate_spectrum(WL, lte(plumora)), expected)


# Strings echoed into messages ------------------------------------------------

# Control characters show as \xNN (a NUL used to end the message early) and
# long strings are cut around their full length (a 10 MB key used to give a
# 10 MB message), whichever message echoes them.
HUGE_SYMBOL = "Xx" * 5_000_000
# The stage above 2^31: 2,147,483,649 in Roman numerals is 2,147,483 "M" for
# the thousands, then DCXLIX for 649.
HUGE_ION = "Ca " + "M" * 2_147_483 + "DCXLIX"
LTE_NAMES = "Valid names are 'temperature', 'electron_density', 'length', or any element symbol present in element_ratio."

ECHOED_STRINGS = {
    "NUL in an ion name": (
        lambda p: p.calculate_partition_function("Ca I\x00", 1e4),
        Raises(IndexError, exactly("unordered_map::at: no ionization energy for 'Ca I\\x00' in the loaded database")),
    ),
    "NUL in an element symbol": (
        lambda p: lte(p, {"Ca\x00": 1.0}).calculate_irradiance(WL),
        Raises(IndexError, exactly("unordered_map::at: 'Ca\\x00' is not an element symbol (symbols are case-sensitive, "
                                   "e.g. 'Fe')")),
    ),
    "line feed in the symbol of a NaN ratio": (
        lambda p: lte(p, {"Ca\n": NAN}).calculate_irradiance(WL),
        Raises(ValueError, exactly("LTEModel: the element ratio Ca\\x0a must be finite and at least 0, got nan")),
    ),
    "NUL in a parameter name": (
        lambda p: lte(p).set_parameter("length\x00", 1.0),
        Raises(ValueError, exactly("LTEModel::set_parameter: unknown parameter name 'length\\x00'. " + LTE_NAMES)),
    ),
    "escape sequence in a per-layer parameter name": (
        lambda p: p.LTESharedLayers(COMPOSITION, [1e4], [1e17], [0.1]).get_parameter("layer_0_\x1b[2J"),
        Raises(ValueError, exactly("LTESharedLayers::get_parameter: unknown per-layer parameter '\\x1b[2J'")),
    ),
    "NUL in an ion of the multipliers": (
        lambda p: p.set_aki_multipliers({"Ca II\x00": [1.0]}),
        Raises(RuntimeError, exactly("set_aki_multipliers: unknown ion 'Ca II\\x00'")),
    ),
    # str() of a KeyError is the repr() of its text.
    "NUL in a key of the composition": (
        lambda p: lte(p)["Ca\x00"],
        Raises(KeyError, exactly(repr("Element 'Ca\\x00' not found"))),
    ),
    "element symbol of 10 MB": (
        lambda p: lte(p, {HUGE_SYMBOL: 1.0}).calculate_irradiance(WL),
        Raises(IndexError, exactly(f"unordered_map::at: '{cut(HUGE_SYMBOL)}' is not an element symbol (symbols are "
                                   "case-sensitive, e.g. 'Fe')")),
    ),
    "Saha function at stage 2^31": (
        lambda p: p.calculate_saha_function("Ca", 2**31, 1e4),
        Raises(IndexError, exactly(f"unordered_map::at: no ionization energy for '{cut(HUGE_ION)}' in the loaded "
                                   "database")),
    ),
}


@pytest.mark.parametrize(("call", "expected"), ECHOED_STRINGS.values(), ids=ECHOED_STRINGS.keys())
def test_messages_keep_what_they_echo(plumora, loaded_sample_db, call, expected):
    run_case(lambda: call(plumora), expected)


# Plasma models -------------------------------------------------------------

T_RULE = Raises(ValueError, "LTEModel: temperature must be finite and above 0 K")
N_RULE = Raises(ValueError, "LTEModel: electron_density must be finite and above 0 m\\^-3")
L_RULE = Raises(ValueError, "LTEModel: length must be finite and at least 0 m")


def two_layers(p):
    return p.LTELayers([COMPOSITION] * 2, [1e4, 9e3], [1e17, 2e17], [0.1, 0.2])


def two_shared_layers(p):
    return p.LTESharedLayers(COMPOSITION, [1e4, 9e3], [1e17, 2e17], [0.1, 0.2])


def parameters(model):
    return {name: model.get_parameter(name) for name in model.get_parameter_names()}


def set_by_name(make, name):
    """Sets parameter `name` of the model `make` gives to 5, for a name that
    is no parameter: whether the call raises or not, nothing changes."""

    def call(p):
        model = make(p)
        before = parameters(model)
        try:
            model.set_parameter(name, 5.0)
        finally:
            assert parameters(model) == before

    return call


# The diagnostics of an LTEModel, each result as one flat array, and its size
# for COMPOSITION (Ca and Fe, five stage fractions each) on WL.
DIAGNOSTICS = {
    "population fractions": lambda model: np.concatenate(list(model.get_population_fractions().values())),
    "element densities": lambda model: np.array(list(model.calculate_element_fractions().values())),
    "continuum": lambda model: np.concatenate(model.calculate_continuum_emission(WL)),
}
DIAGNOSTIC_SIZES = {"population fractions": 10, "element densities": 2, "continuum": 2 * WL.size}

MODEL_CASES = {
    # Empty or line-free compositions give zeros.
    "empty composition": (lambda p: lte(p, {}).calculate_irradiance(WL), Result(WL.size, "zero")),
    "hydrogen only": (lambda p: lte(p, {"H": 1.0}).calculate_irradiance(WL), Result(WL.size, "zero")),
    "unknown element": (
        lambda p: lte(p, {"Xx": 1.0}).calculate_irradiance(WL),
        Raises(IndexError, re.escape("unordered_map::at: 'Xx' is not an element symbol (symbols are case-sensitive")),
    ),
    "element without database rows": (
        lambda p: lte(p, {"Si": 1.0}).get_lines(WL),
        Raises(IndexError, re.escape("unordered_map::at: no ionization energy for 'Si I' in the loaded database")),
    ),
    "NaN temperature": (lambda p: lte(p, temperature=NAN).calculate_irradiance(WL), T_RULE),
    "infinite temperature": (lambda p: lte(p, temperature=INF).calculate_irradiance(WL), T_RULE),
    "zero temperature": (lambda p: lte(p, temperature=0.0).calculate_irradiance(WL), T_RULE),
    "negative temperature": (lambda p: lte(p, temperature=-5e3).calculate_irradiance(WL), T_RULE),
    "NaN density": (lambda p: lte(p, density=NAN).calculate_irradiance(WL), N_RULE),
    "zero density": (lambda p: lte(p, density=0.0).calculate_irradiance(WL), N_RULE),
    "infinite density": (lambda p: lte(p, density=INF).calculate_irradiance(WL), N_RULE),
    "NaN length": (lambda p: lte(p, length=NAN).calculate_irradiance(WL), L_RULE),
    "infinite length": (lambda p: lte(p, length=INF).calculate_irradiance(WL), L_RULE),
    "zero length": (lambda p: lte(p, length=0.0).calculate_irradiance(WL), Result(WL.size, "zero")),
    "NaN ratio": (lambda p: lte(p, {"Ca": NAN, "Fe": 1.0}).calculate_irradiance(WL), Raises(ValueError, "LTEModel: the element ratio Ca must be finite and at least 0")),
    "infinite ratio": (lambda p: lte(p, {"Ca": INF}).calculate_irradiance(WL), Raises(ValueError, "LTEModel: the element ratio Ca must be finite and at least 0")),
    "negative ratio": (lambda p: lte(p, {"Ca": -1.0, "Fe": 1.0}).calculate_irradiance(WL), Raises(ValueError, "LTEModel: the element ratio Ca must be finite and at least 0")),
    # Grids: empty, single, unsorted, with NaN or infinite points.
    "empty grid": (lambda p: lte(p).calculate_irradiance(np.array([])), Result(0)),
    "one-point grid": (lambda p: lte(p).calculate_irradiance(np.array([393.4])), Result(1)),
    "descending grid": (lambda p: lte(p).calculate_irradiance(WL[::-1]), Raises(ValueError, DESCENDING)),
    "shuffled grid": (
        lambda p: lte(p).calculate_irradiance(np.random.default_rng(7).permutation(WL)),
        Raises(ValueError, r"wavelengths\[\d+\] = .* is not above wavelengths\[\d+\]"),
    ),
    "NaN in grid": (
        lambda p: lte(p).calculate_irradiance(np.r_[WL[:10], NAN, WL[11:]]),
        Raises(ValueError, r"wavelengths\[10\] = nan is not finite; .*drop repeated or non-finite points"),
    ),
    "infinity in grid": (
        lambda p: lte(p).calculate_irradiance(np.r_[WL[:-1], INF]),
        Raises(ValueError, r"wavelengths\[49\] = inf is not finite"),
    ),
    "continuum on bad wavelengths": (
        lambda p: np.concatenate(continuum(p, np.array([NAN, 0.0, -1.0, INF]))),
        Result(8),
    ),
    "empty grid, line list": (lambda p: float(len(lte(p).get_lines(np.array([])))), Number(0.0)),
    "empty grid, minimum width": (lambda p: lte(p).get_minimum_voigt_fwhm(np.array([])), Number(1.7976931348623157e308)),
    "fine grid of no point": (lambda p: lte(p).build_fine_wavelength_grid(np.array([])), Raises(ValueError, "two")),
    "fine grid of one point": (lambda p: lte(p).build_fine_wavelength_grid(np.array([393.4])), Raises(ValueError, "two")),
    "descending fine grid": (lambda p: lte(p).build_fine_wavelength_grid(WL[::-1]), Raises(ValueError, DESCENDING)),
    # Time-resolved models.
    "no integration points": (lambda p: time_integrated(p, points=0).calculate_irradiance(WL), Result(WL.size, "zero")),
    "negative integration points": (
        lambda p: time_integrated(p, points=-3).calculate_irradiance(WL),
        Result(WL.size, "zero"),
    ),
    "zero integration time": (lambda p: time_integrated(p, 0.0).calculate_irradiance(WL), Result(WL.size, "nan")),
    # Each class lists its own names.
    "unknown name of the time-integrated model": (
        lambda p: time_integrated(p).get_parameter("start_temp"),
        Raises(ValueError, exactly(
            "LTETimeIntegrated::get_parameter: unknown parameter name 'start_temp'. Valid names are 'temperature', "
            "'electron_density', 'length', 'start_temperature', 'end_temperature', 'tau_temperature', "
            "'start_electron_density', 'end_electron_density', 'tau_electron_density', 'start_length', 'end_length', "
            "'tau_length', 'integration_time', or any element symbol present in element_ratio.")),
    ),
    "unknown name of the two-time model": (
        lambda p: p.LTETwoTime(COMPOSITION, 12e3, 1e17, 0.1, 8e3, 1e16, 0.1, 0.5).set_parameter("late_temp", 1.0),
        Raises(ValueError, exactly(
            "LTETwoTime::set_parameter: unknown parameter name 'late_temp'. Valid names are 'temperature', "
            "'electron_density', 'length', 'early_temperature', 'early_electron_density', 'early_length', "
            "'late_temperature', 'late_electron_density', 'late_length', 'weight_early', or any element symbol "
            "present in element_ratio.")),
    ),
    "NaN integration time": (
        lambda p: time_integrated(p, NAN).calculate_irradiance(WL),
        Raises(ValueError, "LTETimeIntegrated: integration_time must be finite and at least 0 s"),
    ),
    "zero relaxation time": (lambda p: time_integrated(p, tau=0.0).calculate_irradiance(WL), Result(WL.size, "finite")),
    "NaN early weight": (
        lambda p: p.LTETwoTime(COMPOSITION, 12e3, 1e17, 0.1, 8e3, 1e16, 0.1, NAN).calculate_irradiance(WL),
        Raises(ValueError, "LTETwoTime: weight_early must be finite"),
    ),
    # Layered models.
    "layers of mismatched lengths": (
        lambda p: p.LTELayers([COMPOSITION] * 2, [1e4], [1e17] * 2, [0.1] * 2),
        Raises(ValueError, "All input vectors must have the same size"),
    ),
    "no layers": (lambda p: p.LTELayers([], [], [], []), Raises(ValueError, "Input vectors cannot be empty")),
    "shared layers of mismatched lengths": (
        lambda p: p.LTESharedLayers(COMPOSITION, [1e4, 2e4], [1e17], [0.1, 0.1]),
        Raises(ValueError, "same length"),
    ),
    "no shared layers": (lambda p: p.LTESharedLayers({}, [], [], []), Raises(ValueError, "at least one layer")),
    "layer of empty composition": (
        lambda p: p.LTELayers([{}], [1e4], [1e17], [0.1]).calculate_irradiance(WL),
        Result(WL.size, "zero"),
    ),
    "layers with NaN and infinite values": (
        lambda p: p.LTELayers([COMPOSITION] * 2, [NAN, 1e4], [1e17, INF], [0.1, -1.0]).calculate_irradiance(WL),
        Raises(ValueError, "LTELayers: layer_0_temperature must be finite and above 0 K"),
    ),
    "layer index past the end": (
        lambda p: p.LTELayers([COMPOSITION] * 2, [1e4] * 2, [1e17] * 2, [0.1] * 2)[2],
        Raises(IndexError, "Layer index out of range"),
    ),
    "parameter of a layer past the end": (
        lambda p: p.LTELayers([COMPOSITION], [1e4], [1e17], [0.1]).get_parameter("layer_1_temperature"),
        Raises(IndexError, "Layer index out of range"),
    ),
    "parameter of a layer index beyond 64 bits": (
        lambda p: p.LTELayers([COMPOSITION], [1e4], [1e17], [0.1]).set_parameter("layer_18446744073709551616_length", 1.0),
        Raises((ValueError, IndexError), "layer index|Layer index"),
    ),
    # A layer index is decimal digits only: these used to read as layer 1
    # (layer 0 for "0x1"); now they are unknown names and change nothing.
    **{
        f"layer name {name!r}, {kind}": (set_by_name(make, name), Raises(ValueError, re.escape(words.format(name))))
        for kind, make, words in [
            ("layers", two_layers, "Invalid layer index in parameter name"),
            ("shared layers", two_shared_layers, "LTESharedLayers::set_parameter: unknown parameter '{}'"),
        ]
        for name in ["layer_1e3_temperature", "layer_0x1_length", "layer_+1_length", "layer_ 1_length",
                     "layer_1.9_length", "layer_1abc_length"]
    },
    # Physics functions.
    "partition function at NaN temperature": (lambda p: p.calculate_partition_function("Ca I", NAN), Number("nan")),
    "partition function of an unknown ion": (
        lambda p: p.calculate_partition_function("Xx I", 1e4),
        Raises(IndexError, re.escape("unordered_map::at: 'Xx I' is not an ion name")),
    ),
    "Saha function past the last stage": (
        lambda p: p.calculate_saha_function("Ca", 5, 1e4),
        Raises(IndexError, re.escape("unordered_map::at: no ionization energy for 'Ca VII' in the loaded database")),
    ),
    "Saha function at a huge stage": (
        lambda p: p.calculate_saha_function("Ca", 2**32 - 1, 1e4),
        Raises(IndexError, re.escape("unordered_map::at: no ionization energy for 'Ca ' in the loaded database")),
    ),
    # B falls to 0 towards 0 nm; a subnormal wavelength is 0 m in metres, and
    # its fifth power is 0 at any wavelength below about 1e-56 nm: inf / inf
    # gave NaN.
    "Planck function at zero wavelength": (lambda p: p.blackbody_irradiance(0.0, 1e4), Number(0.0)),
    "Planck function at a subnormal wavelength": (lambda p: p.blackbody_irradiance(5e-324, 1e4), Number(0.0)),
    "Planck function at 1e-60 nm": (lambda p: p.blackbody_irradiance(1e-60, 1e4), Number(0.0)),
    "Planck function at zero temperature": (lambda p: p.blackbody_irradiance(500.0, 0.0), Number(0.0)),
    # States without meaning, checked before anything is computed (the
    # constructors and setters accept them). A length of 0 and the empty
    # composition keep their zero results above.
    "negative length": (lambda p: lte(p, length=-1e-3).calculate_irradiance(WL), L_RULE),
    "every ratio zero": (
        lambda p: lte(p, {"Ca": 0.0, "Fe": 0.0}).calculate_irradiance(WL),
        Raises(ValueError, re.escape("LTEModel: every element ratio is 0: at least one must be above 0")),
    ),
    "one ratio zero": (lambda p: lte(p, {"Ca": 0.0, "Fe": 1.0}).calculate_irradiance(WL), Result(WL.size, "finite")),
    "fine grid of a state without meaning": (lambda p: lte(p, temperature=0.0).build_fine_wavelength_grid(WL), T_RULE),
    "minimum width of a state without meaning": (lambda p: lte(p, density=-1.0).get_minimum_voigt_fwhm(WL), N_RULE),
    "lower-case element symbol": (
        lambda p: lte(p, {"fe": 1.0}).calculate_irradiance(WL),
        Raises(IndexError, re.escape("unordered_map::at: 'fe' is not an element symbol (symbols are case-sensitive, e.g. 'Fe')")),
    ),
    "element without atomic data": (
        lambda p: lte(p, {"Fe": 0.5, "Ca": 0.4, "Cu": 0.1}).calculate_irradiance(WL),
        Raises(IndexError, re.escape("unordered_map::at: no levels for 'Cu I' in the loaded database: every stage Cu I to "
                                     "Cu V of 'Cu' needs levels and an ionization energy (the top one, Cu VI, may lack "
                                     "them); load a database that has them, or leave 'Cu' out of the composition")),
    ),
    # The diagnostics check the state as the spectrum does (they gave NaN,
    # inf or negative numbers); the length enters none of them.
    **{
        f"{name}, {state}": (lambda p, call=call, make=make: call(make(p)), expected)
        for name, call in DIAGNOSTICS.items()
        for state, make, expected in [
            ("zero temperature", lambda p: lte(p, temperature=0.0), T_RULE),
            ("negative temperature", lambda p: lte(p, temperature=-5e3), T_RULE),
            ("NaN temperature", lambda p: lte(p, temperature=NAN), T_RULE),
            ("infinite temperature", lambda p: lte(p, temperature=INF), T_RULE),
            ("zero density", lambda p: lte(p, density=0.0), N_RULE),
            ("negative density", lambda p: lte(p, density=-1.0), N_RULE),
            ("NaN density", lambda p: lte(p, density=NAN), N_RULE),
            ("infinite density", lambda p: lte(p, density=INF), N_RULE),
            ("negative length", lambda p: lte(p, length=-1.0), Result(DIAGNOSTIC_SIZES[name], "finite")),
            ("NaN length", lambda p: lte(p, length=NAN), Result(DIAGNOSTIC_SIZES[name], "finite")),
        ]
    },
    # The ratios enter the element densities and the continuum only.
    **{
        f"{name}, {state}": (lambda p, call=call, ratios=ratios: call(lte(p, ratios)), expected)
        for name, call in DIAGNOSTICS.items()
        for state, ratios, expected in [
            (
                "every ratio zero",
                {"Ca": 0.0, "Fe": 0.0},
                Raises(ValueError, re.escape("LTEModel: every element ratio is 0: at least one must be above 0")),
            ),
            (
                "negative ratio",
                {"Ca": -1.0, "Fe": 1.0},
                Raises(ValueError, "LTEModel: the element ratio Ca must be finite and at least 0, got -1"),
            ),
        ]
        if name != "population fractions"
    },
    "population fractions, every ratio zero": (
        lambda p: DIAGNOSTICS["population fractions"](lte(p, {"Ca": 0.0, "Fe": 0.0})),
        Result(DIAGNOSTIC_SIZES["population fractions"], "finite"),
    ),
    "negative relaxation time": (
        lambda p: time_integrated(p, tau=-1e-6).calculate_irradiance(WL),
        Raises(ValueError, re.escape("LTETimeIntegrated: tau_temperature must be at least 0 s")),
    ),
    "NaN relaxation time": (
        lambda p: time_integrated(p, tau=NAN).calculate_irradiance(WL),
        Raises(ValueError, re.escape("LTETimeIntegrated: tau_temperature must be at least 0 s")),
    ),
    "infinite relaxation time": (lambda p: time_integrated(p, tau=INF).calculate_irradiance(WL), Result(WL.size, "finite")),
    "negative integration time": (
        lambda p: time_integrated(p, -1e-6).calculate_irradiance(WL),
        Raises(ValueError, "LTETimeIntegrated: integration_time must be finite and at least 0 s"),
    ),
    "infinite integration time": (
        lambda p: time_integrated(p, INF).calculate_irradiance(WL),
        Raises(ValueError, "LTETimeIntegrated: integration_time must be finite and at least 0 s"),
    ),
    "end temperature below zero": (
        lambda p: p.LTETimeIntegrated(COMPOSITION, 12e3, -8e3, 1e-6, 1e17, 1e16, 1e-6, 0.1, 0.1, 1e-6, 1e-6)
        .calculate_irradiance(WL),
        Raises(ValueError, "LTETimeIntegrated: end_temperature must be finite and above 0 K"),
    ),
    "late density of zero": (
        lambda p: p.LTETwoTime(COMPOSITION, 12e3, 1e17, 0.1, 8e3, 0.0, 0.1).calculate_irradiance(WL),
        Raises(ValueError, "LTETwoTime: late_electron_density must be finite and above 0 m\\^-3"),
    ),
    "infinite early weight": (
        lambda p: p.LTETwoTime(COMPOSITION, 12e3, 1e17, 0.1, 8e3, 1e16, 0.1, INF).calculate_irradiance(WL),
        Raises(ValueError, "LTETwoTime: weight_early must be finite"),
    ),
    "early weight outside 0 to 1": (
        lambda p: p.LTETwoTime(COMPOSITION, 12e3, 1e17, 0.1, 8e3, 1e16, 0.1, -0.5).calculate_irradiance(WL),
        Result(WL.size, "finite"),
    ),
    "negative length of a later layer": (
        lambda p: p.LTELayers([COMPOSITION] * 2, [1e4] * 2, [1e17] * 2, [0.1, -1.0]).calculate_irradiance(WL),
        Raises(ValueError, "LTELayers: layer_1_length must be finite and at least 0 m"),
    ),
    "every ratio of a later layer zero": (
        lambda p: p.LTELayers([COMPOSITION, {"Ca": 0.0}], [1e4] * 2, [1e17] * 2, [0.1] * 2).calculate_irradiance(WL),
        Raises(ValueError, "LTELayers: every element ratio of layer_1 is 0"),
    ),
    "shared layer of NaN density": (
        lambda p: p.LTESharedLayers(COMPOSITION, [1e4] * 2, [1e17, NAN], [0.1] * 2).calculate_irradiance(WL),
        Raises(ValueError, "LTESharedLayers: layer_1_electron_density must be finite and above 0 m\\^-3"),
    ),
    # Every model refuses a grid out of order, naming the array and the index.
    **{
        f"descending grid, {name}": (lambda p, make=make: make(p).calculate_irradiance(WL[::-1]), Raises(ValueError, DESCENDING))
        for name, make in {
            "layers": lambda p: p.LTELayers([COMPOSITION] * 2, [1e4] * 2, [1e17] * 2, [0.1] * 2),
            "shared layers": lambda p: p.LTESharedLayers(COMPOSITION, [1e4] * 2, [1e17] * 2, [0.1] * 2),
            "time-integrated": time_integrated,
            "two-time": lambda p: p.LTETwoTime(COMPOSITION, 12e3, 1e17, 0.1, 8e3, 1e16, 0.1, 0.5),
        }.items()
    },
    "repeated wavelength": (
        lambda p: lte(p).calculate_irradiance(np.r_[WL[:5], WL[4:]]),
        Raises(ValueError, r"wavelengths\[5\] = 390.81632653061223 is not above wavelengths\[4\] = 390.81632653061223"),
    ),
    "fine grid with NaN": (
        lambda p: lte(p).build_fine_wavelength_grid(np.r_[WL[:-1], NAN]),
        Raises(ValueError, r"build_fine_wavelength_grid: wavelengths\[49\] = nan is not finite"),
    ),
    # Wavelengths at or below 0 nm have no meaning (they gave NaN where they
    # reached Planck's law); a subnormal one above 0 gets its value, 0.
    "negative wavelengths, ascending": (
        lambda p: lte(p).calculate_irradiance(np.linspace(-10.0, 10.0, 20)),
        Raises(ValueError, re.escape("LTEModel.calculate_irradiance: wavelengths[0] = -10 is not above 0 nm; "
                                     "wavelengths must be finite, above 0 nm and strictly ascending")),
    ),
    **{
        f"first wavelength {text}, {name}": (
            lambda p, make=make, first=first: make(p).calculate_irradiance(np.r_[first, WL]),
            Raises(ValueError, re.escape(f"wavelengths[0] = {text} is not above 0 nm")),
        )
        for name, make in MODELS.items()
        for first, text in [(0.0, "0"), (-0.0, "-0")]
    },
    **{
        f"subnormal first wavelength, {name}": (
            lambda p, make=make: make(p).calculate_irradiance(np.r_[5e-324, WL])[0],
            Number(0.0),
        )
        for name, make in MODELS.items()
    },
    # The fine grid and the line list keep reading any ascending range.
    "fine grid from 0 nm": (lambda p: lte(p).build_fine_wavelength_grid(np.r_[0.0, WL])[0], Number(0.0)),
    "line list from -10 nm": (lambda p: float(len(lte(p).get_lines(np.r_[-10.0, WL])) > 0), Number(1.0)),
}


def continuum(p, wavelengths):
    model = lte(p)
    model.include_continuum = True
    return model.calculate_continuum_emission(wavelengths)


@pytest.mark.parametrize(("call", "expected"), MODEL_CASES.values(), ids=MODEL_CASES.keys())
def test_models(plumora, loaded_sample_db, call, expected):
    run_case(lambda: call(plumora), expected)


# Instruments -----------------------------------------------------------------

TINY_FIRST_STEP = np.r_[400.0, 400.0 + 1e-12, np.linspace(400.01, 500.0, 5000)]
TOO_FINE = (r"{}: a fine grid of \d+ points at a step of 1\.0\d*e-12 nm is too large to allocate .*"
            r"the step is the first input step, wavelengths\[1\] - wavelengths\[0\]")
ARYELLE_TOO_FINE = (r"Aryelle.calculate_spectrum: an Aryelle grid of 1130466\d{5} points at a step of 1\.0\d*e-12 nm is "
                    r"too large to allocate \(128 bytes a point\); the step is the first input step, wavelengths\[1\] - "
                    r"wavelengths\[0\], continued out to 4 sigma = 0.1156672 nm below wavelengths\[0\] = 400 nm")

INSTRUMENTS = {
    "generic": lambda p: p.GenericSpectrometer(0.05, 0.01),
    "sloping": lambda p: p.SlopingSpectrometer(1e-4, 0.05),
    "aryelle": lambda p: p.Aryelle(),
    "chemcam": lambda p: p.ChemCam(),
}

# Odd wavelength lists and what every instrument makes of them: lists that
# are not finite and strictly ascending are refused, naming the first
# offending index; ascending ones give a result of their length.
ODD_WAVELENGTHS = {
    "descending": (WL[::-1].copy(), Raises(ValueError, DESCENDING)),
    "shuffled": (
        np.random.default_rng(3).permutation(WL),
        Raises(ValueError, r"wavelengths\[\d+\] = .* is not above wavelengths\[\d+\]"),
    ),
    "NaN inside": (np.r_[WL[:10], NAN, WL[11:]], Raises(ValueError, r"wavelengths\[10\] = nan is not finite")),
    "infinite last": (np.r_[WL[:-1], INF], Raises(ValueError, r"wavelengths\[49\] = inf is not finite")),
    "negative": (
        np.linspace(-10.0, 10.0, 20),
        Raises(ValueError, re.escape("wavelengths[0] = -10 is not above 0 nm; wavelengths must be finite, above 0 nm "
                                     "and strictly ascending: drop the points at or below 0 nm")),
    ),
    # Every value used to be NaN; a subnormal first wavelength as well.
    "first at 0 nm": (np.r_[0.0, WL], Raises(ValueError, re.escape("wavelengths[0] = 0 is not above 0 nm"))),
    "first at -0 nm": (np.r_[-0.0, WL], Raises(ValueError, re.escape("wavelengths[0] = -0 is not above 0 nm"))),
    "subnormal first": (np.r_[5e-324, WL], Result(WL.size + 1, "finite")),
    "one per ChemCam row": (np.array([300.0, 395.0, 500.0]), Result(3)),
}


@pytest.mark.parametrize(("wavelengths", "expected"), ODD_WAVELENGTHS.values(), ids=ODD_WAVELENGTHS.keys())
@pytest.mark.parametrize("instrument", INSTRUMENTS.values(), ids=INSTRUMENTS.keys())
def test_instruments_on_odd_wavelengths(plumora, loaded_sample_db, instrument, wavelengths, expected):
    run_case(lambda: instrument(plumora).calculate_spectrum(wavelengths, lte(plumora)), expected)


def spectrum(p, instrument, wavelengths):
    return instrument.calculate_spectrum(np.asarray(wavelengths, dtype=float), lte(p))


INSTRUMENT_CASES = {
    # Fewer than two wavelengths.
    "generic, none": (lambda p: spectrum(p, p.GenericSpectrometer(0.05, 0.01), []), Raises(ValueError, "at least two")),
    "generic, one": (lambda p: spectrum(p, p.GenericSpectrometer(0.05, 0.01), [395]), Raises(ValueError, "at least two")),
    "sloping, none": (lambda p: spectrum(p, p.SlopingSpectrometer(1e-4, 0.05), []), Raises(ValueError, "at least two")),
    "sloping, one": (lambda p: spectrum(p, p.SlopingSpectrometer(1e-4, 0.05), [395]), Raises(ValueError, "at least two")),
    "aryelle, none": (lambda p: spectrum(p, p.Aryelle(), []), Raises(ValueError, "at least two wavelengths are needed, got 0")),
    "aryelle, one": (lambda p: spectrum(p, p.Aryelle(), [395]), Raises(ValueError, "at least two wavelengths are needed, got 1")),
    "chemcam, none": (lambda p: spectrum(p, p.ChemCam(), []), Result(0)),
    "chemcam, one": (lambda p: spectrum(p, p.ChemCam(), [395]), Result(1, "finite")),
    "chemcam, only gaps": (lambda p: spectrum(p, p.ChemCam(), [350, 360, 370]), Result(3, "zero")),
    # Equal first wavelengths: not strictly ascending.
    "generic, equal wavelengths": (
        lambda p: spectrum(p, p.GenericSpectrometer(0.05, 0.01), [395, 395]),
        Raises(ValueError, r"wavelengths\[1\] = 395 is not above wavelengths\[0\] = 395"),
    ),
    "sloping, equal wavelengths": (
        lambda p: spectrum(p, p.SlopingSpectrometer(1e-4, 0.05), [395, 395]),
        Raises(ValueError, r"wavelengths\[1\] = 395 is not above wavelengths\[0\] = 395"),
    ),
    # Widths.
    "generic, zero widths": (lambda p: spectrum(p, p.GenericSpectrometer(0.0, 0.0), WL), Result(WL.size, "finite")),
    "generic, negative sigma": (lambda p: spectrum(p, p.GenericSpectrometer(-0.05, 0.0), WL), Raises(ValueError, WIDTHS.format("sigma = -0.05"))),
    "generic, NaN sigma": (lambda p: spectrum(p, p.GenericSpectrometer(NAN, 0.0), WL), Raises(ValueError, WIDTHS.format("sigma = nan"))),
    "generic, NaN gamma": (lambda p: spectrum(p, p.GenericSpectrometer(0.05, NAN), WL), Raises(ValueError, WIDTHS.format("gamma = nan"))),
    "generic, infinite sigma": (lambda p: spectrum(p, p.GenericSpectrometer(INF, 0.0), WL), Raises(ValueError, WIDTHS.format("sigma = inf"))),
    "generic, infinite gamma": (lambda p: spectrum(p, p.GenericSpectrometer(0.05, INF), WL), Raises(ValueError, WIDTHS.format("gamma = inf"))),
    "generic, tiny sigma": (lambda p: spectrum(p, p.GenericSpectrometer(1e-300, 0.0), WL), Result(WL.size, "finite")),
    "sloping, zero slope": (
        lambda p: spectrum(p, p.SlopingSpectrometer(0.0, 0.05), WL),
        Raises(ValueError, "fwhm_slope must not be 0"),
    ),
    "sloping, NaN slope": (lambda p: spectrum(p, p.SlopingSpectrometer(NAN, 0.05), WL), Raises(ValueError, "fwhm_slope = nan and fwhm_intercept = 0.05 nm must be finite")),
    "sloping, infinite slope": (lambda p: spectrum(p, p.SlopingSpectrometer(INF, 0.05), WL), Raises(ValueError, "fwhm_slope = inf and fwhm_intercept = 0.05 nm must be finite")),
    "sloping, non-positive width": (
        lambda p: spectrum(p, p.SlopingSpectrometer(1e-4, -1.0), WL),
        Raises(ValueError, "is -0.961 nm at w = 390 nm; it must be positive and finite over the wavelengths"),
    ),
    "chemcam, NaN scale": (lambda p: spectrum(p, chemcam_scaled(p, NAN), WL), Result(WL.size)),
    "chemcam, infinite scale": (lambda p: spectrum(p, chemcam_scaled(p, INF), WL), Result(WL.size)),
    # Widths at their limits, and widths that are refused.
    "generic, Lorentzian": (lambda p: spectrum(p, p.GenericSpectrometer(0.0, 0.01), WL), Result(WL.size, "finite")),
    "generic, tiny sigma beside gamma": (
        lambda p: spectrum(p, p.GenericSpectrometer(1e-300, 0.01), WL),
        Result(WL.size, "finite"),
    ),
    "generic, negative gamma": (lambda p: spectrum(p, p.GenericSpectrometer(0.05, -0.01), WL), Raises(ValueError, WIDTHS.format("gamma = -0.01"))),
    "sloping, width negative at the last wavelength": (
        lambda p: spectrum(p, p.SlopingSpectrometer(-1e-3, 0.395), WL),
        Raises(ValueError, "is -0.005 nm at w = 400 nm; it must be positive"),
    ),
    "sloping, NaN intercept": (lambda p: spectrum(p, p.SlopingSpectrometer(1e-4, NAN), WL), Raises(ValueError, "fwhm_intercept = nan nm must be finite")),
    # A width of 1e300 nm would reach across some 1e304 points of the sloping
    # grid beyond each end: refused before anything is allocated. A
    # temperature of 1e300 K overflows inside the line kernel: NaN, not zeros.
    "sloping, overflowing width": (
        lambda p: spectrum(p, p.SlopingSpectrometer(1e300, 0.05), WL400),
        Raises(MemoryError, "grid points on each side"),
    ),
    **{
        f"{name}, NaN radiance": (
            lambda p, make=make: make(p).calculate_spectrum(WL400, lte(p, temperature=1e300)),
            Result(WL400.size, "nan"),
        )
        for name, make in INSTRUMENTS.items()
    },
    # A first step of 1e-12 nm before an even grid: a fine grid of some 1e14
    # points, or an Aryelle margin of 1e11, refused before anything is
    # allocated with what set the step; the sloping grid follows the ends only.
    **{
        f"{name}, first step of 1e-12 nm": (
            lambda p, make=make: spectrum(p, make(p), TINY_FIRST_STEP),
            expected,
        )
        for name, make, expected in [
            ("generic", INSTRUMENTS["generic"], Raises(MemoryError, TOO_FINE.format("build_fine_wavelength_grid"))),
            ("chemcam", INSTRUMENTS["chemcam"], Raises(MemoryError, TOO_FINE.format("build_fine_wavelength_grid"))),
            ("aryelle", INSTRUMENTS["aryelle"], Raises(MemoryError, ARYELLE_TOO_FINE)),
            ("sloping", INSTRUMENTS["sloping"], Result(TINY_FIRST_STEP.size, "finite")),
        ]
    },
    # Counts beyond 64 bits are refused, not wrapped: an Aryelle margin of
    # 1.3e23 points (4 sigma = 0.0133 nm in steps of 1e-25 nm), a fine grid of
    # 1.8e305 points from just above 0 nm (which used to wrap to 2 points).
    "aryelle, a margin beyond 64 bits": (
        lambda p: spectrum(p, p.Aryelle(), [1e-10, 1e-10 + 1e-25]),
        Raises(MemoryError, r"an Aryelle grid of 1\.28\d*e\+23 points at a step of \d\.\d*e-2[56] nm is too large to allocate "
                            r".*the last input step, wavelengths\[n - 1\] - wavelengths\[n - 2\]"),
    ),
    "fine grid beyond 64 bits": (
        lambda p: p.set_fine_samples_per_fwhm(1e300) or lte(p).build_fine_wavelength_grid(np.r_[1e-300, WL]),
        Raises(MemoryError, r"build_fine_wavelength_grid: a fine grid of \d\.\d*e\+30\d points at a step of .* "
                            r"the narrowest line FWHM over get_fine_samples_per_fwhm\(\) = 1\.0*1?e\+300"),
    ),
    # Lower margins stop at their last point above 0 nm: a broad instrument
    # used to put a point on 0 nm (all NaN), a fine first step near 0 nm used
    # to need an Aryelle margin of 1.3e10 points.
    "generic, a Lorentzian reaching below 0 nm": (
        lambda p: spectrum(p, p.GenericSpectrometer(0.0, 1.5), 421.0 + 2.0**-11 * np.arange(2049)),
        Result(2049, "finite"),
    ),
    "sloping, a width reaching below 0 nm": (
        lambda p: spectrum(p, p.SlopingSpectrometer(1e-4, 120.0), np.linspace(1.0, 400.0, 50)),
        Result(50, "finite"),
    ),
    "aryelle, a fine first step near 0 nm": (
        lambda p: spectrum(p, p.Aryelle(), [1e-12, 2e-12, 1.0]),
        Result(3, "finite"),
    ),
    # A first wavelength within rounding of 0 on the sloping grid's scale.
    "sloping, a subnormal first wavelength": (
        lambda p: spectrum(p, p.SlopingSpectrometer(1e-4, 0.05), np.r_[5e-324, WL]),
        Result(WL.size + 1, "finite"),
    ),
}


def chemcam_scaled(p, scale):
    chemcam = p.ChemCam()
    chemcam.scale_vio = scale
    return chemcam


@pytest.mark.parametrize(("call", "expected"), INSTRUMENT_CASES.values(), ids=INSTRUMENT_CASES.keys())
def test_instruments(plumora, loaded_sample_db, call, expected):
    run_case(lambda: call(plumora), expected)


# Grids that a 6 GB address space cannot hold, as (call, the refusal's start).
# Each once ran for seconds under such a limit and ended in a bare
# "std::bad_alloc" (the Aryelle and sloping ones after 17-21 s and 3.5-4.4
# GB): a fine grid of 1e8 points after a first step of 1e-6 nm (12.8 GB with
# the buffers of an evaluation), an Aryelle margin of 1.9e8 points after one
# of 6e-10 nm, a sloping grid of 5.1e7 points at steps of 1e-8 nm.
BEYOND_THE_LIMIT = {
    "fine grid": (
        "p.GenericSpectrometer(0.03, 0.005).calculate_spectrum(np.r_[400.0, 400.000001, np.linspace(400.01, 500.0, 5000)], model)",
        r"build_fine_wavelength_grid: a fine grid of 100000002 points at a step of 9\.99999997\d*e-07 nm "
        r"is too large to allocate \(128 bytes a point\); the step is the first input step",
    ),
    "Aryelle grid": (
        "p.Aryelle().calculate_spectrum(np.r_[400.0, 400.0 + 6e-10, np.linspace(400.01, 500.0, 5000)], model)",
        r"Aryelle.calculate_spectrum: an Aryelle grid of 1927\d{5} points at a step of 5\.99\d*e-10 nm is too large "
        r"to allocate \(128 bytes a point\); the step is the first input step, wavelengths\[1\] - wavelengths\[0\], "
        r"continued out to 4 sigma = 0.1156672 nm below wavelengths\[0\] = 400 nm \(1927\d{5} points\): sample the "
        r"spectrum evenly or drop its first point",
    ),
    "Aryelle grid, flat road": (
        "p.compute_loss(p.Experiment(p.L2Loss, model, p.Aryelle(), p.Spectrum(400.0 + 6e-10 * np.arange(3), np.ones(3))))",
        r"build_const_data: an Aryelle grid of 3855\d{5} points at a step of 5\.99\d*e-10 nm is too large to allocate",
    ),
    "sloping grid": (
        "p.SlopingSpectrometer(1.5e-4, 0.01).calculate_spectrum(400.0 + 1e-8 * np.arange(1000), model)",
        r"SlopingSpectrometer.calculate_spectrum: a sloping grid of 510\d{5} points at a step of 3\.36\d*e-07 sigma is "
        r"too large to allocate \(128 bytes a point\); the step is the requested wavelengths' step in the logarithmic "
        r"coordinate u = ln\(sigma\(w\)\) / sigma'\(w\), in units of the instrument's sigma: "
        r"du = \(u\(last\) - u\(first\)\) / \(n - 1\), .* sigma in 999 steps; the kernel reaches 8.58 sigma, "
        r"255\d{5} grid points on each side",
    ),
    "sloping grid, flat road": (
        "p.get_jacobian(p.Experiment(p.L2Loss, model, p.SlopingSpectrometer(1.5e-4, 0.01), "
        "p.Spectrum(400.0 + 1e-8 * np.arange(1000), np.ones(1000))))",
        r"build_const_data: a sloping grid of 510\d{5} points at a step of 3\.36\d*e-07 sigma",
    ),
}


@pytest.mark.skipif("libasan" in os.environ.get("LD_PRELOAD", ""),
                    reason="AddressSanitizer reserves its shadow memory beyond any address-space limit")
@pytest.mark.parametrize(("call", "refusal"), BEYOND_THE_LIMIT.values(), ids=BEYOND_THE_LIMIT.keys())
def test_a_grid_beyond_the_memory_limit_is_refused_before_it_is_allocated(call, refusal):
    # In a process of its own, since the limit stays.
    script = f"""
import resource, numpy as np, _plumora as p
resource.setrlimit(resource.RLIMIT_AS, (6 << 30, 6 << 30))
p.set_database_path({str(SAMPLE_DB)!r}); p.load_databases(0)
model = p.LTEModel({{"Ca": 1.0}}, 1e4, 1e23, 1e-3)
try:
    {call}
except MemoryError as error:
    print(error)
"""
    env = {**os.environ, "OPENBLAS_NUM_THREADS": "1"}
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, env=env, check=True).stdout
    assert re.match(refusal, out), out


# Fitting ---------------------------------------------------------------------


def experiment(p, wavelengths=WL, irradiance=None, *, loss=None, norm=None, instrument=None, model=None,
               weights=None, cut=None):
    """An experiment whose measured spectrum is the simulation itself unless
    `irradiance` is given; `cut` shortens one field of the spectrum by three."""
    wavelengths = np.asarray(wavelengths, dtype=float)
    model = lte(p) if model is None else model
    instrument = p.GenericSpectrometer(0.05, 0.01) if instrument is None else instrument
    if irradiance is None:
        irradiance = instrument.calculate_spectrum(wavelengths, model)
    measured = p.Spectrum(wavelengths, np.asarray(irradiance, dtype=float))
    if cut is not None:
        setattr(measured, cut, getattr(measured, cut)[:-3])
    made = p.Experiment(loss or p.L2Loss, model, instrument, measured, norm or p.MaxNorm)
    if weights is not None:
        made.loss_weights = weights
    return made


def zeros(n):
    return np.zeros(n)


def faint_experiment(p, temperature, norm="AnalyticNorm", *, density=None, measured_state=(9000.0, 1.5e23, 1.2e-3),
                     wavelengths=WL400):
    """An experiment of a Ca-Fe plasma at `temperature` (and `density`, by
    default the measured one's) against the spectrum of the same plasma at
    `measured_state`, (T, n_e, L), through GenericSpectrometer(0.03, 0.005)
    (at 9,000 K about 2e14 at its peak)."""
    composition = {"Ca": 0.6, "Fe": 0.4}
    measured_temperature, measured_density, length = measured_state
    instrument = p.GenericSpectrometer(0.03, 0.005)
    measured = instrument.calculate_spectrum(
        wavelengths, p.LTEModel(composition, measured_temperature, measured_density, length)
    )
    model = p.LTEModel(composition, temperature, measured_density if density is None else density, length)
    return p.Experiment(p.L2Loss, model, instrument, p.Spectrum(wavelengths, measured), getattr(p, norm))


# Cases as (experiment, outcome of loss, outcome of compute_loss).
EXPERIMENT_CASES = {
    "empty spectrum": (
        lambda p: experiment(p, [], []),
        Raises(ValueError, "empty"),
        Raises(ValueError, "at least two"),
    ),
    "one wavelength": (
        lambda p: experiment(p, [395.0], [1.0]),
        Raises(ValueError, "at least two"),
        Raises(ValueError, "at least two"),
    ),
    # Aryelle has no interval to sum over: it used to give 0 at the peak of
    # Ca II H, and the loss that of an all-zero simulation.
    "one wavelength, Aryelle": (
        lambda p: experiment(p, [396.85], [1.0], instrument=p.Aryelle()),
        Raises(ValueError, re.escape("Aryelle.calculate_spectrum: at least two wavelengths are needed, got 1")),
        Raises(ValueError, "at least two"),
    ),
    "irradiance shorter than wavelengths": (
        lambda p: experiment(p, cut="irradiance"),
        Raises(ValueError, "50 wavelengths but .*47 irradiance values"),
        Raises(ValueError, "50 wavelengths but .*47 irradiance values"),
    ),
    "weights shorter than the spectrum": (
        lambda p: experiment(p, loss=p.WeightedL2Loss, weights=np.ones(3)),
        Raises(ValueError, "3 weights"),
        Raises(RuntimeError, re.escape("loss_weights length (3) must match true_spectrum length (50)")),
    ),
    "NaN weights": (
        lambda p: experiment(p, loss=p.WeightedL2Loss, weights=np.full(WL.size, NAN)),
        Raises(ValueError, WEIGHTS.format(r"0\] = nan is not finite")),
        Raises(ValueError, WEIGHTS.format(r"0\] = nan is not finite")),
    ),
    "NaN measured value": (lambda p: experiment(p, irradiance=np.r_[zeros(49), NAN]), Number("nan"), Number("nan")),
    "infinite measured value": (lambda p: experiment(p, irradiance=np.r_[zeros(49), INF]), Number("nan"), Number("nan")),
    # Unsorted measured wavelengths: refused, naming the array and the index.
    "descending wavelengths": (
        lambda p: experiment(p, WL[::-1], np.ones(WL.size)),
        Raises(ValueError, MEASURED_DESCENDING),
        Raises(ValueError, MEASURED_DESCENDING),
    ),
    "shuffled wavelengths": (
        lambda p: experiment(p, np.random.default_rng(5).permutation(WL), np.ones(WL.size)),
        Raises(ValueError, MEASURED_SHUFFLED),
        Raises(ValueError, MEASURED_SHUFFLED),
    ),
    # Two echelle orders exported one after the other: where they overlap the
    # wavelengths step back, and sorting would interleave the orders.
    "overlapping orders": (
        lambda p: experiment(p, np.r_[WL[:30], WL[25:]], np.ones(55)),
        Raises(ValueError, MEASURED_OVERLAP),
        Raises(ValueError, MEASURED_OVERLAP),
    ),
    "shuffled wavelengths, sloping": (
        lambda p: experiment(
            p, np.random.default_rng(5).permutation(WL), np.ones(WL.size), instrument=p.SlopingSpectrometer(1e-4, 0.05)
        ),
        Raises(ValueError, MEASURED_SHUFFLED),
        Raises(ValueError, MEASURED_SHUFFLED),
    ),
    "shuffled wavelengths, Aryelle": (
        lambda p: experiment(p, np.random.default_rng(5).permutation(WL), np.ones(WL.size), instrument=p.Aryelle()),
        Raises(ValueError, MEASURED_SHUFFLED),
        Raises(ValueError, MEASURED_SHUFFLED),
    ),
    "shuffled wavelengths, ChemCam": (
        lambda p: experiment(
            p, np.random.default_rng(5).permutation(np.linspace(230, 900, 60)), np.ones(60), instrument=p.ChemCam()
        ),
        Raises(ValueError, MEASURED_SHUFFLED),
        Raises(ValueError, MEASURED_SHUFFLED),
    ),
    "zero slope": (
        lambda p: experiment(p, irradiance=np.ones(WL.size), instrument=p.SlopingSpectrometer(0.0, 0.05)),
        Raises(ValueError, "fwhm_slope must not be 0"),
        Raises(ValueError, "fwhm_slope must not be 0"),
    ),
    "unknown element": (
        lambda p: experiment(p, irradiance=np.ones(WL.size), model=lte(p, {"Xx": 1.0})),
        Raises(IndexError, re.escape("unordered_map::at: 'Xx' is not an element symbol")),
        Raises(IndexError, re.escape("unordered_map::at: 'Xx' is not an element symbol")),
    ),
    "later layer without an element of layer 0": (
        lambda p: experiment(
            p, irradiance=np.ones(WL.size), model=p.LTELayers([COMPOSITION, {"Ca": 1.0}], [1e4] * 2, [1e17] * 2, [0.1] * 2)
        ),
        Number("finite"),
        Raises(IndexError, re.escape("map::at: layer 1 of the LTELayers has no ratio for 'Fe', which layer 0 holds: "
                                     "the flat pipeline gives every layer layer 0's elements; add 'Fe' to that layer")),
    ),
    "ChemCam, all in gaps": (
        lambda p: experiment(p, [350.0, 360.0], [1.0, 1.0], instrument=p.ChemCam()),
        Number(2.0),
        Number(2.0),
    ),
    # Each row's lone wavelength receives the wings of the lines beyond it.
    "ChemCam, one wavelength per row": (
        lambda p: experiment(p, [300.0, 395.0, 500.0], [1.0, 1.0, 1.0], instrument=p.ChemCam()),
        Number("finite"),
        Number("finite"),
    ),
    "no integration points": (
        lambda p: experiment(p, irradiance=np.ones(WL.size), model=time_integrated(p, points=0)),
        Number(50.0),
        Number(50.0),
    ),
    # Plasmas without meaning and elements without atomic data: both roads and
    # every derivative refuse them before computing anything.
    "zero temperature": (
        lambda p: experiment(p, irradiance=np.ones(WL.size), model=lte(p, temperature=0.0)),
        T_RULE,
        T_RULE,
    ),
    "element without atomic data": (
        lambda p: experiment(p, irradiance=np.ones(WL.size), model=lte(p, {"Fe": 0.5, "Ca": 0.4, "Cu": 0.1})),
        Raises(IndexError, re.escape("unordered_map::at: no levels for 'Cu I' in the loaded database")),
        Raises(IndexError, re.escape("unordered_map::at: no levels for 'Cu I' in the loaded database")),
    ),
    "element without atomic data, sloping": (
        lambda p: experiment(p, irradiance=np.ones(WL.size), model=lte(p, {"Fe": 0.5, "Cu": 0.1}),
                             instrument=p.SlopingSpectrometer(1e-4, 0.05)),
        Raises(IndexError, re.escape("unordered_map::at: no levels for 'Cu I' in the loaded database")),
        Raises(IndexError, re.escape("unordered_map::at: no levels for 'Cu I' in the loaded database")),
    ),
    "negative ratio, Aryelle": (
        lambda p: experiment(p, irradiance=np.ones(WL.size), model=lte(p, {"Ca": -0.5, "Fe": 1.0}), instrument=p.Aryelle()),
        Raises(ValueError, "LTEModel: the element ratio Ca must be finite and at least 0"),
        Raises(ValueError, "LTEModel: the element ratio Ca must be finite and at least 0"),
    ),
    "negative length of a later layer": (
        lambda p: experiment(
            p, irradiance=np.ones(WL.size), model=p.LTELayers([COMPOSITION] * 2, [1e4] * 2, [1e17] * 2, [0.1, -1.0])
        ),
        Raises(ValueError, "LTELayers: layer_1_length must be finite and at least 0 m"),
        Raises(ValueError, "LTELayers: layer_1_length must be finite and at least 0 m"),
    ),
    "NaN early weight": (
        lambda p: experiment(p, irradiance=np.ones(WL.size),
                             model=p.LTETwoTime(COMPOSITION, 12e3, 1e17, 0.1, 8e3, 1e16, 0.1, NAN)),
        Raises(ValueError, "LTETwoTime: weight_early must be finite"),
        Raises(ValueError, "LTETwoTime: weight_early must be finite"),
    ),
    "negative relaxation time, ChemCam": (
        lambda p: experiment(p, irradiance=np.ones(WL.size), model=time_integrated(p, tau=-1e-6), instrument=p.ChemCam()),
        Raises(ValueError, "LTETimeIntegrated: tau_temperature must be at least 0 s"),
        Raises(ValueError, "LTETimeIntegrated: tau_temperature must be at least 0 s"),
    ),
    # Measured wavelengths that are not finite, and instrument widths.
    "NaN measured wavelength": (
        lambda p: experiment(p, np.r_[WL[:7], NAN, WL[8:]], np.ones(WL.size)),
        Raises(ValueError, r"true_spectrum.wavelengths\[7\] = nan is not finite; .*sort the spectrum by wavelength"),
        Raises(ValueError, r"true_spectrum.wavelengths\[7\] = nan is not finite; .*sort the spectrum by wavelength"),
    ),
    "Lorentzian instrument": (
        lambda p: experiment(p, irradiance=np.ones(WL.size), instrument=p.GenericSpectrometer(0.0, 0.01)),
        Number("finite"),
        Number("finite"),
    ),
    "no instrument broadening": (
        lambda p: experiment(p, irradiance=np.ones(WL.size), instrument=p.GenericSpectrometer(0.0, 0.0)),
        Number("finite"),
        Number("finite"),
    ),
    "negative instrument sigma": (
        lambda p: experiment(p, irradiance=np.ones(WL.size), instrument=p.GenericSpectrometer(-0.05, 0.01)),
        Raises(ValueError, WIDTHS.format("sigma = -0.05")),
        Raises(ValueError, WIDTHS.format("sigma = -0.05")),
    ),
    "sloping width not positive": (
        lambda p: experiment(p, irradiance=np.ones(WL.size), instrument=p.SlopingSpectrometer(1e-4, -1.0)),
        Raises(ValueError, "it must be positive and finite over the wavelengths"),
        Raises(ValueError, "it must be positive and finite over the wavelengths"),
    ),
    "sloping width overflowing": (
        lambda p: experiment(p, WL400, np.ones(WL400.size), instrument=p.SlopingSpectrometer(1e300, 0.05)),
        Raises(MemoryError, "grid points on each side"),
        Raises(MemoryError, "grid points on each side"),
    ),
    "first step of 1e-12 nm": (
        lambda p: experiment(p, TINY_FIRST_STEP, np.ones(TINY_FIRST_STEP.size)),
        Raises(MemoryError, TOO_FINE.format("build_fine_wavelength_grid")),
        Raises(MemoryError, TOO_FINE.format("build_fine_wavelength_grid")),
    ),
    "Aryelle margin beyond 64 bits": (
        lambda p: experiment(p, [1e-10, 1e-10 + 1e-25], [1.0, 1.0], instrument=p.Aryelle()),
        Raises(MemoryError, r"Aryelle.calculate_spectrum: an Aryelle grid of 1\.28\d*e\+23 points"),
        Raises(MemoryError, r"build_const_data: an Aryelle grid of 1\.28\d*e\+23 points"),
    ),
    # Measured wavelengths at or below 0 nm (every value used to be NaN), and
    # a subnormal first one, which has its value.
    **{
        f"first wavelength {text} nm, {name}": (
            lambda p, make=make, first=first: experiment(p, np.r_[first, WL], np.ones(WL.size + 1), instrument=make(p)),
            Raises(ValueError, re.escape(f"loss: true_spectrum.wavelengths[0] = {text} is not above 0 nm; "
                                         "wavelengths must be finite, above 0 nm and strictly ascending")),
            Raises(ValueError, re.escape(f"build_const_data: true_spectrum.wavelengths[0] = {text} is not above 0 nm")),
        )
        for name, make in INSTRUMENTS.items()
        for first, text in [(0.0, "0"), (-1.0, "-1")]
    },
    **{
        f"subnormal first wavelength, {name}": (
            lambda p, make=make: experiment(p, np.r_[5e-324, WL], np.linspace(1.0, 2.0, WL.size + 1), instrument=make(p)),
            Number("finite"),
            Number("finite"),
        )
        for name, make in INSTRUMENTS.items()
    },
    # A NaN simulation or measurement is never scored as a finite loss.
    # A temperature of 1e300 K overflows inside the line kernel: NaN radiance.
    **{
        f"NaN radiance, {name}, {norm}": (
            lambda p, make=make, norm=norm: experiment(
                p, WL400, np.ones(WL400.size), model=lte(p, temperature=1e300), instrument=make(p), norm=getattr(p, norm)
            ),
            Number("nan"),
            Number("nan"),
        )
        for name, make in INSTRUMENTS.items()
        for norm in ["MaxNorm", "AnalyticNorm", "OptimizedScaleNorm"]
    },
    "NaN inside the measured spectrum": (
        lambda p: experiment(p, irradiance=np.r_[np.ones(20), NAN, np.ones(29)]),
        Number("nan"),
        Number("nan"),
    ),
    **{
        f"NaN simulation, {loss}, {norm}": (
            lambda p, loss=loss, norm=norm: experiment(
                p,
                WL400,
                np.linspace(1.0, 2.0, WL400.size),
                loss=getattr(p, loss),
                norm=getattr(p, norm),
                model=lte(p, temperature=1e300),
            ),
            Number("nan"),
            Number("nan"),
        )
        for loss in ["L2Loss", "IntensityWeightedLoss", "L1Loss", "LogL2Loss", "WeightedL2Loss"]
        for norm in ["MaxNorm", "AnalyticNorm", "OptimizedScaleNorm"]
    },
    # WeightedL2Loss weights: negative, not finite or all zero.
    "negative weights": (
        lambda p: experiment(p, loss=p.WeightedL2Loss, weights=np.r_[np.ones(25), -np.ones(25)]),
        Raises(ValueError, WEIGHTS.format(r"25\] = -1 is negative")),
        Raises(ValueError, WEIGHTS.format(r"25\] = -1 is negative")),
    ),
    "infinite weight": (
        lambda p: experiment(p, loss=p.WeightedL2Loss, weights=np.r_[np.ones(3), INF, np.ones(46)]),
        Raises(ValueError, WEIGHTS.format(r"3\] = inf is not finite")),
        Raises(ValueError, WEIGHTS.format(r"3\] = inf is not finite")),
    ),
    "one NaN weight": (
        lambda p: experiment(p, loss=p.WeightedL2Loss, weights=np.r_[np.ones(7), NAN, np.ones(42)]),
        Raises(ValueError, WEIGHTS.format(r"7\] = nan is not finite")),
        Raises(ValueError, WEIGHTS.format(r"7\] = nan is not finite")),
    ),
    "all-zero weights": (
        lambda p: experiment(p, loss=p.WeightedL2Loss, weights=np.zeros(WL.size)),
        Raises(ValueError, "all 50 loss_weights are 0; WeightedL2Loss needs at least one weight above 0"),
        Raises(ValueError, "all 50 loss_weights are 0; WeightedL2Loss needs at least one weight above 0"),
    ),
    "negative weights, other loss": (
        lambda p: experiment(p, loss=p.L2Loss, weights=-np.ones(WL.size)),
        Number("finite"),
        Number("finite"),
    ),
    "negative weights past the spectrum": (
        lambda p: experiment(p, loss=p.WeightedL2Loss, weights=np.r_[np.ones(50), -1.0]),
        Number("finite"),
        Raises(RuntimeError, re.escape("loss_weights length (51) must match true_spectrum length (50)")),
    ),
    # AnalyticNorm of a plasma that emits (almost) nothing, against a normal
    # plasma's spectrum: at 40 K nothing (no scale: NaN; the gradients were
    # exactly 0), at 60 K some 1e-245 (S_yy underflows, a = y / 0: inf; NaN
    # gradients), at 100 K some 1e-141 (the guard 1e-30 sets the scale, the
    # loss is near 1e190; its gradients were NaN).
    **{
        f"AnalyticNorm, a plasma at {temperature:g} K": (
            lambda p, temperature=temperature: faint_experiment(p, temperature),
            expected,
            expected,
        )
        for temperature, expected in [(40.0, Number("nan")), (60.0, Number(INF)), (100.0, Number("finite"))]
    },
}


@pytest.mark.parametrize(("make", "by_object", "by_flat"), EXPERIMENT_CASES.values(), ids=EXPERIMENT_CASES.keys())
@pytest.mark.parametrize("road", ["loss", "compute_loss"])
def test_experiments(plumora, loaded_sample_db, make, by_object, by_flat, road):
    made = make(plumora)
    run_case(lambda: getattr(plumora, road)(made), by_object if road == "loss" else by_flat)


PER_LINE = ["get_aki_gradient", "get_stark_gradient", "spectrum_vjp_aki", "spectrum_vjp_stark"]


def derivatives(p, made):
    """Every derivative entry point on one experiment, the VJPs with a unit adjoint."""
    adjoint = np.ones(len(made.true_spectrum.wavelengths))
    return {
        "get_gradients": p.get_gradients(made),
        "get_jacobian": p.get_jacobian(made),
        "get_aki_gradient": p.get_aki_gradient(made),
        "get_stark_gradient": p.get_stark_gradient(made),
        "spectrum_vjp_aki": p.spectrum_vjp_aki(made, adjoint),
        "spectrum_vjp_stark": p.spectrum_vjp_stark(made, adjoint),
    }


@pytest.mark.parametrize(("make", "by_flat"), [(m, f) for m, _, f in EXPERIMENT_CASES.values()], ids=EXPERIMENT_CASES.keys())
def test_derivative_entry_points(plumora, loaded_sample_db, make, by_flat):
    # Where compute_loss refuses the experiment, every derivative refuses it
    # the same way; otherwise each result has the experiment's shape.
    made = make(plumora)
    if isinstance(by_flat, Raises):
        for name in ["get_gradients", "get_jacobian", *PER_LINE]:
            arguments = (made, np.ones(2)) if name.startswith("spectrum_vjp") else (made,)
            with pytest.raises(by_flat.exception, match=by_flat.pattern):
                getattr(plumora, name)(*arguments)
        return
    results = derivatives(plumora, made)
    n_params = len(results["get_gradients"])
    assert results["get_jacobian"].shape == (len(made.true_spectrum.wavelengths), n_params)
    assert len({results[name].shape for name in PER_LINE}) == 1
    # A NaN or infinite loss has NaN gradients, every one of them, never zeros
    # that look converged; a finite loss has finite gradients.
    gradients = [values(results[name]) for name in ["get_gradients", "get_aki_gradient", "get_stark_gradient"]]
    if by_flat.kind == "nan" or by_flat.kind in (INF, -INF):
        assert all(np.isnan(g).all() for g in gradients)
    elif by_flat.kind != "any":
        assert all(np.isfinite(g).all() for g in gradients)


# The measured spectrum of the faint rows on the real data: 10,000 K, 1e23 m^-3.
MEASURED_ON_REAL_DATA = {"measured_state": (1e4, 1e23, 1e-3), "wavelengths": np.linspace(390.0, 400.0, 201)}


# AnalyticNorm of a plasma far fainter than the measured spectrum, as
# (database fixture, experiment). Cold slabs some 140 orders of magnitude
# below it, dL/dy beyond the double range; then, on the real data, plasmas
# whose dL/dy is finite but near the range's end (about 1e307), which the pass
# after the loss overflowed to NaN gradients of a finite loss: cold slabs near
# 105 K, and 10^4 K or 10^6 K plasmas of almost no electrons (on the test's
# fixed grid the band at 10^4 K lies at 1e-25 to 1e-26 m^-3; on the default
# fine grid at 3e-27 to 1e-27).
FAINT_PLASMAS = {
    **{
        f"{temperature:g} K": ("loaded_sample_db", lambda p, temperature=temperature: faint_experiment(p, temperature))
        for temperature in [95.0, 100.0, 120.0]
    },
    **{
        f"real data, {temperature:g} K": (
            "loaded_real_db",
            lambda p, temperature=temperature: faint_experiment(p, temperature, **MEASURED_ON_REAL_DATA),
        )
        for temperature in [104.9, 105.0, 105.1]
    },
    **{
        f"real data, {temperature:g} K, {density:.2g} m^-3": (
            "loaded_real_db",
            lambda p, temperature=temperature, density=density: faint_experiment(
                p, temperature, density=density, **MEASURED_ON_REAL_DATA
            ),
        )
        for temperature, density in [(1e4, 10**-25.2), (1e4, 10**-25.5), (1e4, 10**-25.9), (1e6, 1e-8)]
    },
}


@pytest.mark.parametrize(("database", "make"), FAINT_PLASMAS.values(), ids=FAINT_PLASMAS.keys())
def test_analytic_norm_of_a_faint_plasma_has_the_gradients_of_its_loss(plumora, request, database, make):
    # The loss (1e138 to 1e207) is finite and smooth. Each gradient against a
    # central difference of compute_loss, both as the logarithmic derivative
    # d ln L / d ln x: the difference of ln L over a step of 1e-3 in ln x
    # (truncation near h^2 / 6 = 1.7e-7 of the value, rounding of the ratio
    # well below it for the smallest, about 1e-5). The derivatives hold the
    # fine grid fixed: so few samples per FWHM make it the measured grid
    # itself, which no parameter moves (the fixture restores the settings).
    # A gradient that is 0 (a saturated slab) must have a difference of 0.
    request.getfixturevalue(database)
    plumora.set_accuracy(1e-14)
    plumora.set_fine_samples_per_fwhm(0.005)
    made = make(plumora)
    gradients = plumora.get_gradients(made)
    model = made.plasma_model
    loss = plumora.compute_loss(made)
    assert 1e100 < loss < 1e300
    step = 1e-3
    for name in model.get_parameter_names():
        x = model.get_parameter(name)
        model.set_parameter(name, x * math.exp(step))
        upper = plumora.compute_loss(made)
        model.set_parameter(name, x * math.exp(-step))
        lower = plumora.compute_loss(made)
        model.set_parameter(name, x)
        numeric = math.log(upper / lower) / (2.0 * step)
        assert gradients[name] * x / loss == pytest.approx(numeric, rel=1e-6, abs=0), name
    temperature = model.get_parameter("temperature")
    if temperature < 200.0:
        # The cold slab is opaque, its radiance Planck's: the loss, near
        # 1 / B(T)^2, has d ln L / d ln T close to -2 hc / (lambda k T) at 395 nm.
        expected = -2.0 * 6.62607015e-34 * 299792458.0 / (395e-9 * 1.380649e-23 * temperature)
        assert gradients["temperature"] * temperature / loss == pytest.approx(expected, rel=0.02)


@pytest.mark.parametrize("name", ["spectrum_vjp_aki", "spectrum_vjp_stark"])
@pytest.mark.parametrize("value", [NAN, INF])
def test_non_finite_adjoints_propagate(plumora, loaded_sample_db, name, value):
    made = experiment(plumora)
    finite = getattr(plumora, name)(made, np.ones(WL.size))
    result = getattr(plumora, name)(made, np.full(WL.size, value))
    assert result.shape == finite.shape and finite.size > 0
    assert not np.isfinite(result).all()


# Every road from an experiment to a number.
EXPERIMENT_ROADS = {
    "loss": lambda p, made: p.loss(made),
    "compute_loss": lambda p, made: p.compute_loss(made),
    "get_gradients": lambda p, made: p.get_gradients(made),
    "get_jacobian": lambda p, made: p.get_jacobian(made),
    "get_aki_gradient": lambda p, made: p.get_aki_gradient(made),
    "get_stark_gradient": lambda p, made: p.get_stark_gradient(made),
    "spectrum_vjp_aki": lambda p, made: p.spectrum_vjp_aki(made, np.ones(WL.size)),
    "spectrum_vjp_stark": lambda p, made: p.spectrum_vjp_stark(made, np.ones(WL.size)),
}

# (field, value, the words of the refusal)
NOT_A_MEMBER = {
    "loss type 99": (
        "loss_type", lambda p: p.LossType(99),
        "loss_type = 99 is no LossType; the members are L2Loss (0), IntensityWeightedLoss (1), L1Loss (2), "
        "LogL2Loss (3) and WeightedL2Loss (4)",
    ),
    "loss type 5": ("loss_type", lambda p: p.LossType(5), "loss_type = 5 is no LossType"),
    "normalisation 7": (
        "normalization_type", lambda p: p.NormalizationType(7),
        "normalization_type = 7 is no NormalizationType; the members are MaxNorm (0), AnalyticNorm (1) and "
        "OptimizedScaleNorm (2)",
    ),
    "normalisation 3": ("normalization_type", lambda p: p.NormalizationType(3), "normalization_type = 3 is no NormalizationType"),
}


@pytest.mark.parametrize("road", EXPERIMENT_ROADS.values(), ids=EXPERIMENT_ROADS.keys())
@pytest.mark.parametrize(("field", "value", "words"), NOT_A_MEMBER.values(), ids=NOT_A_MEMBER.keys())
@pytest.mark.parametrize("given_by", ["constructor", "setter"])
def test_enumeration_values_that_are_no_member_are_refused_on_every_road(plumora, loaded_sample_db, field, value,
                                                                         words, road, given_by):
    # They used to be scored as L2Loss and MaxNorm. The constructor and the
    # setters store any value; every computation refuses it.
    value = value(plumora)
    if given_by == "constructor":
        made = experiment(plumora, **{"loss" if field == "loss_type" else "norm": value})
    else:
        made = experiment(plumora)
        setattr(made, field, value)
    assert int(getattr(made, field)) == int(value)
    with pytest.raises(ValueError, match=re.escape(words)):
        road(plumora, made)


SPECTRUM_CASES = {
    "different lengths": (lambda p: p.Spectrum(WL, WL[:-1]), Raises(RuntimeError, "same size")),
    "two-dimensional": (lambda p: p.Spectrum(WL.reshape(5, 10), WL.reshape(5, 10)), Raises(RuntimeError, "1-dimensional")),
    "scale factor of different lengths": (
        lambda p: p.optimal_scale_factor(np.ones(3), np.ones(4)),
        Raises(ValueError, "3 values but y_ref has 4"),
    ),
    "scale factor of empty vectors": (lambda p: p.optimal_scale_factor(np.array([]), np.array([])), Number(0.0)),
    "scale factor with NaN": (lambda p: p.optimal_scale_factor(np.full(3, NAN), np.ones(3)), Number("nan")),
}


@pytest.mark.parametrize(("call", "expected"), SPECTRUM_CASES.values(), ids=SPECTRUM_CASES.keys())
def test_spectra_and_helpers(plumora, call, expected):
    run_case(lambda: call(plumora), expected)


# Arrays whose buffer is not aligned for double ----------------------------------


def misaligned(values):
    """A read-only copy of `values` whose buffer starts one byte past an
    8-byte boundary."""
    raw = np.frombuffer(b"\x00" + np.ascontiguousarray(values, dtype=float).tobytes(), dtype=float, offset=1)
    assert not raw.flags.aligned
    return raw


def misaligned_strided(values):
    """`values` as every second element of a misaligned buffer."""
    values = np.asarray(values, dtype=float)
    interleaved = np.empty(2 * values.size)
    interleaved[0::2], interleaved[1::2] = values, NAN
    strided = misaligned(interleaved)[0::2]
    assert not strided.flags.aligned and not strided.flags.contiguous
    return strided


LAYOUTS = {"misaligned": misaligned, "misaligned, strided": misaligned_strided}


def spectrum_read_back(p, a):
    made = p.Spectrum(a(WL), a(np.linspace(1.0, 2.0, WL.size)))
    return made.wavelengths, made.irradiance


def spectrum_set(field):
    def call(p, a):
        made = p.Spectrum(WL, WL)
        setattr(made, field, a(np.linspace(3.0, 4.0, WL.size)))
        return made.wavelengths, made.irradiance

    return call


def weighted_experiment(p, a):
    made = experiment(p, irradiance=np.linspace(1.0, 2.0, WL.size), loss=p.WeightedL2Loss)
    made.loss_weights = a(np.linspace(0.5, 1.5, WL.size))
    return made.loss_weights, p.compute_loss(made), p.loss(made)


# Every binding that takes an array, called with the array `a(values)`.
ARRAY_ARGUMENTS = {
    "Spectrum.__init__": spectrum_read_back,
    "Spectrum.wavelengths": spectrum_set("wavelengths"),
    "Spectrum.irradiance": spectrum_set("irradiance"),
    **{
        f"{name}.calculate_spectrum": (lambda make: lambda p, a: make(p).calculate_spectrum(a(WL), lte(p)))(make)
        for name, make in {
            "GenericSpectrometer": INSTRUMENTS["generic"],
            "SlopingSpectrometer": INSTRUMENTS["sloping"],
            "Aryelle": INSTRUMENTS["aryelle"],
            "ChemCam": INSTRUMENTS["chemcam"],
        }.items()
    },
    "PlasmaModel.get_fine_grid_spacing": lambda p, a: lte(p).get_fine_grid_spacing(a(WL)),
    "PlasmaModel.build_fine_wavelength_grid": lambda p, a: lte(p).build_fine_wavelength_grid(a(WL)),
    "PlasmaModel.get_minimum_voigt_fwhm": lambda p, a: lte(p).get_minimum_voigt_fwhm(a(WL)),
    "LTEModel.calculate_continuum_emission": lambda p, a: lte(p).calculate_continuum_emission(a(WL)),
    "LTEModel.get_lines": lambda p, a: lte(p).get_lines(a(WL)),
    "LTEModel.calculate_irradiance": lambda p, a: lte(p).calculate_irradiance(a(WL)),
    "LTELayers.calculate_irradiance": (
        lambda p, a: p.LTELayers([COMPOSITION] * 2, [1e4, 9e3], [1e17] * 2, [0.1] * 2).calculate_irradiance(a(WL))
    ),
    "LTESharedLayers.calculate_irradiance": (
        lambda p, a: p.LTESharedLayers(COMPOSITION, [1e4, 9e3], [1e17] * 2, [0.1] * 2).calculate_irradiance(a(WL))
    ),
    "LTETimeIntegrated.calculate_irradiance": lambda p, a: time_integrated(p).calculate_irradiance(a(WL)),
    "LTETwoTime.calculate_irradiance": (
        lambda p, a: p.LTETwoTime(COMPOSITION, 12e3, 1e17, 0.1, 8e3, 1e16, 0.1).calculate_irradiance(a(WL))
    ),
    "Experiment.loss_weights": weighted_experiment,
    "calculate_irradiance_test": lambda p, a: p.calculate_irradiance_test(lte(p), a(WL)),
    "optimal_scale_factor": lambda p, a: p.optimal_scale_factor(a(np.linspace(1.0, 2.0, 7)), a(np.arange(7.0))),
    "spectrum_vjp_aki": lambda p, a: p.spectrum_vjp_aki(experiment(p), a(np.linspace(-1.0, 1.0, WL.size))),
    "spectrum_vjp_stark": lambda p, a: p.spectrum_vjp_stark(experiment(p), a(np.linspace(-1.0, 1.0, WL.size))),
}


def flatten(result):
    """The numbers of a result (arrays, floats, line tuples, nested) as one list."""
    if isinstance(result, (tuple, list)):
        return [x for item in result for x in flatten(item)]
    if isinstance(result, str):
        return [result]
    return list(np.ravel(np.asarray(result, dtype=float)))


@pytest.mark.parametrize("layout", LAYOUTS.values(), ids=LAYOUTS.keys())
@pytest.mark.parametrize("call", ARRAY_ARGUMENTS.values(), ids=ARRAY_ARGUMENTS.keys())
def test_arrays_not_aligned_for_double_give_what_the_aligned_copy_gives(plumora, loaded_sample_db, call, layout):
    # A buffer at an odd address used to be read through a misaligned double
    # reference (undefined behaviour, reported by the sanitized run).
    expected = flatten(call(plumora, lambda values: np.array(values, dtype=float)))
    result = flatten(call(plumora, layout))
    assert len(expected) > 0
    np.testing.assert_array_equal(result, expected)


def test_every_binding_that_takes_an_array_is_in_the_table(plumora):
    def signatures(obj):
        if isinstance(obj, property):
            return obj.fset.__doc__ if obj.fset is not None else ""
        return getattr(obj, "__doc__", "") or ""

    takes_arrays = set()
    for name, value in vars(plumora).items():
        members = vars(value).items() if isinstance(value, type) else [(None, value)]
        for member, obj in members:
            if "numpy.typing.ArrayLike" in signatures(obj):
                takes_arrays.add(name if member is None else f"{name}.{member}")
    assert takes_arrays == set(ARRAY_ARGUMENTS)


# Plasmas without meaning and missing atomic data, on every road ----------------

# Each road from a model to a number: the model itself, its fine grid, the four
# instruments, both losses and the six derivative functions. The experiments
# use the sloping spectrometer, whose flat record builds no fine grid, so the
# record's own check is the one that answers.
ROADS = {
    "calculate_irradiance": lambda p, model: model.calculate_irradiance(WL),
    "build_fine_wavelength_grid": lambda p, model: model.build_fine_wavelength_grid(WL),
    **{
        f"{name}.calculate_spectrum": (lambda make: lambda p, model: make(p).calculate_spectrum(WL, model))(make)
        for name, make in INSTRUMENTS.items()
    },
    "loss": lambda p, model: p.loss(sloping_experiment(p, model)),
    "compute_loss": lambda p, model: p.compute_loss(sloping_experiment(p, model)),
    "get_gradients": lambda p, model: p.get_gradients(sloping_experiment(p, model)),
    "get_jacobian": lambda p, model: p.get_jacobian(sloping_experiment(p, model)),
    "get_aki_gradient": lambda p, model: p.get_aki_gradient(sloping_experiment(p, model)),
    "get_stark_gradient": lambda p, model: p.get_stark_gradient(sloping_experiment(p, model)),
    "spectrum_vjp_aki": lambda p, model: p.spectrum_vjp_aki(sloping_experiment(p, model), np.ones(WL.size)),
    "spectrum_vjp_stark": lambda p, model: p.spectrum_vjp_stark(sloping_experiment(p, model), np.ones(WL.size)),
}


def sloping_experiment(p, model):
    return p.Experiment(p.L2Loss, model, p.SlopingSpectrometer(1e-4, 0.05), p.Spectrum(WL, np.ones(WL.size)))


CU = "unordered_map::at: no levels for 'Cu I' in the loaded database"

# (model, exception, the words that say what is wrong and what would be valid)
PLASMAS_WITHOUT_MEANING = {
    "element without atomic data": (lambda p: lte(p, {"Fe": 0.5, "Ca": 0.4, "Cu": 0.1}), IndexError, CU),
    "lower-case symbol": (
        lambda p: lte(p, {"fe": 1.0}),
        IndexError,
        "unordered_map::at: 'fe' is not an element symbol (symbols are case-sensitive, e.g. 'Fe')",
    ),
    "zero temperature": (lambda p: lte(p, temperature=0.0), ValueError, "LTEModel: temperature must be finite and above 0 K"),
    "NaN electron density": (
        lambda p: lte(p, density=NAN), ValueError, "LTEModel: electron_density must be finite and above 0 m^-3"
    ),
    "negative ratio": (
        lambda p: lte(p, {"Ca": 1.0, "Fe": -0.1}), ValueError, "LTEModel: the element ratio Fe must be finite and at least 0"
    ),
    "later layer of infinite length": (
        lambda p: p.LTELayers([COMPOSITION] * 2, [1e4] * 2, [1e17] * 2, [0.1, INF]),
        ValueError,
        "LTELayers: layer_1_length must be finite and at least 0 m",
    ),
    "later layer with an element without data": (
        lambda p: p.LTELayers([COMPOSITION, {**COMPOSITION, "Cu": 0.1}], [1e4] * 2, [1e17] * 2, [0.1] * 2),
        IndexError,
        CU,
    ),
    "shared layers, zero density": (
        lambda p: p.LTESharedLayers(COMPOSITION, [1e4] * 2, [1e17, 0.0], [0.1] * 2),
        ValueError,
        "LTESharedLayers: layer_1_electron_density must be finite and above 0 m^-3",
    ),
    "time-integrated, negative start length": (
        lambda p: p.LTETimeIntegrated(COMPOSITION, 12e3, 8e3, 1e-6, 1e17, 1e16, 1e-6, -0.1, 0.1, 1e-6, 1e-6),
        ValueError,
        "LTETimeIntegrated: start_length must be finite and at least 0 m",
    ),
    "time-integrated, negative relaxation time": (
        lambda p: time_integrated(p, tau=-1e-6),
        ValueError,
        "LTETimeIntegrated: tau_temperature must be at least 0 s",
    ),
    "two-time, infinite late temperature": (
        lambda p: p.LTETwoTime(COMPOSITION, 12e3, 1e17, 0.1, INF, 1e16, 0.1),
        ValueError,
        "LTETwoTime: late_temperature must be finite and above 0 K",
    ),
    "two-time, NaN weight": (
        lambda p: p.LTETwoTime(COMPOSITION, 12e3, 1e17, 0.1, 8e3, 1e16, 0.1, NAN),
        ValueError,
        "LTETwoTime: weight_early must be finite",
    ),
    "two-time with an element without data": (
        lambda p: p.LTETwoTime({**COMPOSITION, "Cu": 0.1}, 12e3, 1e17, 0.1, 8e3, 1e16, 0.1),
        IndexError,
        CU,
    ),
}


@pytest.mark.parametrize("road", ROADS.values(), ids=ROADS.keys())
@pytest.mark.parametrize(("make", "exception", "words"), PLASMAS_WITHOUT_MEANING.values(), ids=PLASMAS_WITHOUT_MEANING.keys())
def test_every_road_refuses_a_plasma_without_meaning(plumora, loaded_sample_db, make, exception, words, road):
    with pytest.raises(exception, match=re.escape(words)):
        road(plumora, make(plumora))


def zero_weight_database(directory):
    """Ca whose Ca II levels all have weight 0: its partition function is 0."""
    ions = ["Ca I", "Ca II", "Ca III", "Ca IV", "Ca V", "Ca VI"]
    energies = "".join(f"{ion},{e}\n" for ion, e in zip(ions, [6.11, 11.87, 50.9, 67.3, 84.3, 108.8]))
    levels = "".join(f"{0 if ion == 'Ca II' else 1},{e},{ion}\n" for ion in ions for e in (0.0, 1.9))
    lines = "Ca,2,393.37,1.47e8,0,3.15,2,4,1e17,-1,0.1,0,0,0,0,0.03\nCa,1,396.0,1e8,0,3.13,1,3,1e17,-1,0.1,0,0,0,0,0.03\n"
    return write_database(directory, lines=lines, energies=energies, levels=levels)


LEVELS_FILE, ENERGIES_FILE = "levels_processed.csv", "ionization_energies_processed.csv"


def copy_database(source, directory, edit):
    """Copies the database in `source` to `directory`, every row of the
    levels and ionization-energy files passed through edit(file name, fields),
    which returns the fields to write or None to leave the row out."""
    directory.mkdir(parents=True, exist_ok=True)
    for name in DATABASE_FILES:
        header, *rows = (source / name).read_text(encoding="utf-8").splitlines()
        if name in (LEVELS_FILE, ENERGIES_FILE):
            rows = [",".join(fields) for fields in (edit(name, row.split(",")) for row in rows) if fields is not None]
        (directory / name).write_text("\n".join([header, *rows]) + "\n", encoding="utf-8")
    return directory


def without(ion, *files):
    """An edit of copy_database that leaves out the rows of `ion` in `files`."""
    return lambda name, fields: None if name in files and ion in (fields[0], fields[-1]) else fields


def load_copy(p, directory, edit, source=SAMPLE_DB):
    p.set_database_path(str(copy_database(source, directory, edit)))
    p.load_databases(0)


# The words of a stage below the top one without data.
CA_STAGES = "every stage Ca I to Ca V of 'Ca' needs levels and an ionization energy (the top one, Ca VI, may lack them)"

# (database state, exception, words); the model is Ca alone at 10,000 K.
MISSING_ATOMIC_DATA = {
    "before load_databases()": (
        lambda p, tmp: None,
        IndexError,
        "unordered_map::at: no atomic data loaded: call load_databases() first",
    ),
    "an ion whose levels all weigh 0": (
        lambda p, tmp: p.set_database_path(str(zero_weight_database(tmp))) or p.load_databases(0),
        ValueError,
        "the partition function of 'Ca II' is 0: none of its levels below the ionization energy (11.87 eV",
    ),
    # Only the top stage may lack its data (see the next test).
    "the stage below the top without levels": (
        lambda p, tmp: load_copy(p, tmp, without("Ca V", LEVELS_FILE)),
        IndexError,
        f"unordered_map::at: no levels for 'Ca V' in the loaded database: {CA_STAGES}",
    ),
    "Ca II without an ionization energy": (
        lambda p, tmp: load_copy(p, tmp, without("Ca II", ENERGIES_FILE)),
        IndexError,
        f"unordered_map::at: no ionization energy for 'Ca II' in the loaded database: {CA_STAGES}",
    ),
}


@pytest.mark.parametrize("road", ROADS.values(), ids=ROADS.keys())
@pytest.mark.parametrize(("prepare", "exception", "words"), MISSING_ATOMIC_DATA.values(), ids=MISSING_ATOMIC_DATA.keys())
def test_every_road_refuses_missing_atomic_data(plumora, atomic_state, tmp_path, prepare, exception, words, road):
    # Both used to give all-zero spectra on some roads and IndexError on others.
    prepare(plumora, tmp_path)
    with pytest.raises(exception, match=re.escape(words)):
        road(plumora, lte(plumora, {"Ca": 1.0}))


def values(result):
    """A road's result as one flat array (a gradient dictionary in key order)."""
    if isinstance(result, dict):
        result = [result[key] for key in sorted(result)]
    return np.ravel(np.asarray(result, dtype=float))


# The top stage (Ca VI) only enters the normalisation of the stage fractions:
# without levels, without an ionization energy or with weights all 0 its
# partition function is 0 and it holds no population. At 10,000 K it would
# hold next to none, so every road gives what the full database gives; at
# 80,000 K it would hold a good part of calcium, and every road gives what a
# Ca VI of weights all 0 gives (a partition function of 0 reached through
# data that are there). The state puts lines on the 390-400 nm grid.
TOP_STAGE_WITHOUT_DATA = {
    "no levels": without("Ca VI", LEVELS_FILE),
    "no ionization energy": without("Ca VI", ENERGIES_FILE),
    "neither": without("Ca VI", LEVELS_FILE, ENERGIES_FILE),
    "weights all 0": lambda name, fields: ["0", *fields[1:]] if name == LEVELS_FILE and fields[-1] == "Ca VI" else fields,
}


@pytest.mark.parametrize("road", ROADS.values(), ids=ROADS.keys())
@pytest.mark.parametrize("edit", TOP_STAGE_WITHOUT_DATA.values(), ids=TOP_STAGE_WITHOUT_DATA.keys())
def test_every_road_takes_a_top_stage_without_data_as_empty(plumora, atomic_state, tmp_path, edit, road):
    # It was refused on every road ("every stage Ca I to Ca VI ... needs levels").
    def on_every_state():
        return [values(road(plumora, lte(plumora, temperature=t, density=1e23, length=1e-3))) for t in (1e4, 8e4)]

    plumora.set_database_path(str(REAL_DB))
    plumora.load_databases(0)
    full, _ = on_every_state()
    load_copy(plumora, tmp_path / "empty top", TOP_STAGE_WITHOUT_DATA["weights all 0"], REAL_DB)
    _, empty_top = on_every_state()
    load_copy(plumora, tmp_path / "cut", edit, REAL_DB)
    cool, hot = on_every_state()
    assert np.isfinite(cool).all() and np.isfinite(hot).all()
    np.testing.assert_allclose(cool, full, rtol=1e-6, atol=1e-6 * np.abs(full).max())
    np.testing.assert_array_equal(hot, empty_top)


# The map-based helpers and the line list still need the top stage's data.
TOP_STAGE_HELPERS = {
    "get_population_fractions": lambda p: lte(p).get_population_fractions(),
    "calculate_element_fractions": lambda p: lte(p).calculate_element_fractions(),
    "get_lines": lambda p: lte(p).get_lines(WL),
    "calculate_partition_function": lambda p: p.calculate_partition_function("Ca VI", 1e4),
    "calculate_saha_function": lambda p: p.calculate_saha_function("Ca", 4, 1e4),
}


@pytest.mark.parametrize("helper", TOP_STAGE_HELPERS.values(), ids=TOP_STAGE_HELPERS.keys())
@pytest.mark.parametrize("missing", ["no levels", "no ionization energy"])
def test_helpers_still_need_the_top_stage(plumora, atomic_state, tmp_path, missing, helper):
    load_copy(plumora, tmp_path, TOP_STAGE_WITHOUT_DATA[missing], REAL_DB)
    with pytest.raises(IndexError, match=re.escape(f"unordered_map::at: {missing} for 'Ca VI' in the loaded database")):
        helper(plumora)


# Cold plasmas emit nothing: below about 50 K the Planck radiance of 390-400
# nm underflows to 0. Every road gives finite values (they were NaN at 1 and
# 10 K, and the derivatives at 60 and 100 K, where B is about 1e-247 and
# 1e-140, as well), and a plasma whose every state is that cold gives zero
# spectra and derivatives, and the loss of a zero simulation (under MaxNorm,
# the sum of the measured values squared).
# Every road that reads the accuracy setting: the roads above and the line list.
ACCURACY_ROADS = {
    **ROADS,
    "get_lines": lambda p, model: model.get_lines(WL),
    "get_minimum_voigt_fwhm": lambda p, model: model.get_minimum_voigt_fwhm(WL),
    "GenericSpectrometer experiment": lambda p, model: p.compute_loss(
        p.Experiment(p.L2Loss, model, p.GenericSpectrometer(0.05, 0.01), p.Spectrum(WL, np.ones(WL.size)))
    ),
    "ChemCam experiment": lambda p, model: p.get_gradients(
        p.Experiment(p.L2Loss, model, p.ChemCam(), p.Spectrum(WL, np.ones(WL.size)))
    ),
}


@pytest.mark.parametrize("road", ACCURACY_ROADS.values(), ids=ACCURACY_ROADS.keys())
@pytest.mark.parametrize(("accuracy", "shown"), [(NAN, "nan"), (-1e-5, "-1e-05"), (-INF, "-inf")])
def test_every_road_refuses_an_accuracy_without_meaning(plumora, loaded_sample_db, accuracy, shown, road):
    plumora.set_accuracy(accuracy)
    with pytest.raises(ValueError, match=re.escape(ACCURACY_RULE.format(shown))):
        road(plumora, lte(plumora))
    assert math.isnan(plumora.get_accuracy()) or plumora.get_accuracy() == accuracy  # stored as given


COLD_MODELS = {
    "LTEModel": lambda p, t: lte(p, temperature=t),
    "LTESharedLayers": lambda p, t: p.LTESharedLayers(COMPOSITION, [t, t], [1e17] * 2, [0.1] * 2),
    "LTETimeIntegrated": lambda p, t: p.LTETimeIntegrated(
        COMPOSITION, 3 * t, t, 1e-6, 1e17, 1e16, 1e-6, 0.1, 0.1, 1e-6, 1e-6, 5
    ),
    "LTETwoTime": lambda p, t: p.LTETwoTime(COMPOSITION, 2 * t, 1e17, 0.1, t, 1e16, 0.1),
    # A cold layer in front of a hot one: not dark.
    "LTELayers": lambda p, t: p.LTELayers([COMPOSITION] * 2, [1e4, t], [1e17] * 2, [0.1] * 2),
}


@pytest.mark.parametrize("road", ROADS)
@pytest.mark.parametrize("temperature", [1.0, 10.0, 60.0, 100.0, 300.0])
@pytest.mark.parametrize("model", COLD_MODELS)
def test_cold_plasmas_give_finite_values_on_every_road(plumora, loaded_sample_db, model, temperature, road):
    result = values(ROADS[road](plumora, COLD_MODELS[model](plumora, temperature)))
    assert np.isfinite(result).all()
    if temperature <= 10.0 and model != "LTELayers" and road != "build_fine_wavelength_grid":
        assert (result == (WL.size if "loss" in road else 0.0)).all()


# The diagnostics of a cold plasma give their limits, never NaN. Below about
# 100 K the element densities that supply n_e exceed the double range (inf);
# an element of ratio 0 has none (it was NaN). The continuum's ions carry n_e,
# singly charged in the cold: it was inf at 100 K and 0 below 98 K.
COLD_TEMPERATURES = [1.0, 10.0, 60.0, 90.0, 97.0, 98.0, 100.0, 105.0, 110.0, 130.0, 150.0]
HC_OVER_K = 6.62607015e-34 * 299792458.0 / 1.380649e-23  # m K
RYDBERG_OVER_K = 2.179872361103e-18 / 1.380649e-23  # K


def singly_charged_recombination_ratio(wavelengths, temperature):
    """Free-bound over free-free emission of hydrogen-like ions of charge 1
    (Gaunt factor 1, shells up to 30): (2/3) a sum_n exp(-a / n^2) / n^3 over
    the shells n a photon of this energy reaches, a = Ry / kT."""
    a = RYDBERG_OVER_K / temperature
    q = RYDBERG_OVER_K * np.asarray(wavelengths) * 1e-9 / HC_OVER_K  # Ry over the photon energy
    shells = np.arange(1, 31)
    reached = shells[None, :] >= np.maximum(np.ceil(np.sqrt(q)), 1.0)[:, None]
    return 2.0 / 3.0 * a * (reached * np.exp(-a / shells**2) / shells**3).sum(axis=1)


@pytest.mark.parametrize("density", [1e17, 1.5e23])
def test_diagnostics_of_a_cold_plasma_give_their_limits(plumora, loaded_sample_db, density):
    composition = {"Ca": 0.5, "Fe": 0.5, "Mg": 0.0}
    largest = np.finfo(float).max
    scaled = {}  # ff exp(hc / lambda k T) sqrt(T), a constant while the ions are singly charged
    for temperature in COLD_TEMPERATURES:
        model = lte(plumora, composition, temperature, density)
        densities = model.calculate_element_fractions()
        ionised = {el: float(np.arange(f.size) @ f) for el, f in model.get_population_fractions().items()}
        assert densities["Mg"] == 0.0
        if np.isfinite([densities["Ca"], densities["Fe"]]).all():
            # Charge neutrality: the densities supply n_e.
            supplied = densities["Ca"] * ionised["Ca"] + densities["Fe"] * ionised["Fe"]
            assert supplied == pytest.approx(density, rel=1e-12, abs=0)
        else:
            # inf only where n_e / (electrons per atom) already exceeds the range.
            for el in ["Ca", "Fe"]:
                assert densities[el] == INF
                with np.errstate(divide="ignore"):
                    assert np.log(density) - np.log(ionised[el]) > np.log(largest)

        free_free, free_bound = model.calculate_continuum_emission(WL)
        assert np.isfinite(free_free).all() and np.isfinite(free_bound).all()
        exponent = HC_OVER_K / (WL * 1e-9 * temperature)
        normal = free_free > 1e-290
        assert (free_free[exponent > 745.2] == 0.0).all()  # exp(-745.2) is below the smallest double
        scaled[temperature] = normal, free_free[normal] * np.exp(exponent[normal]) * np.sqrt(temperature)
        np.testing.assert_allclose(free_bound[normal] / free_free[normal],
                                   singly_charged_recombination_ratio(WL[normal], temperature), rtol=1e-12, atol=0)
    reference_points, reference = scaled[150.0]
    assert reference_points.all() and scaled[60.0][0].all()
    for normal, values in scaled.values():
        np.testing.assert_allclose(values, reference[normal], rtol=1e-12, atol=0)


def descend(p, made, steps=4, rate=0.1):
    """Plain gradient descent on the logarithms of the model's parameters, as
    a fit loop would run it; returns the losses seen and the last gradients."""
    losses, gradients = [], {}
    for _ in range(steps):
        losses.append(p.compute_loss(made))
        gradients = p.get_gradients(made)
        model = made.plasma_model
        for name in model.get_parameter_names():
            value = model.get_parameter(name)
            model.set_parameter(name, value * math.exp(-rate * gradients[name] * value))
    return losses, gradients


# (model of the fit, measured spectrum listed from red to blue, exception,
# words); the measured spectrum comes from Fe and Ca.
FIT_LOOP_CASES = {
    "Cu in the composition": (
        lambda p: lte(p, {"Fe": 0.5, "Ca": 0.4, "Cu": 0.1}, temperature=9e3, density=1e23, length=1e-3),
        False,
        IndexError,
        CU,
    ),
    "a descending export": (
        lambda p: lte(p, temperature=9e3, density=1e23, length=1e-3),
        True,
        ValueError,
        "true_spectrum.wavelengths[1] = 399.79591836734693 is not above true_spectrum.wavelengths[0] = 400; "
        "wavelengths must be finite and strictly ascending (nm): sort the spectrum by wavelength",
    ),
}


@pytest.mark.parametrize(("make", "descending", "exception", "words"), FIT_LOOP_CASES.values(),
                         ids=FIT_LOOP_CASES.keys())
def test_a_fit_loop_stops_with_the_error_instead_of_zero_gradients(plumora, loaded_sample_db, make, descending,
                                                                   exception, words):
    instrument = plumora.SlopingSpectrometer(1e-4, 0.05)
    measured = plumora.Spectrum(WL, instrument.calculate_spectrum(WL, lte(plumora, density=1e23, length=1e-3)))
    # The loop itself runs and improves a well-formed experiment ...
    good = plumora.Experiment(plumora.L2Loss, lte(plumora, temperature=9e3, density=1e23, length=1e-3), instrument, measured)
    losses, gradients = descend(plumora, good)
    assert np.isfinite(losses).all() and losses[-1] < losses[0] and gradients["temperature"] != 0.0
    # ... and stops at its first step on this one.
    if descending:
        measured = plumora.Spectrum(WL[::-1], measured.irradiance[::-1])
    made = plumora.Experiment(plumora.L2Loss, make(plumora), instrument, measured)
    with pytest.raises(exception, match=re.escape(words)):
        descend(plumora, made)
    assert made.plasma_model.get_parameter("temperature") == 9e3  # no step was taken


# Objects whose constructor never ran -------------------------------------------

# Every bound class, with a use of each kind: a method or property of the
# object itself (none for the abstract instrument, which binds no member),
# and the object as an argument.
def as_instrument(p, obj):
    return p.Experiment(p.L2Loss, lte(p), obj, p.Spectrum(WL, WL))


UNINITIALISED_USES = {
    "Spectrum": (lambda p, o: o.wavelengths, lambda p, o: p.Experiment(p.L2Loss, lte(p), p.Aryelle(), o)),
    "Instrument": (None, as_instrument),
    "GenericSpectrometer": (lambda p, o: o.sigma, as_instrument),
    "Aryelle": (lambda p, o: o.calculate_spectrum(WL, lte(p)), as_instrument),
    "ChemCam": (lambda p, o: o.scale_vio, as_instrument),
    "SlopingSpectrometer": (lambda p, o: o.fwhm_slope, as_instrument),
    "LossType": (lambda p, o: int(o), lambda p, o: p.Experiment(o, lte(p), p.Aryelle(), p.Spectrum(WL, WL))),
    "NormalizationType": (
        lambda p, o: o.name,
        lambda p, o: p.Experiment(p.L2Loss, lte(p), p.Aryelle(), p.Spectrum(WL, WL), o),
    ),
    "PlasmaModel": (lambda p, o: o.get_minimum_voigt_fwhm(WL), lambda p, o: p.Aryelle().calculate_spectrum(WL, o)),
    "LTEModel": (lambda p, o: o.temperature, lambda p, o: p.GenericSpectrometer(0.05, 0.01).calculate_spectrum(WL, o)),
    "LTELayers": (lambda p, o: len(o), lambda p, o: p.calculate_irradiance_test(o, WL)),
    "LTESharedLayers": (
        lambda p, o: o.calculate_irradiance(WL),
        lambda p, o: p.Experiment(p.L2Loss, o, p.Aryelle(), p.Spectrum(WL, WL)),
    ),
    "LTETimeIntegrated": (lambda p, o: repr(o), lambda p, o: p.ChemCam().calculate_spectrum(WL, o)),
    "LTETwoTime": (
        lambda p, o: o.set_parameter("weight_early", 0.5),
        lambda p, o: p.SlopingSpectrometer(1e-4, 0.05).calculate_spectrum(WL, o),
    ),
    "Experiment": (lambda p, o: o.scale_factor, lambda p, o: p.get_gradients(o)),
}


@pytest.mark.parametrize("name", UNINITIALISED_USES)
def test_objects_made_without_their_constructor_raise_type_error(plumora, loaded_sample_db, name):
    # They used to hand uninitialised memory to the native code: garbage
    # values, or a crash of the interpreter.
    cls = getattr(plumora, name)
    obj = cls.__new__(cls)
    on_itself, as_argument = UNINITIALISED_USES[name]
    message = re.escape(f"this {name} object was never initialised: it was made by {name}.__new__ without "
                        f"{name}.__init__; create it as {name}(...)")
    if on_itself is not None:
        with pytest.raises(TypeError, match=message):
            on_itself(plumora, obj)
    with pytest.raises(TypeError, match=message):
        as_argument(plumora, obj)
    # Copies either work or raise TypeError; none may crash.
    for copy_it in (copy.copy, copy.deepcopy, pickle.dumps):
        with pytest.raises(TypeError):
            copy_it(obj)


def test_every_bound_class_is_in_the_table_of_uninitialised_objects(plumora):
    assert set(UNINITIALISED_USES) == {name for name, value in vars(plumora).items() if isinstance(value, type)}
