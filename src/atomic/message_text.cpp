#include "atomic/message_text.hpp"

#include <algorithm>

namespace plumora {

namespace {

// Length of the valid UTF-8 sequence that starts at text[i], or 0 where none
// does (the well-formed byte sequences of the Unicode standard, table 3-7).
std::size_t utf8_sequence_length(std::string_view text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;   // no overlong form
        if (lead == 0xED) high = 0x9F;  // no surrogate
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;   // no overlong form
        if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
        return 0;  // a continuation byte, an overlong lead C0 or C1, or F5 to FF
    }
    if (text.size() - i < length || byte(i + 1) < low || byte(i + 1) > high) return 0;
    for (std::size_t k = 2; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
    }
    return length;
}

// C0 controls but the tab, and DEL: a NUL ends a C string, line breaks and
// escape sequences garble a message on a terminal.
bool is_control(unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7F; }

}  // namespace

bool is_utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = utf8_sequence_length(text, i);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

std::size_t character_cut(std::string_view text, std::size_t limit) {
    std::size_t cut = 0;
    while (cut < text.size()) {
        const std::size_t next = cut + std::max<std::size_t>(utf8_sequence_length(text, cut), 1);
        if (next > limit) break;
        cut = next;
    }
    return cut;
}

std::string printable(std::string_view text) {
    static constexpr char HEX_DIGITS[] = "0123456789abcdef";
    std::string result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = utf8_sequence_length(text, i);
        if (length > 0 && !is_control(static_cast<unsigned char>(text[i]))) {
            result.append(text.substr(i, length));
            i += length;
        } else {
            const auto byte = static_cast<unsigned char>(text[i++]);
            result.append("\\x");
            result.push_back(HEX_DIGITS[byte >> 4]);
            result.push_back(HEX_DIGITS[byte & 0xF]);
        }
    }
    return result;
}

std::string echoed(std::string_view text) {
    if (text.size() <= ECHO_LIMIT) return printable(text);
    const std::size_t head = character_cut(text, ECHO_HEAD);
    // The tail starts at the first byte that is not a UTF-8 continuation byte
    // (at most three steps in), so that no character is shown cut in half.
    std::size_t tail = text.size() - ECHO_TAIL;
    for (int step = 0; step < 3 && (static_cast<unsigned char>(text[tail]) & 0xC0) == 0x80; ++step) ++tail;
    return printable(text.substr(0, head)) + "[...cut, " + std::to_string(text.size()) + " bytes in all...]" +
           printable(text.substr(tail));
}

}  // namespace plumora
