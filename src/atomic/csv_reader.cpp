/*
 * Loads a CSV file into memory and hands out rows whose cells are views into that buffer.
 * read_file reads the bytes under a size limit. The constructor skips a UTF-8 byte-order mark and
 * reads the header, matching each header cell to one of the requested columns. next_row then
 * splits each line on commas, with no quoting, and stores the trimmed cells by column. text,
 * number and integer check a cell of the current row only when asked, and throw CsvError naming
 * the file, the line and the column; parse_number uses an exact fast path before falling back to
 * std::from_chars.
 */
#include "atomic/csv_reader.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

namespace plumora::csv {

namespace {

// A UTF-8 byte-order mark before the header is skipped; read_header rejects the UTF-16 marks
// instead.
constexpr std::string_view UTF8_BOM = "\xEF\xBB\xBF";
constexpr std::size_t QUOTED_CELL_LIMIT = 40;  // longer cells are cut in messages

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Only spaces and tabs are trimmed; a CR is removed only by take_line, and only right before a LF.
std::string_view trim(const char* begin, const char* end) {
    while (begin < end && (*begin == ' ' || *begin == '\t')) ++begin;
    while (end > begin && (end[-1] == ' ' || end[-1] == '\t')) --end;
    return {begin, static_cast<std::size_t>(end - begin)};
}

// A cell in double quotes for a message: at most QUOTED_CELL_LIMIT bytes, cut
// between characters, then "...".
std::string quoted(std::string_view text) {
    // A cell longer than the limit is shown up to the cut followed by "...", so one long cell
    // cannot swamp the message.
    const std::size_t cut = character_cut(text, QUOTED_CELL_LIMIT);
    std::string result(1, '"');
    result.append(printable(text.substr(0, cut)));
    if (cut < text.size()) result.append("...");
    result.push_back('"');
    return result;
}

// What a file that is not UTF-8 text with LF or CR LF line ends is told.
constexpr const char* EXPECTED_TEXT = "the reader expects UTF-8 text, lines ending in LF or CR LF";

// A stream line longer than this, line feed not yet seen, cannot be read:
// the characters, a byte-order mark before the header and a CR before the LF.
constexpr std::size_t UNREADABLE_LINE = MAX_LINE_LENGTH + UTF8_BOM.size() + 1;

// A number cell taken apart by scan_number: the value is
// (negative ? -1 : 1) * mantissa * 10^exponent when the mantissa is exact.
struct ScannedNumber {
    // True only when the whole cell was consumed, with at least one mantissa digit and, after an e
    // or E, at least one exponent digit.
    bool valid = false;
    bool needs_rewrite = false;  // a leading "+" or a decimal comma, which from_chars refuses
    bool negative = false;
    bool mantissa_exact = true;  // at most 19 significant digits
    std::uint64_t mantissa = 0;
    std::int64_t exponent = 0;
};

// Splits a number cell into a sign, up to 19 significant mantissa digits and a decimal exponent,
// without converting it. Leading zeros are not significant, but after the point they still shift
// the exponent. For "0.00123e2" the fraction's two zeros and the digits 1, 2, 3 give dropped = -5
// and mantissa 123. The exponent is then 2 - 5 = -3, and 123e-3 = 0.123.
ScannedNumber scan_number(std::string_view s) {
    constexpr int MAX_EXACT_DIGITS = 19;           // 10^19 - 1 < 2^64
    constexpr std::int64_t EXPONENT_CAP = 100000;  // far beyond any double
    ScannedNumber number;
    std::size_t i = 0;
    const std::size_t n = s.size();
    if (i < n && (s[i] == '+' || s[i] == '-')) {
        number.negative = s[i] == '-';
        number.needs_rewrite = s[i] == '+';
        ++i;
    }
    std::size_t mantissa_digits = 0;
    int significant = 0;
    std::int64_t dropped = 0;  // decimal places lost from the mantissa
    // Digits after the 19th significant one are not stored and mark the mantissa inexact. They do
    // not move the exponent, so parse_number leaves the fast path and uses from_chars.
    const auto take_digit = [&](char c, bool in_fraction) {
        ++mantissa_digits;
        if (significant == 0 && c == '0') {
            if (in_fraction) --dropped;
            return;
        }
        if (significant < MAX_EXACT_DIGITS) {
            number.mantissa = number.mantissa * 10 + static_cast<std::uint64_t>(c - '0');
            ++significant;
            if (in_fraction) --dropped;
        } else {
            number.mantissa_exact = false;
        }
    };
    while (i < n && is_digit(s[i])) take_digit(s[i++], false);
    // One point or comma starts the fraction. A comma needs rewriting to a point before
    // from_chars: "1,5" scans as mantissa 15, exponent -1.
    if (i < n && (s[i] == '.' || s[i] == ',')) {
        number.needs_rewrite = number.needs_rewrite || s[i] == ',';
        ++i;
        while (i < n && is_digit(s[i])) take_digit(s[i++], true);
    }
    // No digit before or after the point: "+", "." and "-e5" are invalid.
    if (mantissa_digits == 0) return number;
    if (i < n && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        bool negative_exponent = false;
        if (i < n && (s[i] == '+' || s[i] == '-')) negative_exponent = s[i++] == '-';
        std::size_t exponent_digits = 0;
        std::int64_t exponent = 0;
        for (; i < n && is_digit(s[i]); ++i, ++exponent_digits) {
            // The exponent stops growing at the cap, so a long digit run cannot overflow, and any
            // capped exponent is still far outside the double range.
            if (exponent < EXPONENT_CAP) exponent = exponent * 10 + (s[i] - '0');
        }
        // "1e" and "1e-" are invalid.
        if (exponent_digits == 0) return number;
        number.exponent = negative_exponent ? -exponent : exponent;
    }
    // The fraction places join the written exponent.
    number.exponent += dropped;
    // Anything left over, such as "1.5x" or "1.5 m", makes the cell invalid.
    number.valid = i == n;
    return number;
}

// Clinger's fast path: a mantissa below 2^53 and a power of ten up to 10^22
// are both exact doubles, so one IEEE multiplication or division gives the
// correctly rounded value. False where it does not apply.
bool fast_path_value(const ScannedNumber& number, double& value) {
    static constexpr double POWERS_OF_TEN[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                               1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                               1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    // 2^53 itself is still an exact double, so only larger mantissas are refused.
    if (!number.mantissa_exact || number.mantissa > (std::uint64_t{1} << 53)) return false;
    if (number.exponent < -22 || number.exponent > 22) {
        if (number.mantissa != 0) return false;
    }
    const auto m = static_cast<double>(number.mantissa);
    // A zero mantissa gives 0 whatever the exponent, so "0e500" passes. The sign is applied
    // afterwards, which makes "-0" the negative zero; "1.5" gives 15 / 1e1 = 1.5.
    if (number.mantissa == 0) {
        value = 0.0;
    } else if (number.exponent < 0) {
        value = m / POWERS_OF_TEN[-number.exponent];
    } else {
        value = m * POWERS_OF_TEN[number.exponent];
    }
    if (number.negative) value = -value;
    return true;
}

}  // namespace

// Reads the whole file into memory. It throws CsvError for a NUL in the name, a failed open or
// read, or a size over max_size. A regular file is read in one fread into a buffer one byte larger
// than its reported size, so the short read ends the loop at once. A stream, or a file that grew,
// is read in chunks that double up to max_size + 1.
std::vector<char> read_file(const std::string& path, std::size_t max_size) {
    const auto error = [&path](const std::string& what) { return CsvError("file \"" + echoed(path) + "\": " + what); };
    // fopen would open the name cut at the NUL: another file.
    if (path.find('\0') != std::string::npos) throw error("cannot open file: a file name cannot hold a NUL character");
    struct Closer {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    errno = 0;
    std::unique_ptr<std::FILE, Closer> file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        const int code = errno;  // before anything else can change it
        throw error(std::string("cannot open file: ") + std::strerror(code));
    }
    const auto too_large = [&] {
        return error("the file is larger than the size limit of " + std::to_string(max_size) + " bytes");
    };
    std::error_code ec;
    // file_size fails for anything but a regular file, such as a pipe. That error is not thrown;
    // it only selects the chunked reading.
    const auto size = std::filesystem::file_size(path, ec);
    const bool regular = !ec;
    if (regular && size > max_size) throw too_large();
    std::vector<char> content;
    // One read for a regular file; growing chunks for anything else, or for a
    // regular file that grows meanwhile.
    std::size_t capacity = regular ? static_cast<std::size_t>(size) + 1 : std::min(std::size_t{1} << 16, max_size + 1);
    std::size_t used = 0;
    std::size_t line_start = 0;  // start of the last line read so far
    for (;;) {
        content.resize(capacity);
        const std::size_t got = std::fread(content.data() + used, 1, capacity - used, file.get());
        const std::size_t chunk_start = used;
        used += got;
        // A short read means end of file or an error; the two are told apart after the loop.
        if (used < capacity) break;
        // The buffer never exceeds max_size + 1 bytes, so filling it means the file holds more
        // than max_size.
        if (used > max_size) throw too_large();
        // Searches only the new chunk, back to front, for its last LF, to learn where the
        // unfinished last line starts.
        for (std::size_t i = used; i > chunk_start; --i) {
            if (content[i - 1] == '\n') {
                line_start = i;
                break;
            }
        }
        // Stops reading once the unfinished last line already exceeds any readable length, since
        // take_line rejects that line anyway; the returned bytes then end mid-line.
        if (used - line_start > UNREADABLE_LINE) break;  // the parse fails on this line
        capacity = std::min(capacity * 2, max_size + 1);
    }
    // ferror separates a read error from end of file; errno is read at once for the message.
    if (std::ferror(file.get())) {
        const int code = errno;
        throw error(std::string("cannot read file: ") + std::strerror(code));
    }
    content.resize(used);
    return content;
}

// Reads the file with read_file's default size limit and names the reader after the path.
CsvReader::CsvReader(const std::string& path, std::initializer_list<std::string_view> columns)
    : CsvReader(path, read_file(path), columns) {}

CsvReader CsvReader::from_text(std::string name, std::string_view text,
                               std::initializer_list<std::string_view> columns) {
    // The text is copied into the reader's own buffer, which all later cell views point into.
    return CsvReader(std::move(name), std::vector<char>(text.begin(), text.end()), columns);
}

CsvReader::CsvReader(std::string name, std::vector<char> content,
                     std::initializer_list<std::string_view> columns)
    : name_(std::move(name)), content_(std::move(content)) {
    // pos_ and end_ walk content_, and every view in cells_ points into it, so cell views stay
    // usable only while this reader's buffer does.
    pos_ = content_.data();
    end_ = pos_ + content_.size();
    columns_.assign(columns.begin(), columns.end());
    cells_.resize(columns_.size());
    // Only the UTF-8 mark is skipped here; read_header still checks the raw start of content_ for
    // UTF-16 marks.
    if (std::string_view(pos_, content_.size()).substr(0, UTF8_BOM.size()) == UTF8_BOM) {
        pos_ += UTF8_BOM.size();
    }
    read_header();
}

void CsvReader::fail(const std::string& what) const {
    throw CsvError("file \"" + echoed(name_) + "\", line " + std::to_string(line_) + ": " + what);
}

void CsvReader::fail_cell(std::size_t column, const std::string& what) const {
    throw CsvError("file \"" + echoed(name_) + "\", line " + std::to_string(line_) + ", column \"" +
                   columns_[column] + "\": " + what);
}

// Takes the next line and moves pos_ past its LF, returning the end of the line's text without the
// line end. The CR is stripped only before a LF, so a last line with no LF keeps a trailing CR. A
// line of MAX_LINE_LENGTH characters or more fails.
const char* CsvReader::take_line() {
    ++line_;
    const char* begin = pos_;
    const auto* newline =
        static_cast<const char*>(std::memchr(begin, '\n', static_cast<std::size_t>(end_ - begin)));
    const char* line_end = newline ? newline : end_;
    pos_ = newline ? newline + 1 : end_;
    if (newline && line_end > begin && line_end[-1] == '\r') --line_end;
    if (static_cast<std::size_t>(line_end - begin) >= MAX_LINE_LENGTH) {
        fail("the line reaches the length limit of " + std::to_string(MAX_LINE_LENGTH) +
             " characters");
    }
    return line_end;
}

void CsvReader::read_header() {
    const std::string_view start(content_.data(), content_.size());
    if (start.starts_with("\xFF\xFE") || start.starts_with("\xFE\xFF")) {
        throw CsvError("file \"" + echoed(name_) + "\": the file starts with a UTF-16 byte-order mark; " +
                       EXPECTED_TEXT);
    }
    // An empty file, or one holding only a byte-order mark, has no header.
    if (pos_ == end_) {
        throw CsvError("file \"" + echoed(name_) + "\": the header line is missing (empty file)");
    }
    const char* begin = pos_;
    const char* line_end = take_line();
    // Column names hold neither: a file in UTF-16, or one whose lines end in
    // CR alone (the whole file is then one line).
    const std::string_view header(begin, static_cast<std::size_t>(line_end - begin));
    if (header.find('\0') != std::string_view::npos) {
        fail(std::string("the header holds a NUL byte, as UTF-16 text would; ") + EXPECTED_TEXT);
    }
    if (header.find('\r') != std::string_view::npos) {
        fail(std::string("the header holds a carriage return, as a file whose lines end in CR alone would; ") +
             EXPECTED_TEXT);
    }
    // Each header cell gets the index of the requested column it names, or -1. An unrequested name
    // may repeat; a requested one may not. Names are compared exactly after trimming, so " a "
    // matches a requested "a" but "A" does not.
    for (const char* p = begin;;) {
        const char* comma = p;
        while (comma < line_end && *comma != ',') ++comma;
        const std::string_view name = trim(p, comma);
        int slot = -1;
        for (std::size_t c = 0; c < columns_.size(); ++c) {
            if (columns_[c] == name) slot = static_cast<int>(c);
        }
        if (slot >= 0) {
            for (const int seen : slot_of_cell_) {
                if (seen == slot) {
                    fail("column \"" + columns_[static_cast<std::size_t>(slot)] +
                         "\" appears more than once in the header");
                }
            }
        }
        slot_of_cell_.push_back(slot);
        if (comma == line_end) break;
        p = comma + 1;
    }
    // Every requested column must appear at least once.
    for (std::size_t c = 0; c < columns_.size(); ++c) {
        bool found = false;
        for (const int slot : slot_of_cell_) found = found || slot == static_cast<int>(c);
        if (!found) fail("column \"" + columns_[c] + "\" is missing from the header");
    }
}

// Splits the next line at every comma and stores the trimmed cells of requested columns by slot;
// other cells are counted but dropped. A LF ending the file adds no row. A blank line in the
// middle is one empty cell, which fails unless the header has one cell. With a two-cell header,
// "1,2,3" fails with "too many cells: 3 where the header has 2".
bool CsvReader::next_row() {
    if (pos_ == end_) return false;
    const char* p = pos_;
    const char* line_end = take_line();
    const std::size_t header_cells = slot_of_cell_.size();
    std::size_t cell = 0;
    for (;;) {
        const char* comma = p;
        while (comma < line_end && *comma != ',') ++comma;
        if (cell < header_cells) {
            const int slot = slot_of_cell_[cell];
            if (slot >= 0) cells_[static_cast<std::size_t>(slot)] = trim(p, comma);
        }
        ++cell;
        if (comma == line_end) break;
        p = comma + 1;
    }
    if (cell != header_cells) {
        fail(std::string(cell < header_cells ? "too few" : "too many") + " cells: " +
             std::to_string(cell) + " where the header has " + std::to_string(header_cells));
    }
    return true;
}

std::string_view CsvReader::text(std::size_t column) const {
    const std::string_view cell = cells_[column];
    // The UTF-8 check runs on access, so an invalid cell fails only when it is read as text.
    if (!is_utf8(cell)) fail_cell(column, quoted(cell) + " is not valid UTF-8 text");
    return cell;
}

double CsvReader::number(std::size_t column) const {
    double value = 0.0;
    // An empty cell reads as 0.0. fail_cell throws, so no case falls through to the next.
    switch (parse_number(cells_[column], value)) {
        case ParseStatus::ok:
            return value;
        case ParseStatus::invalid:
            fail_cell(column, quoted(cells_[column]) + " is not a number");
        case ParseStatus::out_of_range:
            fail_cell(column, quoted(cells_[column]) + " is outside the range of a double");
    }
    return value;
}

std::int32_t CsvReader::integer(std::size_t column) const {
    std::int32_t value = 0;
    switch (parse_integer(cells_[column], value)) {
        case ParseStatus::ok:
            return value;
        case ParseStatus::invalid:
            fail_cell(column, quoted(cells_[column]) + " is not an integer");
        case ParseStatus::out_of_range:
            fail_cell(column, quoted(cells_[column]) + " is outside the 32-bit integer range");
    }
    return value;
}

std::int32_t CsvReader::integer_in_range(std::size_t column, std::int32_t min, std::int32_t max,
                                         const char* what) const {
    const std::int32_t value = integer(column);
    // Both bounds are inclusive.
    if (value < min || value > max) {
        fail_cell(column, quoted(cells_[column]) + " is outside the range of " + what + ", " +
                              std::to_string(min) + " to " + std::to_string(max));
    }
    return value;
}

// Tries the exact fast path first. Otherwise it uses std::from_chars on a copy without a leading
// "+" and with the decimal comma turned into a point: "+1,5e300", whose exponent is too large for
// the fast path, becomes "1.5e300".
ParseStatus parse_number(std::string_view s, double& value) {
    if (s.empty()) {
        value = 0.0;
        return ParseStatus::ok;
    }
    const ScannedNumber scanned = scan_number(s);
    if (!scanned.valid) return ParseStatus::invalid;
    if (fast_path_value(scanned, value)) return ParseStatus::ok;

    // from_chars takes neither a leading "+" nor a decimal comma.
    std::string rewritten;
    std::string_view digits = s;
    if (scanned.needs_rewrite) {
        rewritten.assign(s[0] == '+' ? s.substr(1) : s);
        for (char& c : rewritten) {
            if (c == ',') c = '.';
        }
        digits = rewritten;
    }
    double parsed = 0.0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), parsed);
    // "1e400" gives out_of_range, while "1e-400" underflows in strtod to zero and is accepted.
    if (ec == std::errc::result_out_of_range) {
        // Either beyond the largest double or below the smallest subnormal:
        // strtod tells the two apart and gives the signed zero of the latter.
        const std::string text(digits);
        parsed = std::strtod(text.c_str(), nullptr);
        if (std::isinf(parsed)) return ParseStatus::out_of_range;
    } else if (ec != std::errc() || end != digits.data() + digits.size()) {
        return ParseStatus::invalid;
    }
    value = parsed;
    return ParseStatus::ok;
}

// Accepts an optional sign followed by decimal digits only, and an empty cell as 0. Accumulation
// stops once the magnitude passes 2^31, so it cannot overflow, but the remaining characters are
// still checked: "99999999999x" is invalid, not out of range. "-2147483648" is accepted,
// "2147483648" is out of range, and "+" alone is invalid.
ParseStatus parse_integer(std::string_view s, std::int32_t& value) {
    if (s.empty()) {
        value = 0;
        return ParseStatus::ok;
    }
    std::size_t i = 0;
    const bool negative = s[0] == '-';
    if (s[0] == '+' || s[0] == '-') ++i;
    if (i == s.size()) return ParseStatus::invalid;
    std::int64_t magnitude = 0;
    bool too_large = false;
    for (; i < s.size(); ++i) {
        if (!is_digit(s[i])) return ParseStatus::invalid;
        if (!too_large) {
            magnitude = magnitude * 10 + (s[i] - '0');
            too_large = magnitude > std::int64_t{1} << 31;
        }
    }
    const std::int64_t signed_value = negative ? -magnitude : magnitude;
    if (too_large || signed_value > INT32_MAX || signed_value < INT32_MIN) {
        return ParseStatus::out_of_range;
    }
    value = static_cast<std::int32_t>(signed_value);
    return ParseStatus::ok;
}

}  // namespace plumora::csv
