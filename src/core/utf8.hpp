// UTF-8: validation, decoding one character, repair, and character boundaries. Every module
// that walks text character by character uses these.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qv {

inline constexpr std::string_view kReplacementChar = "\xEF\xBF\xBD"; // U+FFFD

inline bool is_utf8_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// One step over UTF-8 text at s[i] (i < s.size()), by the one rule every reader here follows:
// which bytes start a 2-, 3- or 4-byte character and which second bytes may follow them (no
// overlong forms, surrogates or values past U+10FFFF).
struct Utf8Step {
    enum Kind { Char, Invalid, Incomplete } kind;
    // Char: the character's bytes. Invalid: the bytes of the invalid sequence (the longest start
    // that could still have become a character, or the one byte that starts none). Incomplete:
    // the bytes left, the start of a character cut off by the end of s.
    std::size_t length;
};
Utf8Step utf8_step(std::string_view s, std::size_t i);
// The end of the run of ASCII bytes starting at s[i].
std::size_t ascii_run_end(std::string_view s, std::size_t i);

bool is_valid_utf8(std::string_view s);
// Replaces each invalid sequence with one U+FFFD (the longest start of a character that could
// have been completed, or one byte that starts none).
std::string to_valid_utf8(std::string_view s);

struct Utf8Char {
    char32_t code_point; // U+FFFD when not valid
    std::size_t length; // bytes taken: the sequence's length, or 1 when not valid
    bool valid;
};
// The character starting at s[i] (i < s.size()). Overlong forms, surrogates, values past
// U+10FFFF and cut sequences are not valid.
Utf8Char decode_utf8_char(std::string_view s, std::size_t i);
// The code points of s (each invalid byte as U+FFFD).
std::u32string utf8_code_points(std::string_view s);
// Appends the UTF-8 form of a code point.
void append_utf8(std::string& out, char32_t code_point);

// Start of the character that ends just before `end` (0 < end <= s.size()): steps back over at
// most three continuation bytes.
std::size_t utf8_char_start_before(std::string_view s, std::size_t end);
// The first character boundary at or after `pos` (s.size() at most).
std::size_t utf8_boundary_at_or_after(std::string_view s, std::size_t pos);
// The first n characters of s (all of s when it is shorter).
std::string_view utf8_prefix_chars(std::string_view s, std::size_t n);
// The last n characters of s (all of s when it is shorter).
std::string_view utf8_suffix_chars(std::string_view s, std::size_t n);

// Incremental decoding of a byte stream: valid text comes out; each invalid sequence (its
// longest valid-looking prefix) becomes one U+FFFD; an incomplete sequence at the end waits in
// `carry` for the next bytes.
std::string decode_utf8_stream(std::string& carry, std::string_view bytes);

} // namespace qv
