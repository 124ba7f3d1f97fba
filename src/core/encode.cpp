#include "core/encode.hpp"

#include <cerrno>
#include <stdexcept>
#include <sys/random.h>

namespace qv {

static constexpr char kHex[] = "0123456789ABCDEF";
static constexpr char kHexLower[] = "0123456789abcdef";

std::string percent_encode(std::string_view bytes, std::string_view keep, bool space_as_plus)
{
    std::string out;
    out.reserve(bytes.size() * 3);
    for (unsigned char c : bytes) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')
            || (c != 0 && keep.find(static_cast<char>(c)) != std::string_view::npos)) {
            out += static_cast<char>(c);
        } else if (c == ' ' && space_as_plus) {
            out += '+';
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::string encode_path_segment(std::string_view segment) { return percent_encode(segment, "-._"); }

std::string form_encode(std::string_view value) { return percent_encode(value, "-._*", true); }

int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

namespace {
    std::string decode_escapes(std::string_view s, bool plus_is_space)
    {
        std::string out;
        out.reserve(s.size());
        for (std::size_t i = 0; i < s.size(); ++i) {
            char c = s[i];
            if (c == '+' && plus_is_space) {
                out += ' ';
                continue;
            }
            if (c == '%' && i + 2 < s.size()) {
                int hi = hex_digit(s[i + 1]), lo = hex_digit(s[i + 2]);
                if (hi >= 0 && lo >= 0) {
                    out += static_cast<char>(hi * 16 + lo);
                    i += 2;
                    continue;
                }
            }
            out += c;
        }
        return out;
    }
} // namespace

std::string percent_decode(std::string_view s) { return decode_escapes(s, false); }

std::string form_decode(std::string_view s) { return decode_escapes(s, true); }

std::vector<std::pair<std::string, std::string>> form_fields(std::string_view query)
{
    std::vector<std::pair<std::string, std::string>> fields;
    while (!query.empty()) {
        auto amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        if (pair.empty())
            continue;
        auto eq = pair.find('=');
        fields.emplace_back(form_decode(pair.substr(0, eq)),
            eq == std::string_view::npos ? std::string() : form_decode(pair.substr(eq + 1)));
    }
    return fields;
}

static constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string base64_encode(std::string_view in)
{
    std::string out;
    out.reserve((in.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 2 < in.size(); i += 3) {
        uint32_t v = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8) | uint8_t(in[i + 2]);
        out += kB64[(v >> 18) & 63];
        out += kB64[(v >> 12) & 63];
        out += kB64[(v >> 6) & 63];
        out += kB64[v & 63];
    }
    if (i + 1 == in.size()) {
        uint32_t v = uint8_t(in[i]) << 16;
        out += kB64[(v >> 18) & 63];
        out += kB64[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == in.size()) {
        uint32_t v = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8);
        out += kB64[(v >> 18) & 63];
        out += kB64[(v >> 12) & 63];
        out += kB64[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

int base64_symbol(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

Result<std::string> base64_decode(std::string_view in)
{
    // The URL-safe alphabet's two symbols are read too.
    auto val = [](char c) -> int { return c == '-' ? 62 : c == '_' ? 63 : base64_symbol(c); };
    std::string out;
    out.reserve(in.size() / 4 * 3);
    uint32_t acc = 0;
    int bits = 0;
    std::size_t pad = 0;
    for (char c : in) {
        if (c == '=') {
            ++pad;
            continue;
        }
        if (c == '\r' || c == '\n' || c == ' ' || c == '\t')
            continue;
        if (pad)
            return fail("invalid base64: data after padding");
        int v = val(c);
        if (v < 0)
            return fail("invalid base64 character");
        acc = (acc << 6) | static_cast<uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xFF);
        }
    }
    if (pad > 2 || bits >= 6)
        return fail("invalid base64 length");
    return out;
}

std::string hex_lower(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        out += kHexLower[c >> 4];
        out += kHexLower[c & 15];
    }
    return out;
}

std::string secure_random_bytes(std::size_t n)
{
    std::string out(n, '\0');
    std::size_t got = 0;
    while (got < n) {
        ssize_t r = ::getrandom(out.data() + got, n - got, 0);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            throw std::runtime_error("the system's random source failed: " + last_os_error());
        }
        got += static_cast<std::size_t>(r);
    }
    return out;
}

std::string secure_random_hex(std::size_t n_bytes) { return hex_lower(secure_random_bytes(n_bytes)); }

bool constant_time_equal(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    // Own loop rather than the crypto library's: the terminal host compares tokens with it and
    // must not load that library at every start. The volatile accumulator keeps the compiler
    // from ending the loop at the first difference.
    volatile unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        diff = diff | static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

} // namespace qv
