#include "files/thumbnail.hpp"

#include "core/encode.hpp"
#include "core/fs.hpp"
#include "core/white_space.hpp"
#include "files/doc_text.hpp"
#include "files/extract.hpp"
#include "files/image.hpp"
#include "files/mp4_header.hpp"
#include "files/path_text.hpp"
#include "files/text_card.hpp"
#include "files/text_case.hpp"
#include "files/unique_fd.hpp"
#include "files/zip_image.hpp"
#include "files/zip_reader.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace qv::files {

namespace {
    enum class Kind { Office, Pdf, Video, Picture };

    Kind kind_of(const std::optional<std::string>& ext)
    {
        if (!ext)
            return Kind::Picture;
        if (*ext == "docx" || *ext == "pptx" || *ext == "xlsx")
            return Kind::Office;
        if (*ext == "pdf")
            return Kind::Pdf;
        if (*ext == "mp4" || *ext == "mov" || *ext == "m4v" || *ext == "avi" || *ext == "mkv" || *ext == "webm")
            return Kind::Video;
        return Kind::Picture;
    }

    Result<std::string> encode(const RgbImage& img)
    {
        auto jpeg = encode_jpeg_q75(img);
        if (!jpeg)
            return fail("cannot encode thumbnail: " + jpeg.error().message);
        return jpeg;
    }

    Result<std::string> scaled(const Decoded& d, std::uint32_t side)
    {
        auto [w, h] = fit_within(d.full_width, d.full_height, side);
        return encode(resize_area(d.image, w, h));
    }

    std::string words_joined(std::string_view text)
    {
        // Split at Unicode white space, joined by single spaces.
        std::string out;
        std::string valid = to_valid_utf8(text);
        std::size_t i = 0;
        auto space_len = [&](std::size_t at) -> std::size_t {
            auto d = decode_utf8_char(valid, at);
            return is_unicode_white_space(d.code_point) ? d.length : 0;
        };
        bool pending_space = false;
        while (i < valid.size()) {
            if (std::size_t n = space_len(i)) {
                pending_space = !out.empty();
                i += n;
                continue;
            }
            if (pending_space) {
                out += ' ';
                pending_space = false;
            }
            out += valid[i++];
        }
        return out;
    }

    struct Card {
        const char* label;
        Rgb band;
    };
    Card office_card(const std::string& ext)
    {
        if (ext == "docx")
            return { "DOCX", { 40, 90, 200 } };
        if (ext == "pptx")
            return { "PPTX", { 210, 110, 30 } };
        return { "XLSX", { 30, 140, 80 } };
    }

    bool is_media_name(const std::string& name)
    {
        std::string low = lower_text(name);
        bool in_media
            = low.rfind("word/media/", 0) == 0 || low.rfind("ppt/media/", 0) == 0 || low.rfind("xl/media/", 0) == 0;
        if (!in_media)
            return false;
        for (const char* ext : { ".png", ".jpg", ".jpeg", ".bmp", ".gif" }) {
            std::string_view e(ext);
            if (low.size() >= e.size() && low.compare(low.size() - e.size(), e.size(), e) == 0)
                return true;
        }
        return false;
    }

    // The first stored picture that decodes, by stored name in byte order. An archive whose
    // members share their data has none.
    std::optional<Decoded> office_picture(const std::string& path, std::uint32_t side)
    {
        // Only the directory and the entry being tried are ever in memory.
        auto zip = ZipImage::open(path);
        if (!zip)
            return std::nullopt;
        auto members = read_central_directory(zip->view());
        if (!members || !zip->read_local_headers(std::move(*members)) || !zip->refuse_shared_records())
            return std::nullopt;
        const auto& all = zip->members();
        std::vector<std::size_t> media;
        for (std::size_t i = 0; i < all.size(); ++i)
            if (is_media_name(all[i].name))
                media.push_back(i);
        std::stable_sort(
            media.begin(), media.end(), [&](std::size_t a, std::size_t b) { return all[a].name < all[b].name; });
        std::size_t left = kMaxOfficeMediaTotalBytes;
        DecodeAllowance decoding { kMaxOfficePicturesDecodedBytes };
        if (media.size() > kMaxOfficeMediaTried)
            media.resize(kMaxOfficeMediaTried);
        for (std::size_t i : media) {
            const ZipMember* m = &all[i];
            std::size_t size = m->method == 0 ? m->compressed_size : m->uncompressed_size;
            if (size > kMaxOfficeMediaBytes)
                continue;
            if (size > left)
                break;
            left -= size;
            auto bytes = zip->read_member(i, kMaxOfficeMediaBytes);
            if (!bytes)
                continue;
            auto pic = decode_image_guess(*bytes, side, &decoding);
            if (pic)
                return std::move(*pic);
            if (decoding.left == 0)
                break;
        }
        return std::nullopt;
    }

    std::string video_text(const std::string& path)
    {
        // Without waiting: a named pipe may have taken the regular file's place since it was
        // looked at.
        struct stat st;
        auto fd = open_regular(AT_FDCWD, path.c_str(), true, &st);
        if (!fd)
            return {};
        auto header = read_mp4_header(fd->get(), static_cast<std::uint64_t>(st.st_size));
        if (!header)
            return {};
        return video_caption(*header);
    }
}

std::uint32_t thumbnail_side(std::uint32_t max_size) { return std::clamp<std::uint32_t>(max_size, 16, 512); }

std::optional<std::string> thumbnail_extension(const std::string& path)
{
    auto name = last_component(path);
    if (!name)
        return std::nullopt;
    auto dot = name->rfind('.');
    if (dot == std::string::npos || dot == 0)
        return std::nullopt;
    return lower_text(to_valid_utf8(name->substr(dot + 1)));
}

namespace {
    std::atomic<std::uint64_t> g_content_reads { 0 };

    // st: what the file is (none: it is not a regular file, and nothing of it is read).
    Result<std::string> thumbnail_from(const std::string& path, const struct stat* st, std::uint32_t max_size,
        const std::optional<std::string>& ext, const std::string& shown)
    {
        const auto length = st ? static_cast<std::uint64_t>(st->st_size) : 0;
        const std::uint32_t side = thumbnail_side(max_size);
        const Kind kind = kind_of(ext);

        if ((kind == Kind::Office || kind == Kind::Pdf) && length > kMaxDocumentFileBytes)
            return fail("too large to thumbnail");
        if (kind == Kind::Picture && length > kMaxPictureFileBytes)
            return fail("too large to thumbnail");
        // Reading a pipe or a device named like a picture could block for ever or never end: only
        // regular files are read; other kinds of file get their card without text.
        const bool regular = st && S_ISREG(st->st_mode);
        if (regular)
            g_content_reads.fetch_add(1);

        switch (kind) {
        case Kind::Picture: {
            auto decode = [&]() -> Result<Decoded> {
                auto format = ext ? format_from_extension(*ext) : std::nullopt;
                if (!format)
                    return fail("the image format is not supported");
                if (!regular)
                    return fail("not a regular file");
                auto bytes = TRY(read_whole_file(path));
                return decode_image(bytes, *format, side);
            };
            auto pic = decode();
            if (!pic)
                return fail("cannot decode " + shown + ": " + pic.error().message);
            return scaled(*pic, side);
        }
        case Kind::Office: {
            auto card = office_card(*ext);
            if (!regular)
                return encode(text_card(side, card.label, card.band, ""));
            if (auto pic = office_picture(path, side))
                return scaled(*pic, side);
            return encode(text_card(side, card.label, card.band, office_text(path, kCardTextBytes).value_or("")));
        }
        case Kind::Pdf:
            return encode(text_card(side, "PDF", { 196, 44, 44 },
                regular ? words_joined(pdf_text(path, kCardTextBytes).value_or("")) : std::string()));
        case Kind::Video:
            return encode(text_card(side, "VIDEO", { 35, 35, 40 }, regular ? video_text(path) : std::string()));
        }
        return fail("too large to thumbnail");
    }
}

Result<std::string> thumbnail_jpeg_as(const std::string& path, std::uint32_t max_size,
    const std::optional<std::string>& ext, const std::string& shown)
{
    struct stat st;
    if (has_nul(path))
        return fail("cannot read " + shown + ": " + os_error_text(EINVAL));
    if (::stat(path.c_str(), &st) != 0)
        return fail("cannot read " + shown + ": " + last_os_error());
    return thumbnail_from(path, &st, max_size, ext, shown);
}

Result<std::string> thumbnail_jpeg(const std::string& path, std::uint32_t max_size, const std::string& shown_path)
{
    const std::string& shown = shown_path.empty() ? path : shown_path;
    return thumbnail_jpeg_as(path, max_size, thumbnail_extension(shown), shown);
}

Result<std::string> thumbnail_card_jpeg(
    std::uint32_t max_size, const std::optional<std::string>& ext, const std::string& shown)
{
    return thumbnail_from({}, nullptr, max_size, ext, shown);
}

bool thumbnail_is_picture(const std::optional<std::string>& ext) { return kind_of(ext) == Kind::Picture; }

bool thumbnail_is_document(const std::optional<std::string>& ext)
{
    return kind_of(ext) == Kind::Office || kind_of(ext) == Kind::Pdf;
}

std::uint64_t thumbnail_content_reads() { return g_content_reads.load(); }

Result<std::string> make_thumbnail(const std::string& path, std::uint32_t max_size)
{
    auto jpeg = TRY(thumbnail_jpeg(path, max_size));
    return "data:image/jpeg;base64," + base64_encode(jpeg);
}

} // namespace qv::files
