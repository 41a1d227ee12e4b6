#include <catch2/catch.hpp>

#include <string>

#include "atomic/message_text.hpp"

using plumora::echoed;
using plumora::printable;

TEST_CASE("printable keeps UTF-8 text and shows other bytes and control characters as \\xNN") {
    using namespace std::string_literals;
    const auto [text, shown] = GENERATE(table<std::string, std::string>({
        {"Ca II", "Ca II"},
        {"", ""},
        {"Ca I\0"s, "Ca I\\x00"},              // a NUL would end the C string
        {"a\r\nb", "a\\x0d\\x0ab"},            // line breaks would split the message
        {"\x1b[2J\x7f", "\\x1b[2J\\x7f"},      // an escape sequence, DEL
        {"a\tb", "a\tb"},                      // the tab stays
        {"C:\\x00", "C:\\x00"},                // a backslash stays as it is
        {"\xc3\xa9\xe2\x82\xac", "\xc3\xa9\xe2\x82\xac"},  // é and € stay
        {"\xc2\x85", "\xc2\x85"},              // U+0085 is valid UTF-8 and no C0 control
        {"Ca\xff", "Ca\\xff"},
        {"\xe2\x82", "\\xe2\\x82"},            // a character cut short
        {"\xc0\x80", "\\xc0\\x80"},            // an overlong NUL
    }));
    CAPTURE(text);
    CHECK(printable(text) == shown);
}

TEST_CASE("echoed cuts long strings between characters around their full length") {
    const std::string a256(256, 'a');
    CHECK(echoed(a256) == a256);  // at the limit: whole
    CHECK(echoed(a256 + "b") == std::string(160, 'a') + "[...cut, 257 bytes in all...]" + std::string(63, 'a') + "b");
    // A two-byte character across the end of the head stays out of it.
    CHECK(echoed(std::string(159, 'a') + "\xc3\xa9" + std::string(200, 'b')) ==
          std::string(159, 'a') + "[...cut, 361 bytes in all...]" + std::string(64, 'b'));
    // The tail would start inside a character: it starts at the next one.
    std::string accents;
    for (int i = 0; i < 40; ++i) accents += "\xc3\xa9";
    CHECK(echoed(std::string(300, 'a') + accents + "z") ==
          std::string(160, 'a') + "[...cut, 381 bytes in all...]" + accents.substr(2 * 9) + "z");
    // The length counts the bytes given; what is shown is escaped.
    std::string escaped_nul;
    for (int i = 0; i < 160; ++i) escaped_nul += "\\x00";
    const std::string nuls(300, '\0');
    CHECK(echoed(nuls) == escaped_nul + "[...cut, 300 bytes in all...]" + escaped_nul.substr(0, 4 * 64));
}
