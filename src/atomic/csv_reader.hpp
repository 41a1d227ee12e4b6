// Reader of the comma-separated database files.
//
// File rules:
// - The first line is a header. The columns asked for are found by name, in
//   any order; other columns are ignored; a column asked for may not appear
//   twice.
// - Every later line is one row with exactly as many cells as the header
//   (an empty line is one empty cell). No quoting and no comments: every
//   comma separates two cells, a double quote is an ordinary character.
// - Blanks and tabs around every cell and header name are trimmed.
// - The file is UTF-8 text of at most MAX_FILE_SIZE bytes, whatever it is
//   (a regular file, a pipe, a device). Lines end in LF or CR LF; the last
//   line may lack its line break. A UTF-8 byte-order mark at the very start
//   is skipped. A line (without its line break) must stay shorter than
//   MAX_LINE_LENGTH characters. A file that starts with a UTF-16 byte-order
//   mark, or whose header holds a NUL byte or a carriage return (UTF-16 text,
//   lines ending in CR alone), is refused as such.
// - Number: [+-] digits [("." | ",") digits] [("e" | "E") [+-] digits], with at
//   least one mantissa digit and at least one exponent digit after an "e";
//   read correctly rounded to the nearest double. An empty cell reads as 0.
//   nan, inf and values beyond the double range are refused; values below
//   the smallest subnormal round to zero.
// - Integer: [+-] digits within the signed 32-bit range; empty reads as 0.
// - Text: valid UTF-8 (the names read from it become Python strings).
//
// Every failure is a CsvError (a std::runtime_error) whose message names the
// file, the line (1 is the header) and, for a bad cell, the column. Messages
// are valid UTF-8 whatever the file holds: the file name and the cells are
// shown as echoed() shows them (message_text.hpp), bytes that are not UTF-8
// and control characters as \xNN; a cell is cut after 40 bytes.
//
// The whole file is read into memory once and parsed in place: cells are
// views into that buffer, so reading a row allocates nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "atomic/message_text.hpp"

namespace plumora::csv {

class CsvError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class ParseStatus { ok, invalid, out_of_range };

// Cell parsers with the rules above; `text` is already trimmed. On failure
// `value` is left unchanged. A decimal comma cannot occur in a cell of a
// comma-separated file, but the number rule accepts it all the same.
ParseStatus parse_number(std::string_view text, double& value);
ParseStatus parse_integer(std::string_view text, std::int32_t& value);

inline constexpr std::size_t MAX_LINE_LENGTH = std::size_t{1} << 20;
inline constexpr std::size_t MAX_FILE_SIZE = std::size_t{1} << 30;

// The bytes of the file at `path`, as the reader takes them: a regular file
// in one read, anything else in growing chunks. A file of more than
// `max_size` bytes is refused without being read further. A stream stops
// early once its last line, still without a line feed, is too long for the
// reader: parsing fails on that line just as on the whole stream, so
// /dev/zero ends after about a mebibyte.
std::vector<char> read_file(const std::string& path, std::size_t max_size = MAX_FILE_SIZE);

class CsvReader {
public:
    // Reads the file at `path` and its header; `columns` are the names to
    // look up, addressed afterwards by their index in this list.
    CsvReader(const std::string& path, std::initializer_list<std::string_view> columns);

    // The same over text in memory; `name` stands for the file in messages.
    static CsvReader from_text(std::string name, std::string_view text,
                               std::initializer_list<std::string_view> columns);

    CsvReader(CsvReader&&) = default;
    CsvReader(const CsvReader&) = delete;
    CsvReader& operator=(const CsvReader&) = delete;

    // Moves to the next row; false once the file is exhausted.
    bool next_row();

    // Cells of the current row, by index into the column list. A text cell
    // that is not valid UTF-8 is refused.
    std::string_view text(std::size_t column) const;
    double number(std::size_t column) const;
    std::int32_t integer(std::size_t column) const;
    // An integer that must lie in [min, max]; `what` names it in the message.
    std::int32_t integer_in_range(std::size_t column, std::int32_t min, std::int32_t max,
                                  const char* what) const;

    // 1-based line number of the current row (the header is line 1).
    std::size_t line_number() const { return line_; }

    // Throws the CsvError of a bad cell of the current row: file, line,
    // column, then `what`.
    [[noreturn]] void fail_cell(std::size_t column, const std::string& what) const;

private:
    CsvReader(std::string name, std::vector<char> content,
              std::initializer_list<std::string_view> columns);
    void read_header();
    // Splits the next line; returns its end (without the line break).
    const char* take_line();
    [[noreturn]] void fail(const std::string& what) const;

    std::string name_;
    std::vector<char> content_;  // the whole file; cells point into it
    const char* pos_ = nullptr;  // start of the next unread line
    const char* end_ = nullptr;
    std::size_t line_ = 0;
    std::vector<std::string> columns_;  // names asked for
    std::vector<int> slot_of_cell_;     // header cell index -> column index or -1
    std::vector<std::string_view> cells_;
};

}  // namespace plumora::csv
