/*
 * Tests the CSV reader from text to values: how header columns are matched, how line ends, a
 * byte-order mark and cell blanks are handled, which number and integer spellings parse, and the
 * exact wording of each error. rows_of and error_of drive a reader over in-memory text, while the
 * file tests go through real paths: a temporary regular file, a pipe fed by a writer thread, and
 * /dev/zero. A reader is built from a name, its content and the wanted column names, and each
 * next_row call then makes text, number or integer of one row available by the index of the column
 * in that wanted list. The free functions parse_number, parse_integer and read_file are also
 * checked on their own, with glibc's strtod as the oracle for rounding.
 */
#include <catch2/catch.hpp>

#include <csignal>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "atomic/csv_reader.hpp"

using plumora::csv::CsvError;
using plumora::csv::CsvReader;
using plumora::csv::ParseStatus;

namespace {

// Reads every row of `text` (columns "a" and "b") as text pairs.
std::vector<std::pair<std::string, std::string>> rows_of(const std::string& text) {
    auto csv = CsvReader::from_text("t.csv", text, {"a", "b"});
    std::vector<std::pair<std::string, std::string>> rows;
    while (csv.next_row()) rows.emplace_back(csv.text(0), csv.text(1));
    return rows;
}

using Rows = std::vector<std::pair<std::string, std::string>>;

// What a file that is not UTF-8 text with LF or CR LF line ends is told.
const std::string EXPECTED_TEXT = "the reader expects UTF-8 text, lines ending in LF or CR LF";

// The message of the CsvError that reading all of `text` raises.
std::string error_of(const std::string& text,
                     std::initializer_list<std::string_view> columns = {"a", "b"}) {
    // Every cell of every row is read as a number, so a bad cell raises as soon as its row is
    // reached; header and row-shape errors come from from_text or next_row.
    try {
        auto csv = CsvReader::from_text("t.csv", text, columns);
        while (csv.next_row()) {
            for (std::size_t c = 0; c < columns.size(); ++c) {
                (void)csv.number(c);
            }
        }
    } catch (const CsvError& e) {
        return e.what();
    }
    // Returned when the whole text reads cleanly, so a table row that expects an error fails with
    // this visible string.
    return "no error";
}

}  // namespace

TEST_CASE("columns are found by name in any order, extra columns ignored, blanks trimmed") {
    // Each entry pairs the input with the expected (a, b) pairs in row order; a header alone gives
    // no rows, and a lone comma gives two empty cells.
    const auto [text, expected] = GENERATE(table<std::string, Rows>({
        {"a,b\n1,2\n", {{"1", "2"}}},
        {"b,a\n1,2\n", {{"2", "1"}}},
        {"x,b,y,a,z\n1,2,3,4,5\n", {{"4", "2"}}},
        {" a\t, \tb \n \t1 , 2\t\n", {{"1", "2"}}},
        {"a,b\n\"1,2\"\n", {{"\"1", "2\""}}},  // a quote is an ordinary character
        {"a,b,x,x\n1,2,3,4\n", {{"1", "2"}}},  // an ignored column may repeat
        {"a,b\n,\n", {{"", ""}}},
        {"a,b\n", {}},
    }));
    CAPTURE(text);
    CHECK(rows_of(text) == expected);
}

TEST_CASE("line ends LF or CR LF, last line without break, leading byte-order mark") {
    const Rows two_rows = {{"1", "2"}, {"3", "4"}};
    // The byte-order mark EF BB BF is dropped before the header is split, so the first column is
    // still named "a".
    const std::string text = GENERATE(as<std::string>{}, "a,b\n1,2\n3,4\n", "a,b\r\n1,2\r\n3,4\r\n",
                                      "a,b\n1,2\n3,4", "a,b\r\n1,2\r\n3,4",
                                      "\xEF\xBB\xBF" "a,b\n1,2\n3,4\n");
    CAPTURE(text);
    CHECK(rows_of(text) == two_rows);
}

TEST_CASE("a lone carriage return in a row is an ordinary character, shown escaped in messages") {
    // A CR not followed by LF stays inside the cell: the text ends without LF, so the last cell is
    // "2\r".
    CHECK(rows_of("a,b\n1,2\r") == Rows{{"1", "2\r"}});
    CHECK_THAT(error_of("a,b\n1,2\r3\n"), Catch::Contains("line 2, column \"b\": \"2\\x0d3\""));
}

TEST_CASE("reader errors name the file, the line and the column") {
    using namespace std::string_literals;
    // Lines count from 1 at the header, and an empty line counts as one empty cell, so it is
    // reported as too few cells rather than skipped; quotes have no meaning, so "1,5" splits into
    // three cells, and nan, -inf and overflowing numbers are refused with their own wording.
    const auto [text, message] = GENERATE(table<std::string, std::string>({
        {"", "file \"t.csv\": the header line is missing (empty file)"},
        {"\xEF\xBB\xBF", "file \"t.csv\": the header line is missing (empty file)"},
        {"a,c\n1,2\n", "file \"t.csv\", line 1: column \"b\" is missing from the header"},
        {"\n1,2\n", "file \"t.csv\", line 1: column \"a\" is missing from the header"},
        {"a,b, a\n1,2,3\n", "file \"t.csv\", line 1: column \"a\" appears more than once in the header"},
        {"a,b\n1,2\n3\n", "file \"t.csv\", line 3: too few cells: 1 where the header has 2"},
        {"a,b\n1,2\n3,4,5\n", "file \"t.csv\", line 3: too many cells: 3 where the header has 2"},
        {"a,b\n\n1,2\n", "file \"t.csv\", line 2: too few cells: 1 where the header has 2"},
        {"a,b\n1,2\n\n", "file \"t.csv\", line 3: too few cells: 1 where the header has 2"},
        {"a,b\r\n1,2\r\n\r\n", "file \"t.csv\", line 3: too few cells: 1 where the header has 2"},
        {"a,b\n\"1,5\",2\n", "file \"t.csv\", line 2: too many cells: 3 where the header has 2"},
        {"a,b\n1,2\n3,x4\n", "file \"t.csv\", line 3, column \"b\": \"x4\" is not a number"},
        {"a,b\n1,2\nnan,1\n", "file \"t.csv\", line 3, column \"a\": \"nan\" is not a number"},
        {"a,b\n1,-inf\n", "file \"t.csv\", line 2, column \"b\": \"-inf\" is not a number"},
        {"a,b\n1,1e999\n", "file \"t.csv\", line 2, column \"b\": \"1e999\" is outside the range of a double"},
        // Text that is not UTF-8 with LF or CR LF line ends says what the reader expects.
        {"\xFF\xFE" "a\0,\0b\0\n\0"s, "file \"t.csv\": the file starts with a UTF-16 byte-order mark; " + EXPECTED_TEXT},
        {"\xFE\xFF" "\0a\0,\0b\0\n"s, "file \"t.csv\": the file starts with a UTF-16 byte-order mark; " + EXPECTED_TEXT},
        {"a\0,\0b\0\n\0"s, "file \"t.csv\", line 1: the header holds a NUL byte, as UTF-16 text would; " + EXPECTED_TEXT},
        {"a,b\r1,2\r", "file \"t.csv\", line 1: the header holds a carriage return, as a file whose lines end in CR "
                        "alone would; " + EXPECTED_TEXT},
        {"a,b,c\r1,2,3\r\n", "file \"t.csv\", line 1: the header holds a carriage return, as a file whose lines "
                              "end in CR alone would; " + EXPECTED_TEXT},
    }));
    CAPTURE(text);
    CHECK(error_of(text) == message);
}

TEST_CASE("integer cells: errors name the column") {
    const auto [cell, message] = GENERATE(table<std::string, std::string>({
        {"1.0", "\"1.0\" is not an integer"},
        {"1e3", "\"1e3\" is not an integer"},
        {"-", "\"-\" is not an integer"},
        {"2147483648", "\"2147483648\" is outside the 32-bit integer range"},
        {"-2147483649", "\"-2147483649\" is outside the 32-bit integer range"},
    }));
    // The header has an extra column and only sp_num is requested, so index 0 refers to sp_num,
    // the second header column.
    auto csv = CsvReader::from_text("ions.csv", "name,sp_num\nFe," + cell + "\n", {"sp_num"});
    REQUIRE(csv.next_row());
    CHECK_THROWS_WITH(csv.integer(0), "file \"ions.csv\", line 2, column \"sp_num\": " + message);
}

TEST_CASE("long cells are cut short in messages") {
    const std::string cell(100, 'x');
    // A 100-character cell is shown as its first 40 characters followed by "...".
    CHECK(error_of("a,b\n1," + cell + "\n") ==
          "file \"t.csv\", line 2, column \"b\": \"" + std::string(40, 'x') + "...\" is not a number");
}

TEST_CASE("a line must stay shorter than 2^20 characters") {
    const std::size_t limit = plumora::csv::MAX_LINE_LENGTH;
    REQUIRE(limit == 1048576);
    // limit - 1 characters is the longest accepted line: the CR of a CR LF end is not part of the
    // cell, and the last line needs no break.
    const std::string longest(limit - 1, 'x');
    auto fits = CsvReader::from_text("t.csv", "a\n" + longest + "\r\n" + longest, {"a"});
    REQUIRE(fits.next_row());
    CHECK(fits.text(0).size() == limit - 1);
    REQUIRE(fits.next_row());
    CHECK(fits.text(0).size() == limit - 1);

    // A row of exactly limit characters is refused only when next_row reaches it; the row before
    // it still reads.
    auto too_long = CsvReader::from_text("t.csv", "a\n1\n" + std::string(limit, 'x') + "\n", {"a"});
    REQUIRE(too_long.next_row());
    CHECK_THROWS_WITH(too_long.next_row(),
                      "file \"t.csv\", line 3: the line reaches the length limit of 1048576 characters");
    // The same limit holds for the header, and there from_text itself raises.
    CHECK_THROWS_WITH(CsvReader::from_text("h.csv", std::string(limit, 'a'), {"a"}),
                      "file \"h.csv\", line 1: the line reaches the length limit of 1048576 characters");
}

TEST_CASE("number syntax") {
    // An empty cell reads as 0, a comma works as the decimal point like a dot, and a sign, leading
    // zeros or a bare leading or trailing point are all accepted.
    const auto [text, expected] = GENERATE(table<std::string, double>({
        {"", 0.0},          {"0", 0.0},           {"42", 42.0},       {"-1.5", -1.5},
        {"+2.5", 2.5},      {"1,5", 1.5},         {"-0,25e1", -2.5},  {"1.", 1.0},
        {".5", 0.5},        {"1e3", 1000.0},      {"1E+3", 1000.0},   {"25e-1", 2.5},
        {"007", 7.0},       {"1.000e+17", 1e17},  {"+,5", 0.5},
    }));
    CAPTURE(text);
    double value = -99.0;
    REQUIRE(plumora::csv::parse_number(text, value) == ParseStatus::ok);
    CHECK(value == expected);
}

TEST_CASE("number syntax errors leave the value alone") {
    // Named non-finite values, a second point or comma, an inner space, hex, "d" as an exponent
    // letter, doubled signs, a fractional exponent and a non-ASCII digit are all invalid.
    const std::string text = GENERATE(as<std::string>{}, "nan", "NaN", "inf", "-inf", "infinity", "x",
                                      "-", "+", ".", ",", "e5", "1e", "1e+", "1.2.3", "1,2.3",
                                      "1 2", "0x10", "1d5", "--1", "+-1", "1e5.5", "١");
    CAPTURE(text);
    double value = -99.0;
    CHECK(plumora::csv::parse_number(text, value) == ParseStatus::invalid);
    // An invalid cell leaves the target as it was: -99 on entry, -99 after.
    CHECK(value == -99.0);
}

TEST_CASE("numbers are correctly rounded") {
    // Reference values: the nearest doubles, written as C++ literals.
    const auto [text, expected] = GENERATE(table<std::string, double>({
        {"0.1", 0.1},
        {"0,1", 0.1},
        {"9007199254740993", 9007199254740992.0},  // tie to even
        {"9007199254740995", 9007199254740996.0},
        {"2.2250738585072011e-308", 2.2250738585072011e-308},
        {"4.9e-324", 4.9406564584124654e-324},
        {"1.7976931348623157e308", 1.7976931348623157e308},
        {"123456789012345678901234567890", 1.2345678901234568e29},
        {"0.30000000000000004441", 0.30000000000000004},
        {"589.15838", 589.15838},
    }));
    CAPTURE(text);
    double value = 0.0;
    REQUIRE(plumora::csv::parse_number(text, value) == ParseStatus::ok);
    // Exact equality demands the nearest double: 9007199254740993 is 2^53 + 1, halfway between
    // 2^53 and 2^53 + 2, and the tie goes to the even 2^53; likewise ...995 goes to ...996.
    CHECK(value == expected);
}

TEST_CASE("numbers beyond the double range are refused, tiny ones round to zero") {
    double value = 1.0;
    // This value lies beyond the halfway point above the largest double, so it would round to
    // infinity and is refused instead.
    CHECK(plumora::csv::parse_number("1.7976931348623159e308", value) == ParseStatus::out_of_range);
    CHECK(plumora::csv::parse_number("-1e400", value) == ParseStatus::out_of_range);
    // Neither refusal wrote to value.
    CHECK(value == 1.0);
    REQUIRE(plumora::csv::parse_number("1e-400", value) == ParseStatus::ok);
    CHECK(value == 0.0);
    REQUIRE(plumora::csv::parse_number("-1e-400", value) == ParseStatus::ok);
    CHECK(value == 0.0);
    // Underflow keeps the sign: -1e-400 reads as -0.0, which == alone could not tell from +0.0.
    CHECK(std::signbit(value));
}

TEST_CASE("integer syntax and 32-bit range") {
    // The accepted range is exactly int32; "99999999999999999999x" is invalid rather than
    // out_of_range, so bad syntax wins over excess size.
    const auto [text, status, expected] = GENERATE(table<std::string, ParseStatus, std::int32_t>({
        {"", ParseStatus::ok, 0},
        {"7", ParseStatus::ok, 7},
        {"+7", ParseStatus::ok, 7},
        {"-3", ParseStatus::ok, -3},
        {"0002", ParseStatus::ok, 2},
        {"2147483647", ParseStatus::ok, 2147483647},
        {"-2147483648", ParseStatus::ok, std::numeric_limits<std::int32_t>::min()},
        {"2147483648", ParseStatus::out_of_range, 0},
        {"-2147483649", ParseStatus::out_of_range, 0},
        {"99999999999999999999999", ParseStatus::out_of_range, 0},
        {"1.0", ParseStatus::invalid, 0},
        {"1e3", ParseStatus::invalid, 0},
        {"+", ParseStatus::invalid, 0},
        {"1 2", ParseStatus::invalid, 0},
        {"99999999999999999999x", ParseStatus::invalid, 0},
    }));
    CAPTURE(text);
    std::int32_t value = 0;
    CHECK(plumora::csv::parse_integer(text, value) == status);
    // Only successful parses have their value checked; what a failure leaves in value is not
    // tested here.
    if (status == ParseStatus::ok) CHECK(value == expected);
}

TEST_CASE("files: read whole, and a missing file names its path") {
    const auto dir = std::filesystem::temp_directory_path() /
                     ("plumora_csv_reader_" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "cells.csv").string();
    {
        // Binary mode writes the CR LF bytes as given.
        std::ofstream out(path, std::ios::binary);
        out << "\xEF\xBB\xBF" "id, value\r\n3, 1.25\r\n4,\r\n";
    }
    // The requested order is the reverse of the header's: index 0 is "value" and index 1 is "id",
    // and the header's " value" matches after trimming.
    CsvReader csv(path, {"value", "id"});
    REQUIRE(csv.next_row());
    CHECK(csv.line_number() == 2);
    CHECK(csv.integer(1) == 3);
    CHECK(csv.number(0) == 1.25);
    REQUIRE(csv.next_row());
    CHECK(csv.integer(1) == 4);
    // The empty cell of "4," reads as 0.0.
    CHECK(csv.number(0) == 0.0);
    CHECK_FALSE(csv.next_row());
    // next_row keeps returning false once the rows are used up.
    CHECK_FALSE(csv.next_row());

    const std::string missing = (dir / "missing.csv").string();
    // The message ends with the system's text for the open failure.
    CHECK_THROWS_WITH(CsvReader(missing, {"a"}),
                      "file \"" + missing + "\": cannot open file: No such file or directory");
    CHECK_THROWS_AS(CsvReader(dir.string(), {"a"}), CsvError);  // a directory is no file
    std::filesystem::remove_all(dir);
}

namespace {

// What `read` gives for the path of a pipe (a file that is not regular) into
// which a thread writes `head`, then `body` `times` times, then closes it. The
// writer stops early once the reader has closed the pipe.
std::string through_pipe(const std::string& head, const std::string& body, int times,
                         const std::function<std::string(const std::string&)>& read) {
    int ends[2];
    REQUIRE(pipe(ends) == 0);
    // A write into a pipe without reader raises SIGPIPE: ignored meanwhile.
    struct sigaction ignore {}, saved {};
    ignore.sa_handler = SIG_IGN;
    // The previous handler is kept in saved and restored once the writer has joined.
    sigaction(SIGPIPE, &ignore, &saved);
    // Writing runs on its own thread because a pipe holds only a limited amount; writing
    // everything before reading would block.
    std::thread writer([&] {
        const auto put = [&](const std::string& text) {
            for (std::size_t done = 0; done < text.size();) {
                const ssize_t n = write(ends[1], text.data() + done, text.size() - done);
                // With SIGPIPE ignored, a write after the reader has closed fails instead of
                // killing the process, and the writer stops.
                if (n <= 0) return false;
                done += static_cast<std::size_t>(n);
            }
            return true;
        };
        // head is written at i == 0, then body for i = 1 .. times, so body goes in `times` times;
        // a failed write ends the loop early.
        for (int i = 0; put(i == 0 ? head : body) && i < times; ++i) {
        }
        // Closing the write end gives the reader its end of file.
        close(ends[1]);
    });
    // The read end is opened by name through /dev/fd, so the reader sees a path to a file that is
    // not regular.
    const std::string result = read("/dev/fd/" + std::to_string(ends[0]));
    // Closing the read end before join lets a writer stuck on a full pipe fail its write and
    // finish.
    close(ends[0]);
    writer.join();
    sigaction(SIGPIPE, &saved, nullptr);
    return result;
}

// The bytes that read_file gives, or "error: " and its message.
std::string read_whole(const std::string& path, std::size_t max_size) {
    try {
        // A CsvError from read_file becomes a string, so results compare as plain text.
        const std::vector<char> content = plumora::csv::read_file(path, max_size);
        return std::string(content.begin(), content.end());
    } catch (const CsvError& e) {
        return std::string("error: ") + e.what();
    }
}

}  // namespace

TEST_CASE("files that are not regular are read to their end, within the size limit") {
    // 100,000 rows of 4 bytes: many chunks.
    const auto rows = [](const std::string& path) {
        CsvReader csv(path, {"a", "b"});
        int count = 0;
        while (csv.next_row()) count += csv.integer(0) == 1 && csv.integer(1) == 2;
        return std::to_string(count);
    };
    CHECK(through_pipe("a,b\n", "1,2\n", 100000, rows) == "100000");

    // A 4-byte header plus 100000 rows of 4 bytes: 400004 bytes in all.
    const std::size_t size = 4 + 4 * 100000;
    std::string path;
    const auto limited = [&](std::size_t max_size) {
        // Each reader records the pipe's path in `path`, which the expected message quotes.
        return [&path, max_size](const std::string& p) {
            path = p;
            return read_whole(p, max_size);
        };
    };
    // A limit equal to the stream size is accepted in full.
    CHECK(through_pipe("a,b\n", "1,2\n", 100000, limited(size)).size() == size);
    // One byte less and the read is refused.
    CHECK(through_pipe("a,b\n", "1,2\n", 100000, limited(size - 1)) ==
          "error: file \"" + path + "\": the file is larger than the size limit of " + std::to_string(size - 1) + " bytes");

    // A line that grows past the length limit ends the reading there, with the
    // error that the whole stream would give: /dev/zero, or a pipe whose
    // writer goes on (64 MiB of "x").
    CHECK_THROWS_WITH(CsvReader("/dev/zero", {"a"}),
                      "file \"/dev/zero\", line 1: the line reaches the length limit of 1048576 characters");
    // Reads rows until the end and returns the first CsvError's message.
    const auto error = [&path](const std::string& p) {
        path = p;
        try {
            CsvReader csv(p, {"a", "b"});
            while (csv.next_row()) {
            }
        } catch (const CsvError& e) {
            return std::string(e.what());
        }
        return std::string("no error");
    };
    CHECK(through_pipe("a,b\n1,2\n", std::string(1 << 16, 'x'), 1024, error) ==
          "file \"" + path + "\", line 3: the line reaches the length limit of 1048576 characters");
}

TEST_CASE("regular files above the size limit are refused before they are read") {
    const auto dir = std::filesystem::temp_directory_path() /
                     ("plumora_csv_size_" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "big.csv").string();
    // The file is 2 + 998 = 1000 bytes.
    std::ofstream(path, std::ios::binary) << "a\n" << std::string(998, '1');
    // A limit equal to the file size reads the whole file.
    CHECK(read_whole(path, 1000).size() == 1000);
    CHECK(read_whole(path, 999) == "error: file \"" + path + "\": the file is larger than the size limit of 999 bytes");
    std::filesystem::remove_all(dir);
    // A name holding a NUL names no file: fopen would open the part before it.
    CHECK_THROWS_WITH(CsvReader(std::string("big\0.csv", 8), {"a"}),
                      "file \"big\\x00.csv\": cannot open file: a file name cannot hold a NUL character");
}

TEST_CASE("random numbers agree bit for bit with strtod") {
    // glibc's strtod rounds correctly; it is the oracle for every shape of
    // number: short and long mantissas, leading and trailing zeros, exponents
    // inside and outside the range of exactly representable powers of ten.
    std::mt19937_64 rng(20260612);
    // Returns `count` random decimal digits, so counts of zero, and leading or trailing zeros, all
    // occur.
    const auto digits = [&rng](std::size_t count) {
        std::string text;
        for (std::size_t i = 0; i < count; ++i) text.push_back(static_cast<char>('0' + rng() % 10));
        return text;
    };
    for (int trial = 0; trial < 200000; ++trial) {
        std::string text;
        // Each trial builds an optional minus, 0 to 11 integer digits, a point with 0 to 24 digits
        // two thirds of the time, and an exponent half the time.
        if (rng() % 4 == 0) text += "-";
        text += digits(rng() % 12);
        if (rng() % 3 != 0) text.append(".").append(digits(rng() % 25));
        // A text with no digit, such as "-." or "", is invalid syntax, so a 7 is appended: "-."
        // becomes "-.7".
        if (text.find_first_of("0123456789") == std::string::npos) text += "7";
        if (rng() % 2 == 0) {
            // exponent spans -350 .. 349; seven times in eight it is divided by 12, giving -29 ..
            // 29.
            const int exponent = static_cast<int>(rng() % 700) - 350;
            text.append("e").append(std::to_string(rng() % 8 == 0 ? exponent : exponent / 12));
        }
        CAPTURE(text);
        const double expected = std::strtod(text.c_str(), nullptr);
        double value = 0.0;
        const ParseStatus status = plumora::csv::parse_number(text, value);
        // strtod gives infinity on overflow, which parse_number must report as out_of_range.
        if (std::isinf(expected)) {
            REQUIRE(status == ParseStatus::out_of_range);
        } else {
            REQUIRE(status == ParseStatus::ok);
            // The sign is compared apart because -0.0 == 0.0 holds.
            REQUIRE(std::signbit(value) == std::signbit(expected));
            REQUIRE(value == expected);
        }
    }
}
