// libFuzzer target of the database readers.
//
// Each input is written to a file and read by the three readers that
// load_databases uses (lines, ionization energies, levels). A reader may
// refuse the file with a CsvError; anything else is a finding: a sanitizer
// report, another exception, a hang, a message that is not UTF-8 or holds a
// control character, or a table that breaks what the reader promises (finite
// numbers only, at most one record per line of the file, Stark multipliers of
// 1, spectrum numbers 1 to 118, ion names in UTF-8, each ion's lines ascending
// in wavelength). Every cell-like piece of the input also goes
// through parse_number, whose result must match strtod bit for bit.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unistd.h>

#include "atomic/csv_reader.hpp"
#include "atomic/databases.hpp"
#include "atomic/element_table.hpp"

namespace {

[[noreturn]] void finding(const char* what) {
    std::fprintf(stderr, "fuzz_database_reader: %s\n", what);
    std::abort();
}

// The one input file of this process, in memory-backed /dev/shm where there
// is one (several times faster than a disk); removed at exit.
char INPUT_PATH[64];

const char* input_path() {
    static const bool created = [] {
        int fd = -1;
        for (const char* directory : {"/dev/shm", "/tmp"}) {
            std::snprintf(INPUT_PATH, sizeof INPUT_PATH, "%s/plumora_fuzz_XXXXXX", directory);
            fd = mkstemp(INPUT_PATH);
            if (fd >= 0) break;
        }
        if (fd < 0) finding("cannot create the input file");
        close(fd);
        std::atexit([] { std::remove(INPUT_PATH); });
        return true;
    }();
    (void)created;
    return INPUT_PATH;
}

void write_input(const std::uint8_t* data, std::size_t size) {
    std::FILE* file = std::fopen(input_path(), "wb");
    if (file == nullptr) finding("cannot open the input file");
    if (size > 0 && std::fwrite(data, 1, size, file) != size) finding("cannot write the input file");
    std::fclose(file);
}

// Rows come from lines, so no table can hold more records than the input has
// line breaks, plus one for a last line without its break.
std::size_t max_records(std::string_view text) {
    std::size_t breaks = 0;
    for (const char c : text) breaks += c == '\n';
    return breaks + 1;
}

// Whether the ion name ends in the Roman numeral of a spectrum number 1 ... 118.
bool has_known_spectrum_number(const std::string& ion) {
    const std::size_t blank = ion.rfind(' ');
    if (blank == std::string::npos) return false;
    const std::string numeral = ion.substr(blank + 1);
    for (unsigned int n = 1; n <= 118; ++n) {
        if (numeral == plumora::to_roman(n)) return true;
    }
    return false;
}

void check_lines(const plumora::LineTable& table, std::size_t limit) {
    std::size_t records = 0;
    for (const auto& [ion, lines] : table) {
        if (!has_known_spectrum_number(ion)) finding("an ion name outside spectrum numbers 1 to 118");
        if (!plumora::is_utf8(ion)) finding("an ion name that is not UTF-8");
        records += lines.size();
        for (std::size_t i = 1; i < lines.size(); ++i) {
            if (lines[i].wavelength < lines[i - 1].wavelength) finding("an ion's lines out of wavelength order");
        }
        for (const plumora::EmissionLine& line : lines) {
            const double* fields = &line.wavelength;
            for (int f = 0; f < 14; ++f) {
                if (!std::isfinite(fields[f])) finding("a line field is not finite");
            }
            if (line.stark_mult != 1.0) finding("a fresh line has a Stark multiplier other than 1");
        }
    }
    if (records > limit) finding("more lines than rows");
}

void check_energies(const plumora::IonizationTable& table, std::size_t limit) {
    if (table.size() > limit) finding("more ionization energies than rows");
    for (const auto& [ion, energy] : table) {
        if (!std::isfinite(energy)) finding("an ionization energy is not finite");
        if (!plumora::is_utf8(ion)) finding("an ion name that is not UTF-8");
    }
}

void check_levels(const plumora::LevelTable& table, std::size_t limit) {
    std::size_t records = 0;
    for (const auto& [ion, levels] : table) {
        if (!plumora::is_utf8(ion)) finding("an ion name that is not UTF-8");
        records += levels.size();
        for (const plumora::EnergyLevel& level : levels) {
            if (!std::isfinite(level.g) || !std::isfinite(level.energy)) {
                finding("a level field is not finite");
            }
        }
    }
    if (records > limit) finding("more levels than rows");
}

bool has_digit(std::string_view s) {
    for (const char c : s) {
        if (c >= '0' && c <= '9') return true;
    }
    return false;
}

// parse_number against the C library on one trimmed cell.
void check_number(std::string_view cell) {
    if (cell.empty() || cell.size() > 400) return;
    double value = -1.0;
    const plumora::csv::ParseStatus status = plumora::csv::parse_number(cell, value);

    std::string text(cell);
    for (char& c : text) {
        if (c == ',') c = '.';  // the decimal comma that the grammar admits
    }
    // strtod also takes hex floats, inf, nan, and leading blanks: keep to the
    // texts where its grammar and ours coincide.
    for (const char c : text) {
        const bool plain = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'e' ||
                           c == 'E';
        if (!plain) {
            if (status != plumora::csv::ParseStatus::invalid) finding("a foreign character was accepted");
            return;
        }
    }
    char* end = nullptr;
    errno = 0;
    const double reference = std::strtod(text.c_str(), &end);
    const bool whole = end == text.c_str() + text.size() && has_digit(text);
    switch (status) {
    case plumora::csv::ParseStatus::ok:
        if (!whole) finding("parse_number accepted a text that strtod does not read whole");
        if (std::memcmp(&value, &reference, sizeof value) != 0) {
            std::fprintf(stderr, "text \"%s\": parse_number %.17g, strtod %.17g\n", text.c_str(),
                         value, reference);
            finding("parse_number and strtod disagree");
        }
        break;
    case plumora::csv::ParseStatus::out_of_range:
        if (!whole || !std::isinf(reference)) finding("a number in range was refused as out of range");
        break;
    case plumora::csv::ParseStatus::invalid:
        // On these characters the two grammars are the same.
        if (whole) finding("parse_number refused a text that strtod reads whole");
        break;
    }
}

void check_numbers(std::string_view text) {
    std::size_t begin = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == ',' || text[i] == '\n' || text[i] == '\r') {
            std::string_view cell = text.substr(begin, i - begin);
            while (!cell.empty() && (cell.front() == ' ' || cell.front() == '\t')) cell.remove_prefix(1);
            while (!cell.empty() && (cell.back() == ' ' || cell.back() == '\t')) cell.remove_suffix(1);
            check_number(cell);
            // The same digits with the comma read as a decimal separator.
            if (i < text.size() && text[i] == ',') {
                std::size_t stop = i + 1;
                while (stop < text.size() && text[stop] != ',' && text[stop] != '\n') ++stop;
                check_number(text.substr(begin, stop - begin));
            }
            begin = i + 1;
        }
    }
}

// A reader message reaches Python as text: it must be UTF-8 whatever the input,
// and free of control characters (the tab aside), which would garble it.
void check_message(const plumora::csv::CsvError& error) {
    const std::string_view message = error.what();
    if (!plumora::is_utf8(message)) finding("a reader message that is not UTF-8");
    for (const char c : message) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && byte != '\t') || byte == 0x7F) finding("a reader message with a control character");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    write_input(data, size);
    const std::size_t limit = max_records(text);
    try {
        check_lines(plumora::get_lines_data(input_path()), limit);
    } catch (const plumora::csv::CsvError& error) {
        check_message(error);
    }
    try {
        check_energies(plumora::get_ionization_energies(input_path()), limit);
    } catch (const plumora::csv::CsvError& error) {
        check_message(error);
    }
    try {
        check_levels(plumora::get_levels_data(input_path()), limit);
    } catch (const plumora::csv::CsvError& error) {
        check_message(error);
    }
    check_numbers(text);
    return 0;
}
