// UTF-8 decoding and encoding. Lengths and cuts of text count code points;
// invalid input decodes as U+FFFD, never a throw.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quenz_brolt::util::utf8 {

inline constexpr char32_t REPLACEMENT = 0xFFFD;

// Decodes the code point at s[i] and advances i past it. An invalid
// sequence yields U+FFFD and advances past its maximal invalid prefix.
char32_t decode_next(std::string_view s, std::size_t& i);

void append(std::string& out, char32_t cp);
std::string encode(char32_t cp);

// The text with every invalid sequence replaced by U+FFFD.
std::string sanitize(std::string_view s);
bool is_valid(std::string_view s);

// Number of code points.
std::size_t length(std::string_view s);

// Byte offset of code point n (the size when the text is shorter).
std::size_t offset_of(std::string_view s, std::size_t n);

// The first n code points.
std::string_view prefix(std::string_view s, std::size_t n);

// White space as `\s` of the pattern library matches it in Unicode mode:
// ASCII 9-13 and 32, U+0085, U+00A0, U+1680, U+180E, U+2000-U+200A, U+2028,
// U+2029, U+202F, U+205F, U+3000.
bool is_white_space(char32_t cp);
// The byte length of the white-space character at s[i], 0 when there is
// none (an invalid sequence is none).
std::size_t white_space_at(std::string_view s, std::size_t i);
// The end of the run of white space from s[i] (i itself when there is none).
std::size_t white_space_end(std::string_view s, std::size_t i);

std::u32string to_u32(std::string_view s);
std::string from_u32(std::u32string_view s);

}  // namespace quenz_brolt::util::utf8
