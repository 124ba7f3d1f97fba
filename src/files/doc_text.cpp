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
#include <cstdlib>
#include <fcntl.h>
#include <functional>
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

namespace {
    std::string_view trim_white_space_start(std::string_view s)
    {
        auto t = trim_white_space(s);
        return t.empty() ? std::string_view() : s.substr(static_cast<std::size_t>(t.data() - s.data()));
    }
    std::string_view trim_white_space_end(std::string_view s)
    {
        auto t = trim_white_space(s);
        return t.empty() ? std::string_view() : s.substr(0, static_cast<std::size_t>(t.data() - s.data()) + t.size());
    }

    // A plain scan rather than an XML parser: a part that is not well-formed, or uses what a
    // parser refuses, still gives its words. Text outside tags is kept; a ">" never is. Fed a
    // piece at a time, it hands on each run of text as it ends (trimmed, entities decoded, and
    // followed by one space), so a part is never held whole.
    class PartScanner {
    public:
        explicit PartScanner(const std::function<bool(std::string_view)>& emit)
            : m_emit(emit)
        {
        }
        // False once the taker wants no more.
        bool feed(std::string_view piece)
        {
            for (char c : piece) {
                if (c == '<') {
                    if (!end_run(true))
                        return false;
                    m_in_tag = true;
                } else if (c == '>') {
                    m_in_tag = false;
                } else if (!m_in_tag) {
                    m_run += c;
                    if (m_run.size() >= kLongRun && !hand_on_part())
                        return false;
                }
            }
            return true;
        }
        bool finish() { return end_run(false); }

    private:
        // A run longer than this is handed on in parts: only a run's two ends are trimmed, and
        // an entity is never cut.
        static constexpr std::size_t kLongRun = 64 * 1024;

        bool end_run(bool space)
        {
            std::string_view t = m_started ? trim_white_space_end(m_run) : trim_white_space(m_run);
            bool more = true;
            if (!t.empty() || (m_started && space)) {
                std::string words = decode_entities(t);
                if (space)
                    words += ' ';
                more = m_emit(words);
            }
            m_run.clear();
            m_started = false;
            return more;
        }

        bool hand_on_part()
        {
            std::string_view run = m_run;
            if (!m_started)
                run = trim_white_space_start(run);
            if (run.size() < 64) {
                m_run = std::string(run);
                return true;
            }
            std::size_t cut = run.size() - 8;
            // Never inside an entity or a character.
            auto amp = run.find('&', cut - 8);
            if (amp != std::string_view::npos && amp < cut)
                cut = amp;
            while (cut > 0 && (static_cast<unsigned char>(run[cut]) & 0xC0) == 0x80)
                --cut;
            if (cut == 0)
                return true;
            bool more = m_emit(decode_entities(run.substr(0, cut)));
            m_run = std::string(run.substr(cut));
            m_started = true;
            return more;
        }

        const std::function<bool(std::string_view)>& m_emit;
        std::string m_run;
        bool m_in_tag = false;
        bool m_started = false; // part of the current run was handed on
    };
}

std::string office_part_text(const std::string& xml)
{
    std::string text;
    std::function<bool(std::string_view)> take = [&](std::string_view words) {
        text += words;
        return true;
    };
    PartScanner scan(take);
    scan.feed(xml);
    scan.finish();
    return text;
}

bool office_text_pieces(const std::string& path, const std::function<bool(std::string_view)>& take)
{
    // Only the directory and what is read of one part are ever in memory.
    auto zip = ZipImage::open(path);
    if (!zip)
        return false;
    auto members = read_central_directory(zip->view());
    if (!members || !zip->read_local_headers(std::move(*members)) || !zip->refuse_shared_records())
        return false;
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
        if (size <= kOfficePartReadWhole) {
            auto data = zip->read_member(i, kMaxOfficePartBytes);
            if (!data || !is_valid_utf8(*data))
                continue;
            if (!take(office_part_text(*data)) || !take(" "))
                return true;
            continue;
        }
        // A large part is scanned as it is inflated, and only as far as the taker wants: its
        // check sum cannot be known before its end, and sequences that are not UTF-8 are
        // replaced.
        auto part = zip->member_data(i);
        if (!part || (m.method != 0 && m.method != 8))
            continue;
        bool stopped = false;
        std::function<bool(std::string_view)> valid = [&](std::string_view words) {
            stopped = stopped || !take(to_valid_utf8(words));
            return !stopped;
        };
        PartScanner scan(valid);
        InflateSink sink = [&](std::string_view piece) -> Result<void> {
            if (!scan.feed(piece))
                return fail("enough");
            return {};
        };
        if (m.method == 0) {
            ZipWindow window;
            (void)zip->read_in_pieces(*part, window, sink);
        } else {
            (void)inflate_to(zip->source(*part), std::min<std::size_t>(size, kMaxOfficePartBytes), sink);
        }
        if (stopped || !scan.finish() || !take(" "))
            return true;
    }
    return true;
}

std::optional<std::string> office_text(const std::string& path, std::size_t enough)
{
    std::string out;
    if (!office_text_pieces(path, [&](std::string_view words) {
            out += words;
            return out.size() < enough;
        }))
        return std::nullopt;
    if (trim_white_space(out).empty())
        return std::nullopt;
    return out;
}

std::optional<std::string> pdf_text(const std::string& path, std::size_t enough)
{
    PdfReader read = pdf_reader();
    if (!read)
        return std::nullopt;
    std::size_t size = 0;
    char* text = read(path.c_str(), enough, &size);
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
