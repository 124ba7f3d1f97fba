#include "core/page_path.hpp"

#include "core/utf8.hpp"

#include <utility>

namespace qv {

namespace {
    bool is_byte_escape(char32_t c) { return c >= kPageByteFirst && c <= kPageByteLast; }

    void append_byte_escape(std::string& out, unsigned char b) { append_utf8(out, kPageByteFirst - 0x80 + b); }

    // Whether a string's page form differs from it (ASCII never does).
    bool needs_page_form(std::string_view s)
    {
        for (std::size_t i = ascii_run_end(s, 0); i < s.size();) {
            auto step = utf8_step(s, i);
            if (step.kind != Utf8Step::Char)
                return true;
            if (step.length == 4 && is_byte_escape(decode_utf8_char(s, i).code_point))
                return true;
            i = ascii_run_end(s, i + step.length);
        }
        return false;
    }
}

std::string path_to_page(std::string_view bytes)
{
    if (!needs_page_form(bytes))
        return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 2);
    for (std::size_t i = 0; i < bytes.size();) {
        auto step = utf8_step(bytes, i);
        bool escape = step.kind != Utf8Step::Char
            || (step.length == 4 && is_byte_escape(decode_utf8_char(bytes, i).code_point));
        if (escape)
            for (std::size_t k = 0; k < step.length; ++k)
                append_byte_escape(out, static_cast<unsigned char>(bytes[i + k]));
        else
            out.append(bytes.substr(i, step.length));
        i += step.length;
    }
    return out;
}

std::string path_from_page(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        std::size_t plain = ascii_run_end(text, i);
        out.append(text.substr(i, plain - i));
        if ((i = plain) >= text.size())
            break;
        auto c = decode_utf8_char(text, i);
        if (c.valid && is_byte_escape(c.code_point))
            out += static_cast<char>(c.code_point - (kPageByteFirst - 0x80));
        else
            out.append(text.substr(i, c.length));
        i += c.length;
    }
    return out;
}

void paths_to_page(OrderedJson& value)
{
    if (value.is_string()) {
        auto& s = value.get_ref<std::string&>();
        if (needs_page_form(s))
            s = path_to_page(s);
    } else if (value.is_array()) {
        for (auto& v : value)
            paths_to_page(v);
    } else if (value.is_object()) {
        bool keys = false;
        for (auto it = value.begin(); it != value.end(); ++it) {
            paths_to_page(it.value());
            keys = keys || needs_page_form(it.key());
        }
        if (keys) {
            OrderedJson out = OrderedJson::object();
            for (auto it = value.begin(); it != value.end(); ++it)
                out[path_to_page(it.key())] = std::move(it.value());
            value = std::move(out);
        }
    }
}

} // namespace qv
