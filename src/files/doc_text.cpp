#include "files/doc_text.hpp"

#include "core/fs.hpp"
#include "core/white_space.hpp"
#include "files/extract.hpp"
#include "files/path_text.hpp"
#include "files/pdf_reader.hpp"
#include "files/text_case.hpp"
#include "files/unique_fd.hpp"
#include "files/zip_image.hpp"
#include "files/zip_reader.hpp"

#include <cerrno>
#include <fcntl.h>
#include <cstdlib>
#include <sys/stat.h>

namespace qv::files {

namespace {
    bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
    bool ends_with(std::string_view s, std::string_view p)
    {
        return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
    }

    bool office_part(std::string_view n)
    {
        return (starts_with(n, "word/") && ends_with(n, ".xml"))
            || (starts_with(n, "ppt/slides/") && ends_with(n, ".xml")) || n == "xl/sharedStrings.xml"
            || (starts_with(n, "xl/worksheets/") && ends_with(n, ".xml"));
    }

    std::string decode_entities(std::string_view s)
    {
        static constexpr std::pair<std::string_view, char> kEntities[]
            = { { "&amp;", '&' }, { "&lt;", '<' }, { "&gt;", '>' }, { "&quot;", '"' }, { "&apos;", '\'' } };
        std::string out;
        out.reserve(s.size());
        for (std::size_t i = 0; i < s.size();) {
            bool done = false;
            if (s[i] == '&') {
                for (const auto& [ent, ch] : kEntities) {
                    if (s.substr(i, ent.size()) == ent) {
                        out += ch;
                        i += ent.size();
                        done = true;
                        break;
                    }
                }
            }
            if (!done)
                out += s[i++];
        }
        return out;
    }
}

std::string office_part_text(const std::string& xml)
{
    // A plain scan rather than an XML parser: a part that is not well-formed, or uses what a
    // parser refuses, still gives its words. Text outside tags is kept; a ">" never is.
    std::string text, run;
    bool in_tag = false;
    for (char c : xml) {
        if (c == '<') {
            auto t = trim_white_space(run);
            if (!t.empty()) {
                text += t;
                text += ' ';
            }
            run.clear();
            in_tag = true;
        } else if (c == '>') {
            in_tag = false;
        } else if (!in_tag) {
            run += c;
        }
    }
    text += trim_white_space(run);
    return decode_entities(text);
}

std::optional<std::string> office_text(const std::string& path)
{
    // Only the directory and the parts read are ever in memory, one part at a time.
    auto zip = ZipImage::open(path);
    if (!zip)
        return std::nullopt;
    auto members = read_central_directory(zip->view());
    if (!members || !zip->read_local_headers(std::move(*members)) || !zip->refuse_shared_records())
        return std::nullopt;
    std::string out;
    std::size_t read = 0, left = kMaxOfficeTextBytes;
    for (std::size_t i = 0; i < zip->members().size(); ++i) {
        const ZipMember& m = zip->members()[i];
        if (!office_part(m.raw_name))
            continue;
        if (read++ == kMaxOfficePartsRead)
            break;
        // What the part may cost is known before it is read: a member never yields more than
        // its stated size.
        std::size_t size = m.method == 0 ? m.compressed_size : m.uncompressed_size;
        if (size > kMaxOfficePartBytes)
            continue;
        if (size > left)
            break;
        left -= size;
        auto data = zip->read_member(i, kMaxOfficePartBytes);
        if (!data || !is_valid_utf8(*data))
            continue;
        out += office_part_text(*data);
        out += ' ';
    }
    if (trim_white_space(out).empty())
        return std::nullopt;
    return out;
}

std::optional<std::string> pdf_text(const std::string& path)
{
    PdfReader read = pdf_reader();
    if (!read)
        return std::nullopt;
    std::size_t size = 0;
    char* text = read(path.c_str(), &size);
    if (!text)
        return std::nullopt;
    std::string out(text, size);
    std::free(text);
    return out;
}

Result<TextPreview> read_text_preview(const std::string& path, std::uint64_t max_bytes)
{
    if (has_nul(path))
        return fail("cannot open " + path + ": " + os_error_text(EINVAL));
    // Non-blocking, so a named pipe answers at once instead of waiting for a writer.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd)
        return fail("cannot open " + path + ": " + last_os_error());
    struct stat st;
    if (::fstat(fd.get(), &st) != 0)
        return fail("cannot read " + path + ": " + last_os_error());
    std::uint64_t len = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    std::string buf;
    buf.resize(static_cast<std::size_t>(std::min(len, max_bytes)));
    std::size_t got = 0;
    while (got < buf.size()) {
        ssize_t n = ::read(fd.get(), buf.data() + got, buf.size() - got);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail("cannot read " + path + ": " + last_os_error());
        }
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    if (S_ISDIR(st.st_mode))
        return fail("cannot read " + path + ": " + os_error_text(EISDIR));
    buf.resize(got);
    return TextPreview { to_valid_utf8(buf), len > max_bytes };
}

OrderedJson to_json(const TextPreview& p) { return OrderedJson { { "text", p.text }, { "truncated", p.truncated } }; }

} // namespace qv::files
