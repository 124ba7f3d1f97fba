#include "platform/icons.hpp"

#include "core/encode.hpp"
#include "core/fs.hpp"
#include "core/pool.hpp"
#include "platform/platform_commands.hpp"
#include "platform/text.hpp"
#include "shell/api.hpp"
#include "shell/app.hpp"

namespace qv::platform {
namespace {

    bool starts_with_bytes(std::string_view s, std::size_t at, std::initializer_list<unsigned char> bytes)
    {
        if (s.size() < at + bytes.size())
            return false;
        std::size_t i = at;
        for (unsigned char b : bytes)
            if (static_cast<unsigned char>(s[i++]) != b)
                return false;
        return true;
    }

    std::string size_text(std::uint64_t limit)
    {
        return "image is larger than " + std::to_string(limit / 1048576) + " MB";
    }

    Result<std::string> read_picked_file(const std::string& path)
    {
        auto data = read_file(path);
        if (!data)
            return fail("read " + path + ": " + data.error().message);
        return std::move(*data);
    }

    // The open-file dialog, shown from the blocking pool; nullopt when the person closed it.
    std::optional<std::string> pick_image(App& app, const std::string& title, const FileFilter& filter)
    {
        if (!app.desktop)
            return std::nullopt;
        auto desktop = app.desktop;
        return blocking_pool().run([&] { return desktop->pick_file(title, { filter }); });
    }

    Result<OrderedJson> set_project_icon(App& app, const std::string& slug, const std::optional<std::string>& url)
    {
        std::string image;
        std::string wanted = url ? trim_unicode(*url) : std::string();
        if (!wanted.empty()) {
            FetchedImage fetched = TRY(fetch_image(app.platform, wanted, kIconUploadLimit));
            if (fetched.kind != "png")
                return fail("that URL isn't a PNG — turn on \"Generate a background\" to use any image format");
            image = std::move(fetched.bytes);
        } else {
            auto picked = pick_image(app, "Choose a PNG icon for this project", { "PNG image", { "*.png" } });
            if (!picked)
                return OrderedJson(false);
            image = TRY(read_picked_file(*picked));
        }
        SignedIn who = TRY(app.platform.signed_in());
        HttpRequest req = app.platform.record_request(who, "PUT", "/api/projects/" + path_segment(slug) + "/icon");
        req.headers.emplace_back("content-type", "image/png");
        req.body = std::move(image);
        req.accept_body_error = true; // the status alone decides
        HttpResponse resp = TRY(http_send(req));
        TRYV(check_status(resp));
        return OrderedJson(true);
    }

    Result<OrderedJson> generate_project_icon(
        App& app, const std::string& project, const std::optional<std::string>& url)
    {
        std::string image;
        std::string ext;
        std::string wanted = url ? trim_unicode(*url) : std::string();
        if (!wanted.empty()) {
            FetchedImage fetched = TRY(fetch_image(app.platform, wanted, kIconGenerateLimit));
            image = std::move(fetched.bytes);
            ext = std::move(fetched.kind);
        } else {
            auto picked = pick_image(app, "Choose an image for this project's icon",
                { "Images", { "*.png", "*.jpg", "*.jpeg", "*.webp", "*.gif", "*.bmp" } });
            if (!picked)
                return OrderedJson(nullptr);
            ext = icon_extension(*picked);
            // Checked before reading, so a huge file is never loaded whole.
            std::error_code ec;
            auto size = fs::file_size(*picked, ec);
            if (!ec && size > kIconGenerateLimit)
                return fail(size_text(kIconGenerateLimit));
            image = TRY(read_picked_file(*picked));
            if (image.size() > kIconGenerateLimit)
                return fail(size_text(kIconGenerateLimit));
        }
        OrderedJson body { { "ext", ext }, { "imageB64", base64_encode(image) } };
        image.clear();
        return app.platform.fetch_json("POST", "/api/projects/" + path_segment(project) + "/icon/generate", body);
    }

} // namespace

std::optional<std::string> image_kind(std::string_view b)
{
    if (starts_with_bytes(b, 0, { 0x89, 0x50, 0x4E, 0x47 }))
        return "png";
    if (starts_with_bytes(b, 0, { 0xFF, 0xD8, 0xFF }))
        return "jpg";
    if (starts_with_bytes(b, 0, { 0x47, 0x49, 0x46, 0x38 }))
        return "gif";
    if (b.size() >= 13 && starts_with_bytes(b, 0, { 0x52, 0x49, 0x46, 0x46 })
        && starts_with_bytes(b, 8, { 0x57, 0x45, 0x42, 0x50 }))
        return "webp";
    if (starts_with_bytes(b, 0, { 0x42, 0x4D }))
        return "bmp";
    return std::nullopt;
}

Result<FetchedImage> fetch_image(const PlatformClient& client, const std::string& raw_url, std::uint64_t limit)
{
    std::string url = trim_unicode(raw_url);
    if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0)
        return fail("the image URL must start with http:// or https://");
    HttpRequest req;
    req.url = url;
    req.timeout = client.timing().image_fetch;
    // The client stops the transfer as soon as the body would pass the limit (or at once when
    // the announced length already does), so an oversized image is never held.
    req.max_body = limit;
    auto resp = http_send(req);
    if (!resp)
        return fail("fetch image: " + resp.error().message);
    if (!resp->ok())
        return fail("fetch image: " + http_status_text(resp->status));
    if (resp->body_too_large)
        return fail(size_text(limit));
    FetchedImage image;
    image.bytes = std::move(resp->body);
    auto kind = image_kind(image.bytes);
    if (!kind)
        return fail("that URL doesn't point to an image (PNG, JPEG, WebP, GIF, or BMP)");
    image.kind = *kind;
    return image;
}

std::string icon_extension(const std::string& path)
{
    std::string name = fs::path(path).filename().string();
    auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || name == "..")
        return "png";
    return lower_case(name.substr(dot + 1));
}

void register_icon_commands(CommandRegistry& r)
{
    r.add<"set_project_icon">([](Call& c, std::string slug, std::optional<std::string> url) -> CommandResult {
        return set_project_icon(c.app(), slug, url);
    });
    r.add<"generate_project_icon">([](Call& c, std::string project, std::optional<std::string> url) -> CommandResult {
        return generate_project_icon(c.app(), project, url);
    });
}

} // namespace qv::platform
