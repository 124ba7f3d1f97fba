// Encoders, hashing and randomness shared by every module.
#pragma once

#include "core/result.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv {

// Percent-encodes every byte except ASCII letters, digits and the characters in `keep`
// (upper-case hexadecimal); with space_as_plus a space becomes '+'.
std::string percent_encode(std::string_view bytes, std::string_view keep, bool space_as_plus = false);
// Percent-encodes every byte of a path segment except ASCII letters, digits, '-', '.' and '_'
// (upper-case hexadecimal).
std::string encode_path_segment(std::string_view segment);
// application/x-www-form-urlencoded value (space as '+').
std::string form_encode(std::string_view value);
// The value of one hexadecimal digit (either case), or -1.
int hex_digit(char c);

// Percent-decoding: each "%XX" becomes its byte; a '%' without two hexadecimal digits after it
// stays as it is. The bytes come out unchecked (they need not be UTF-8).
std::string percent_decode(std::string_view s);
// An application/x-www-form-urlencoded name or value: '+' is a space, then as percent_decode.
std::string form_decode(std::string_view s);
// The name=value pairs of a query ("a=1&b=x+y", without '?' or '#'), both form-decoded, in
// order; empty pairs are skipped and a pair without '=' has an empty value.
std::vector<std::pair<std::string, std::string>> form_fields(std::string_view query);

// The value of a symbol of the standard base64 alphabet (A-Z a-z 0-9 + /), or -1.
int base64_symbol(char c);
std::string base64_encode(std::string_view bytes);
Result<std::string> base64_decode(std::string_view text);

std::string hex_lower(std::string_view bytes);

// Bytes from the kernel's secure random source (getrandom).
std::string secure_random_bytes(std::size_t n);
std::string secure_random_hex(std::size_t n_bytes);

std::string sha256_hex(std::string_view bytes);

// Streaming SHA-256.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void update(const void* data, std::size_t len);
    std::string hex_digest();

private:
    void* m_ctx;
};

// Equality that takes the same time whatever the position of the first difference.
bool constant_time_equal(std::string_view a, std::string_view b);

} // namespace qv
