"""Loading the atomic databases: output lines, reader errors, what a failed load keeps."""

import collections
import csv
import os
import subprocess
import sys

import pytest

from conftest import DATABASE_FILES, SAMPLE_DB, write_database

CHECK = "\u2713"
CROSS = "\u274c"

CA_II_ROW = "Ca,2,393.48,1.47e8,0,3.15,2,4,1e17,-1,0.1,0,0,0,0,0.03\n"
CA_I_ROW = "Ca,1,422.79,2.18e8,0,2.93,1,3,1e17,-1,0.1,0,0,0,0,0.25\n"
ENERGY_ROWS = "Ca I,6.11\nCa II,11.87\nCa III,50.91\nCa IV,67.27\n"
LEVEL_ROWS = "1,0,Ca I\n2,0,Ca II\n1,0,Ca III\n"


def sample_line_counts():
    """Lines per ion of the sample, counted here from the file itself."""
    with open(SAMPLE_DB / "lines_processed_all.csv", newline="") as f:
        rows = list(csv.DictReader(f))
    roman = {"1": "I", "2": "II"}
    return collections.Counter(f"{r['element']} {roman[r['sp_num']]}" for r in rows)


def sample_file_rows(name):
    with open(SAMPLE_DB / name, newline="") as f:
        return list(csv.DictReader(f))


@pytest.fixture
def small_db(tmp_path):
    """Two lines of Ca I, three of Ca II, four ionization energies, levels of three ions."""
    return write_database(
        tmp_path / "small", lines=2 * CA_I_ROW + 3 * CA_II_ROW, energies=ENERGY_ROWS, levels=LEVEL_ROWS
    )


def test_verbosity_two_lists_the_ions_sorted(plumora, atomic_state, small_db, capfd):
    plumora.set_database_path(str(small_db))
    plumora.load_databases(2)
    out, err = capfd.readouterr()
    assert out == (
        f"Loading databases from: {small_db}\n"
        f"{CHECK} Databases loaded successfully!\n"
        "  Ca I: 2 lines\n"
        "  Ca II: 3 lines\n"
        "  Lines: 5 lines across 2 ions\n"
        "  Ionization energies: 4 entries\n"
        "  Levels: 3 ions\n"
    )
    assert err == ""


def test_sample_database_summary_and_listing(plumora, atomic_state, capfd):
    counts = sample_line_counts()
    n_energies = len(sample_file_rows("ionization_energies_processed.csv"))
    n_level_ions = len({r["Sp. Name"] for r in sample_file_rows("levels_processed.csv")})
    summary = [
        f"  Lines: {sum(counts.values())} lines across {len(counts)} ions",
        f"  Ionization energies: {n_energies} entries",
        f"  Levels: {n_level_ions} ions",
    ]
    plumora.set_database_path(str(SAMPLE_DB))
    plumora.load_databases()
    out, err = capfd.readouterr()
    assert out.splitlines() == [
        f"Loading databases from: {SAMPLE_DB}",
        f"{CHECK} Databases loaded successfully!",
        *summary,
    ]
    assert err == ""

    plumora.set_database_path(str(SAMPLE_DB))
    plumora.load_databases(7)
    listing = [f"  {ion}: {counts[ion]} lines" for ion in sorted(counts, key=lambda s: s.encode())]
    assert capfd.readouterr().out.splitlines()[2:] == listing + summary


@pytest.mark.parametrize("verbose", [0, -1, -(2**31)])
def test_verbosity_zero_or_less_is_silent(plumora, atomic_state, small_db, capfd, verbose):
    plumora.set_database_path(str(small_db))
    plumora.load_databases(verbose)
    assert capfd.readouterr() == ("", "")
    assert len(plumora.get_aki_values()["Ca II"]) == 3


def test_second_load_does_nothing_and_reload_reads_again(plumora, atomic_state, small_db, capfd):
    plumora.set_database_path(str(small_db))
    plumora.load_databases(0)
    # A changed file is not seen until the databases are reloaded.
    write_database(small_db, lines=CA_I_ROW, energies=ENERGY_ROWS, levels=LEVEL_ROWS)
    plumora.load_databases(2)
    assert capfd.readouterr() == ("", "")
    assert set(plumora.get_aki_values()) == {"Ca I", "Ca II"}

    plumora.reload_databases()
    out, err = capfd.readouterr()
    assert out.splitlines() == [
        f"Loading databases from: {small_db}",
        f"{CHECK} Databases loaded successfully!",
        "  Lines: 1 lines across 1 ions",
        "  Ionization energies: 4 entries",
        "  Levels: 3 ions",
    ]
    assert err == ""
    assert set(plumora.get_aki_values()) == {"Ca I"}


def test_set_database_path_marks_the_databases_unloaded(plumora, atomic_state, small_db, tmp_path, capfd):
    plumora.set_database_path(str(small_db))
    plumora.load_databases(0)
    other = write_database(tmp_path / "other", lines=CA_I_ROW)
    plumora.set_database_path(str(other))
    assert plumora.get_database_path() == str(other)
    # The tables stay until the next load replaces them.
    assert set(plumora.get_aki_values()) == {"Ca I", "Ca II"}
    plumora.load_databases(0)
    assert set(plumora.get_aki_values()) == {"Ca I"}
    assert capfd.readouterr() == ("", "")


def test_missing_directory_reports_at_every_verbosity(plumora, atomic_state, tmp_path, capfd):
    missing = tmp_path / "nowhere"
    message = f'file "{missing}/lines_processed_all.csv": cannot open file: No such file or directory'
    plumora.set_database_path(str(missing))
    with pytest.raises(RuntimeError) as raised:
        plumora.load_databases(0)
    assert str(raised.value) == message
    assert capfd.readouterr() == ("", f"{CROSS} Error loading databases: {message}\n")

    with pytest.raises(RuntimeError, match="cannot open file"):
        plumora.load_databases()
    out, err = capfd.readouterr()
    assert out == f"Loading databases from: {missing}\n"
    assert err == f"{CROSS} Error loading databases: {message}\n"


@pytest.mark.parametrize(
    ("path", "opened"),
    [("", "/lines_processed_all.csv"), ("{db}/", "{db}//lines_processed_all.csv")],
    ids=["empty-path-is-root", "trailing-slash-doubles"],
)
def test_file_paths_are_plain_concatenation(plumora, atomic_state, tmp_path, capfd, path, opened):
    db = tmp_path / "db"
    plumora.set_database_path(path.format(db=db))
    with pytest.raises(RuntimeError) as raised:
        plumora.load_databases(0)
    assert str(raised.value).startswith(f'file "{opened.format(db=db)}": cannot open file')
    capfd.readouterr()


def test_trailing_slash_loads(plumora, atomic_state, small_db):
    plumora.set_database_path(f"{small_db}/")
    plumora.load_databases(0)
    assert len(plumora.get_aki_values()["Ca I"]) == 2


LINES = "lines_processed_all.csv"
ENERGIES = "ionization_energies_processed.csv"
LEVELS = "levels_processed.csv"

# (file, content, message after the file name): every kind of reader error.
READER_ERRORS = {
    "empty-file": (LINES, "", ": the header line is missing (empty file)"),
    "missing-column": (
        LEVELS,
        "g,Sp. Name\n1,Ca I\n",
        ', line 1: column "Level (eV)" is missing from the header',
    ),
    "duplicated-column": (
        ENERGIES,
        "Sp. Name,Ionization Energy (b) (eV),Sp. Name\nCa I,6.11,Ca I\n",
        ', line 1: column "Sp. Name" appears more than once in the header',
    ),
    "too-few-cells": (
        LINES,
        DATABASE_FILES[LINES] + CA_I_ROW + "Ca,1,430\n",
        ", line 3: too few cells: 3 where the header has 16",
    ),
    "too-many-cells": (
        LEVELS,
        "g,Level (eV),Sp. Name\n1,0,Ca I\n1,0,Ca I,\n",
        ", line 3: too many cells: 4 where the header has 3",
    ),
    "quoted-comma": (
        ENERGIES,
        'Sp. Name,Ionization Energy (b) (eV)\n"Ca, I",6.11\n',
        ", line 2: too many cells: 3 where the header has 2",
    ),
    "blank-line": (
        LEVELS,
        "g,Level (eV),Sp. Name\n1,0,Ca I\n\n1,0,Ca II\n",
        ", line 3: too few cells: 1 where the header has 3",
    ),
    "blank-last-line": (
        LEVELS,
        "g,Level (eV),Sp. Name\n1,0,Ca I\n\n",
        ", line 3: too few cells: 1 where the header has 3",
    ),
    "bad-number": (
        LINES,
        DATABASE_FILES[LINES] + CA_I_ROW.replace("2.18e8", "2.18e8s"),
        ', line 2, column "Aki(s^-1)": "2.18e8s" is not a number',
    ),
    "nan": (
        ENERGIES,
        "Sp. Name,Ionization Energy (b) (eV)\nCa I,nan\n",
        ', line 2, column "Ionization Energy (b) (eV)": "nan" is not a number',
    ),
    "bad-integer": (
        LINES,
        DATABASE_FILES[LINES] + CA_I_ROW.replace("Ca,1,", "Ca,1.0,"),
        ', line 2, column "sp_num": "1.0" is not an integer',
    ),
    "integer-range": (
        LINES,
        DATABASE_FILES[LINES] + CA_I_ROW.replace("Ca,1,", "Ca,2147483648,"),
        ', line 2, column "sp_num": "2147483648" is outside the 32-bit integer range',
    ),
    "number-range": (
        LEVELS,
        "g,Level (eV),Sp. Name\n1,1e309,Ca I\n",
        ', line 2, column "Level (eV)": "1e309" is outside the range of a double',
    ),
    "long-line": (
        LEVELS,
        "g,Level (eV),Sp. Name\n1,0," + "x" * 2**20 + "\n",
        ", line 2: the line reaches the length limit of 1048576 characters",
    ),
}


@pytest.mark.parametrize(("name", "content", "message"), READER_ERRORS.values(), ids=READER_ERRORS.keys())
def test_reader_errors_reach_python(plumora, atomic_state, small_db, tmp_path, capfd, name, content, message):
    bad = write_database(tmp_path / "bad", lines=CA_I_ROW, energies=ENERGY_ROWS, levels=LEVEL_ROWS)
    (bad / name).write_text(content, encoding="utf-8")
    expected = f'file "{bad / name}"{message}'
    plumora.set_database_path(str(bad))
    with pytest.raises(RuntimeError) as raised:
        plumora.load_databases(0)
    assert str(raised.value) == expected
    assert capfd.readouterr() == ("", f"{CROSS} Error loading databases: {expected}\n")


# Element symbols at the edges of UTF-8: the first and last character of each
# sequence length and those around the surrogates, then the forms that a
# strict decoder refuses.
UTF8_EDGES = {
    "U+0080": b"\xc2\x80",
    "U+07FF": b"\xdf\xbf",
    "U+0800": b"\xe0\xa0\x80",
    "U+D7FF": b"\xed\x9f\xbf",
    "U+E000": b"\xee\x80\x80",
    "U+FFFF": b"\xef\xbf\xbf",
    "U+10000": b"\xf0\x90\x80\x80",
    "U+10FFFF": b"\xf4\x8f\xbf\xbf",
    "overlong two bytes": b"\xc1\xbf",
    "overlong three bytes": b"\xe0\x9f\xbf",
    "overlong four bytes": b"\xf0\x8f\xbf\xbf",
    "surrogate D800": b"\xed\xa0\x80",
    "surrogate DFFF": b"\xed\xbf\xbf",
    "above U+10FFFF": b"\xf4\x90\x80\x80",
    "lead byte F5": b"\xf5\x80\x80\x80",
    "lone continuation byte": b"\x80",
    "cut at the end of the cell": b"\xe2\x82",
    "cut before a letter": b"\xf0\x9f\x98a",
}


@pytest.mark.parametrize("tail", UTF8_EDGES.values(), ids=UTF8_EDGES.keys())
def test_names_load_exactly_when_they_are_utf8(plumora, atomic_state, tmp_path, capfd, tail):
    # Python's strict decoder is the reference: a name it decodes loads and
    # comes back as that text; any other fails the load, shown as the
    # backslashreplace handler shows it.
    symbol = b"Ca" + tail
    db = write_database(tmp_path / "db", energies=ENERGY_ROWS, levels=LEVEL_ROWS)
    (db / LINES).write_bytes(DATABASE_FILES[LINES].encode() + symbol + CA_I_ROW[2:].encode())
    plumora.set_database_path(str(db))
    try:
        text = symbol.decode("utf-8")
    except UnicodeDecodeError:
        shown = symbol.decode("utf-8", "backslashreplace")
        with pytest.raises(RuntimeError) as raised:
            plumora.load_databases(0)
        assert str(raised.value) == f'file "{db / LINES}", line 2, column "element": "{shown}" is not valid UTF-8 text'
        assert plumora.get_aki_values() == {}
    else:
        plumora.load_databases(0)
        assert plumora.get_aki_values() == {f"{text} I": [2.18e8]}
    capfd.readouterr()


def test_a_fresh_module_looks_in_databases_of_the_working_directory(tmp_path):
    # No set_database_path(): the folder is "databases"; where there is none
    # the error says so and what to do, where there is one it loads.
    code = "import _plumora as p; print(p.get_database_path()); p.load_databases(0); print(sorted(p.get_aki_values()))"
    path = os.pathsep.join(os.path.abspath(entry) for entry in sys.path)

    def run():
        return subprocess.run([sys.executable, "-c", code], cwd=tmp_path, capture_output=True, encoding="utf-8",
                              check=False, env={**os.environ, "PYTHONPATH": path})

    missing = run()
    message = (
        'file "databases/lines_processed_all.csv": cannot open file: No such file or directory; the default '
        f'database folder "databases" was tried, and there is none in the current directory ({tmp_path}): '
        "call set_database_path(DIR) with the folder that holds the database files, e.g. the repository's data/ folder"
    )
    assert (missing.returncode, missing.stdout) == (1, "databases\n")
    errors = missing.stderr.splitlines()
    assert (errors[0], errors[-1]) == (f"{CROSS} Error loading databases: {message}", f"RuntimeError: {message}")

    write_database(tmp_path / "databases", lines=CA_I_ROW + CA_II_ROW, energies=ENERGY_ROWS, levels=LEVEL_ROWS)
    loaded = run()
    assert (loaded.returncode, loaded.stdout, loaded.stderr) == (0, "databases\n['Ca I', 'Ca II']\n", "")


@pytest.mark.parametrize("failing", [LINES, ENERGIES, LEVELS])
def test_failed_load_keeps_every_table(plumora, atomic_state, small_db, tmp_path, capfd, failing):
    plumora.set_database_path(str(small_db))
    plumora.load_databases(0)
    plumora.set_aki_multipliers({"Ca II": [2.0, 2.0, 2.0]})
    plumora.set_stark_multipliers({"Ca I": [3.0, 3.0]})
    before = (plumora.get_aki_values(), plumora.get_stark_multipliers(), plumora.get_aki_accuracies())

    bad = write_database(tmp_path / "bad", lines=CA_I_ROW.replace("Ca", "Fe"), energies="Fe I,7.9\n", levels="9,0,Fe I\n")
    (bad / failing).write_text("broken\n", encoding="utf-8")
    plumora.set_database_path(str(bad))
    with pytest.raises(RuntimeError, match="is missing from the header"):
        plumora.load_databases(0)
    assert (plumora.get_aki_values(), plumora.get_stark_multipliers(), plumora.get_aki_accuracies()) == before
    assert plumora.get_database_path() == str(bad)
    # Still not loaded: the next call reads the files again and fails again.
    with pytest.raises(RuntimeError):
        plumora.load_databases(0)
    # The backup of the lines also kept its content.
    plumora.reset_aki()
    assert plumora.get_aki_values()["Ca II"] == [1.47e8] * 3
    capfd.readouterr()


def test_file_layout_variants_load_the_same_lines(plumora, atomic_state, tmp_path):
    header = DATABASE_FILES[LINES].rstrip("\n").split(",")
    rows = [CA_I_ROW.rstrip("\n").split(","), CA_II_ROW.rstrip("\n").split(",")]
    # Columns reversed, an extra column, blanks and tabs around every cell,
    # CR LF line ends, a byte-order mark and no final line break.
    order = list(reversed(range(len(header))))
    lines = "\ufeff" + "\r\n".join(
        " \t" + ", ".join([cells[i] for i in order] + ["extra"]) + "\t "
        for cells in [header] + rows
    )
    db = write_database(tmp_path / "variant", energies=ENERGY_ROWS, levels=LEVEL_ROWS)
    (db / LINES).write_text(lines, encoding="utf-8", newline="")
    plumora.set_database_path(str(db))
    plumora.load_databases(0)
    assert plumora.get_aki_values() == {"Ca I": [2.18e8], "Ca II": [1.47e8]}
    assert plumora.get_aki_accuracies() == {"Ca I": [0.25], "Ca II": [0.03]}


def test_empty_cells_read_as_zero(plumora, atomic_state, tmp_path):
    # Every cell but the spectrum number (where 0 names no spectrum).
    row = "Fe,1,,,,,,,,,,,,,,\n"
    db = write_database(tmp_path / "empty_cells", lines=row, energies=ENERGY_ROWS, levels=LEVEL_ROWS)
    plumora.set_database_path(str(db))
    plumora.load_databases(0)
    assert plumora.get_aki_values() == {"Fe I": [0.0]}
    assert plumora.get_aki_accuracies() == {"Fe I": [0.0]}


def test_lines_keep_file_order_per_ion(plumora, loaded_sample_db):
    rows = sample_file_rows(LINES)
    aki = plumora.get_aki_values()
    acc = plumora.get_aki_accuracies()
    roman = {"1": "I", "2": "II"}
    for ion in aki:
        ion_rows = [r for r in rows if f"{r['element']} {roman[r['sp_num']]}" == ion]
        assert aki[ion] == [float(r["Aki(s^-1)"]) for r in ion_rows]
        assert acc[ion] == [float(r["Acc"]) for r in ion_rows]


def test_real_database_loads(plumora, loaded_real_db, capfd):
    counts = plumora.get_aki_values()
    assert {ion: len(values) for ion, values in counts.items()}["Fe II"] == 400
    assert sum(len(v) for v in counts.values()) == 3368
    assert capfd.readouterr() == ("", "")
