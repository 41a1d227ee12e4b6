// Strings that messages echo: file names, database cells, element symbols,
// ion and parameter names.
//
// A message reaches Python as the C string of an exception, so it must be
// valid UTF-8, hold no NUL (which would end it early) and stay readable.
// echoed() makes any string fit for that: valid UTF-8 characters stay as
// they are; bytes that are not UTF-8 and the control characters (U+0000 to
// U+001F except the tab, and U+007F) become \xNN; a string longer than
// ECHO_LIMIT bytes keeps its head and tail around a marker that gives its
// full length. The empty string echoes as the empty string.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace plumora {

// Whether `text` is valid UTF-8: shortest forms only, no surrogates, nothing
// above U+10FFFF (what Python's strict decoder accepts).
bool is_utf8(std::string_view text);

// The longest prefix of `text` of at most `limit` bytes that does not end
// inside a valid UTF-8 character.
std::size_t character_cut(std::string_view text, std::size_t limit);

// `text` with bytes that are not UTF-8 and control characters as \xNN, in
// lower-case hex; nothing is cut. A backslash is kept as it is.
std::string printable(std::string_view text);

// Longer strings are cut: ECHO_HEAD bytes, "[...cut, N bytes in all...]",
// then ECHO_TAIL bytes, both cut between characters.
inline constexpr std::size_t ECHO_LIMIT = 256;
inline constexpr std::size_t ECHO_HEAD = 160;
inline constexpr std::size_t ECHO_TAIL = 64;

// printable(text), cut to a readable length as above.
std::string echoed(std::string_view text);

}  // namespace plumora
