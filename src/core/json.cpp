#include "core/json.hpp"

#include <cstdint>
#include <cstring>
#include <unordered_set>
#include <vector>

namespace qv {
namespace {

    // Deepest nesting of arrays and objects the readers accept: copying, comparing or
    // serialising a value recurses once per level, so a hostile text of 100,000 '[' would
    // overflow the stack long after it was read.
    constexpr std::size_t kMaxJsonDepth = 512;

    // Builds the DOM exactly like nlohmann's own parser, and additionally refuses repeated
    // keys within one object.
    template <class BasicJson> class StrictSax {
    public:
        using number_integer_t = typename BasicJson::number_integer_t;
        using number_unsigned_t = typename BasicJson::number_unsigned_t;
        using number_float_t = typename BasicJson::number_float_t;
        using string_t = typename BasicJson::string_t;
        using binary_t = typename BasicJson::binary_t;

        explicit StrictSax(BasicJson& root)
            : m_dom(root, false)
        {
        }

        bool null() { return m_dom.null(); }
        bool boolean(bool v) { return m_dom.boolean(v); }
        bool number_integer(number_integer_t v) { return m_dom.number_integer(v); }
        bool number_unsigned(number_unsigned_t v) { return m_dom.number_unsigned(v); }
        bool number_float(number_float_t v, const string_t& s) { return m_dom.number_float(v, s); }
        bool string(string_t& v) { return m_dom.string(v); }
        bool binary(binary_t& v) { return m_dom.binary(v); }
        bool start_object(std::size_t n)
        {
            if (!deeper())
                return false;
            m_keys.emplace_back();
            return m_dom.start_object(n);
        }
        bool key(string_t& k)
        {
            if (!m_keys.back().insert(k).second) {
                m_error = "duplicate key `" + k + "`";
                return false;
            }
            return m_dom.key(k);
        }
        bool end_object()
        {
            --m_depth;
            m_keys.pop_back();
            return m_dom.end_object();
        }
        bool start_array(std::size_t n) { return deeper() && m_dom.start_array(n); }
        bool end_array()
        {
            --m_depth;
            return m_dom.end_array();
        }
        bool parse_error(std::size_t pos, const std::string&, const nlohmann::detail::exception& ex)
        {
            m_error = ex.what();
            m_pos = pos;
            return false;
        }

        std::string m_error;
        std::size_t m_pos = 0;

    private:
        bool deeper()
        {
            if (++m_depth <= kMaxJsonDepth)
                return true;
            m_error = "JSON nested deeper than " + std::to_string(kMaxJsonDepth) + " levels";
            return false;
        }

        std::size_t m_depth = 0;
        nlohmann::detail::json_sax_dom_parser<BasicJson> m_dom;
        std::vector<std::unordered_set<std::string>> m_keys;
    };

    // The lenient reader's builder: no duplicate-key check, but the same nesting limit, since
    // copying or serialising a value recurses once per level.
    template <class BasicJson> class ShallowSax : public nlohmann::detail::json_sax_dom_parser<BasicJson> {
        using Base = nlohmann::detail::json_sax_dom_parser<BasicJson>;

    public:
        explicit ShallowSax(BasicJson& root)
            : Base(root, false)
        {
        }
        bool start_object(std::size_t n) { return ++m_depth <= kMaxJsonDepth && Base::start_object(n); }
        bool end_object() { return --m_depth, Base::end_object(); }
        bool start_array(std::size_t n) { return ++m_depth <= kMaxJsonDepth && Base::start_array(n); }
        bool end_array() { return --m_depth, Base::end_array(); }
        bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

    private:
        std::size_t m_depth = 0;
    };

    // nlohmann's messages start with "[json.exception.parse_error.101] "; keep the readable part.
    std::string tidy(std::string msg)
    {
        if (msg.rfind("[json.exception.", 0) == 0) {
            auto close = msg.find("] ");
            if (close != std::string::npos)
                msg.erase(0, close + 2);
        }
        return msg;
    }

    template <class BasicJson> Result<BasicJson> parse_strict(std::string_view text)
    {
        if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF
            && static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF)
            return fail("unexpected byte-order mark at the start of the JSON text");
        // nlohmann's lexer takes a NUL byte for the end of the input and would accept whatever
        // came before it.
        if (auto nul = text.find('\0'); nul != std::string_view::npos)
            return fail("NUL byte in the JSON text at byte " + std::to_string(nul));
        BasicJson root;
        StrictSax<BasicJson> sax(root);
        bool ok = false;
        try {
            ok = BasicJson::sax_parse(text.begin(), text.end(), &sax, nlohmann::detail::input_format_t::json, true);
        } catch (const std::exception& e) {
            return fail(tidy(e.what()));
        }
        if (!ok) {
            if (sax.m_error.empty())
                return fail("invalid JSON");
            return fail(tidy(sax.m_error));
        }
        return root;
    }

} // namespace

Result<Json> parse_json_strict(std::string_view text) { return parse_strict<Json>(text); }
Result<OrderedJson> parse_json_strict_ordered(std::string_view text) { return parse_strict<OrderedJson>(text); }

namespace {
    template <class BasicJson> std::optional<BasicJson> parse_lenient(std::string_view text)
    {
        if (text.find('\0') != std::string_view::npos)
            return std::nullopt;
        BasicJson root;
        ShallowSax<BasicJson> sax(root);
        bool ok = false;
        try {
            ok = BasicJson::sax_parse(text.begin(), text.end(), &sax, nlohmann::detail::input_format_t::json, true);
        } catch (const std::exception&) {
            ok = false;
        }
        if (!ok || sax.is_errored())
            return std::nullopt;
        return root;
    }
} // namespace

std::optional<Json> parse_json_lenient(std::string_view text) { return parse_lenient<Json>(text); }
std::optional<OrderedJson> parse_json_lenient_ordered(std::string_view text)
{
    return parse_lenient<OrderedJson>(text);
}

std::string dump_json(const Json& j, int indent) { return j.dump(indent, ' ', false, Json::error_handler_t::replace); }
std::string dump_json(const OrderedJson& j, int indent)
{
    return j.dump(indent, ' ', false, OrderedJson::error_handler_t::replace);
}

std::string json_type_name(const Json& j)
{
    switch (j.type()) {
    case Json::value_t::null:
        return "null";
    case Json::value_t::boolean:
        return "a boolean";
    case Json::value_t::string:
        return "a string";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
        return "an integer";
    case Json::value_t::number_float:
        return "a floating-point number";
    case Json::value_t::object:
        return "an object";
    case Json::value_t::array:
        return "an array";
    case Json::value_t::binary:
        return "binary data";
    case Json::value_t::discarded:
        break;
    }
    return "an invalid value";
}

std::size_t json_plain_run_end(std::string_view text, std::size_t i)
{
    // Eight bytes at a time while none of them is '"', '\\' or below 0x20 (the test may also
    // flag a byte after one that is; the byte loop then decides).
    constexpr std::uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
    auto zero_byte = [](std::uint64_t x) { return (x - ones) & ~x & highs; };
    const std::size_t n = text.size();
    while (i + 8 <= n) {
        std::uint64_t w;
        std::memcpy(&w, text.data() + i, 8);
        if ((zero_byte(w ^ (ones * '"')) | zero_byte(w ^ (ones * '\\')) | ((w - ones * 0x20) & ~w & highs)) != 0)
            break;
        i += 8;
    }
    while (i < n) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == '"' || c == '\\')
            break;
        ++i;
    }
    return i;
}

void append_json_escaped(std::string& out, std::string_view text)
{
    static const char* hex = "0123456789abcdef";
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t run = json_plain_run_end(text, i);
        out.append(text.data() + i, run - i);
        if (run >= text.size())
            break;
        auto c = static_cast<unsigned char>(text[run]);
        i = run + 1;
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            out += "\\u00";
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
}

std::string json_quoted(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('"');
    append_json_escaped(out, text);
    out.push_back('"');
    return out;
}

} // namespace qv
