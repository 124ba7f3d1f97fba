// Files and folders from this machine into a project's asset folder, sent as multipart forms
// streamed from disk.
#include "core/fs.hpp"
#include "shell/api.hpp"
#include "transfers/common.hpp"
#include "transfers/transfers.hpp"

namespace qv::transfers {
namespace {

    std::string too_many_in_drop()
    {
        return "more than " + std::to_string(kMaxUploadFiles) + " files in the drop \u2014 upload a smaller set";
    }

    std::string too_many_in_folder()
    {
        return "folder has more than " + std::to_string(kMaxUploadFiles) + " files \u2014 upload a subfolder instead";
    }

    bool sendable_size(std::uint64_t size) { return size >= 1 && size <= kMaxUploadBytes; }

    bool is_skipped_folder(const std::string& name)
    {
        return name == "dist" || name == "build" || name == "target" || name == "node_modules";
    }

    // The final name of a path as the page gave it: trailing separators do not count, and a
    // root or a path ending in ".." has none.
    std::optional<std::string> final_name(std::string_view path)
    {
        while (path.size() > 1 && path.back() == '/')
            path.remove_suffix(1);
        auto name = fs::path(std::string(path)).filename().string();
        if (name.empty() || name == ".." || name == "/" || name == ".")
            return std::nullopt;
        return name;
    }

    std::string slashes(std::string text)
    {
        for (auto& c : text) {
            if (c == '\\')
                c = '/';
        }
        return text;
    }

    // The record the platform answers for one batch: `saved` an array, `rejected` an array of
    // strings, both optional; every other member is ignored.
    Result<void> add_reply(const HttpResponse& response, OrderedJson& saved, OrderedJson& rejected)
    {
        auto value = parse_json_strict_ordered(response.body);
        if (!value || !value->is_object())
            return fail(kDecodeErrorText);
        if (auto it = value->find("saved"); it != value->end()) {
            if (!it->is_array())
                return fail(kDecodeErrorText);
            for (auto& entry : *it)
                saved.push_back(entry);
        }
        if (auto it = value->find("rejected"); it != value->end()) {
            if (!it->is_array())
                return fail(kDecodeErrorText);
            for (auto& entry : *it) {
                if (!entry.is_string())
                    return fail(kDecodeErrorText);
            }
            for (auto& entry : *it)
                rejected.push_back(entry);
        }
        return {};
    }

    OrderedJson answer_of(OrderedJson saved, OrderedJson rejected)
    {
        OrderedJson filenames = OrderedJson::array();
        for (const auto& entry : saved) {
            if (!entry.is_object())
                continue;
            auto it = entry.find("filename");
            if (it != entry.end() && it->is_string())
                filenames.push_back(*it);
        }
        OrderedJson out = OrderedJson::object();
        out["saved"] = std::move(saved);
        out["rejected"] = std::move(rejected);
        out["filenames"] = std::move(filenames);
        return out;
    }

    // One request with these items; each file is read from disk while it is sent, so memory
    // stays flat whatever the sizes.
    Result<void> send_batch(
        const HttpRequest& base, const std::vector<UploadItem>& items, OrderedJson& saved, OrderedJson& rejected)
    {
        std::vector<std::pair<std::string, std::shared_ptr<os::FileReader>>> readers;
        HttpRequest request = base;
        for (const auto& item : items) {
            auto reader = os::FileReader::open(item.path);
            if (!reader)
                return fail("read " + item.path + ": " + reader.error().message);
            request.multipart.push_back({ "file", item.name, file_source(*reader) });
            readers.emplace_back(item.path, std::move(*reader));
        }
        auto response = http_send(request);
        for (const auto& [path, reader] : readers) {
            if (auto error = reader->read_error())
                return fail("read " + path + ": " + *error);
        }
        if (!response)
            return tl::unexpected(response.error());
        if (!response->ok()) {
            std::string text = response->body_error ? std::string() : decode_body_text(*response);
            return fail("HTTP " + std::to_string(response->status) + ": " + text);
        }
        if (response->body_error)
            return tl::unexpected(body_failure(*response));
        return add_reply(*response, saved, rejected);
    }

    Result<HttpRequest> assets_request(const std::string& project, const TransferTiming& timing)
    {
        HttpRequest request
            = TRY(PlatformClient::request("POST", "/api/projects/" + path_segment(project) + "/assets"));
        request.stall_timeout = timing.upload_silence;
        request.accept_body_error = true;
        return request;
    }

} // namespace

Result<void> walk_asset_folder(
    const std::string& root, const std::string& prefix, UploadSet& set, const std::string& too_many)
{
    const fs::path root_path = root;
    std::vector<fs::path> stack { root_path };
    while (!stack.empty()) {
        fs::path folder = std::move(stack.back());
        stack.pop_back();
        std::error_code ec;
        fs::directory_iterator it(folder, ec);
        if (ec)
            return fail(os_error_text(ec.value()));
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec)
                break; // the rest of this folder cannot be read
            const fs::directory_entry& entry = *it;
            std::string name = entry.path().filename().string();
            if (name.empty() || name.front() == '.')
                continue;
            std::error_code type_ec;
            auto status = entry.symlink_status(type_ec);
            if (type_ec)
                continue;
            if (fs::is_symlink(status))
                continue;
            if (fs::is_directory(status)) {
                if (!is_skipped_folder(name))
                    stack.push_back(entry.path());
                continue;
            }
            std::string upload_name = prefix + "/" + slashes(path_to_utf8(entry.path().lexically_relative(root_path)));
            // Only regular files have content to send; anything else counts as empty.
            std::error_code size_ec;
            std::uint64_t size = fs::is_regular_file(status) ? entry.file_size(size_ec) : 0;
            if (size_ec)
                size = 0;
            if (!sendable_size(size)) {
                set.refused.push_back(std::move(upload_name));
                continue;
            }
            if (set.items.size() >= kMaxUploadFiles)
                return fail(too_many);
            set.items.push_back({ entry.path().string(), std::move(upload_name) });
        }
    }
    return {};
}

Result<UploadSet> collect_drop(const std::vector<std::string>& paths)
{
    UploadSet set;
    const std::string too_many = too_many_in_drop();
    for (const auto& path : paths) {
        auto name = final_name(path);
        if (!name || name->front() == '.')
            continue;
        std::error_code ec;
        auto status = fs::status(path, ec); // follows links
        if (ec)
            return fail(path + ": " + os_error_text(ec.value()));
        if (fs::is_directory(status)) {
            TRYV(walk_asset_folder(path, to_valid_utf8(*name), set, too_many));
            continue;
        }
        // Only regular files have content to send; anything else counts as empty.
        std::uint64_t size = fs::is_regular_file(status) ? fs::file_size(path, ec) : 0;
        if (ec)
            return fail(path + ": " + os_error_text(ec.value()));
        if (!sendable_size(size)) {
            set.refused.push_back(to_valid_utf8(*name));
            continue;
        }
        if (set.items.size() >= kMaxUploadFiles)
            return fail(too_many);
        set.items.push_back({ path, to_valid_utf8(*name) });
    }
    if (set.items.empty())
        return fail("nothing uploadable in the drop");
    return set;
}

Result<OrderedJson> upload_asset_batches(const std::string& project, const UploadSet& set, const TransferTiming& timing)
{
    HttpRequest base = TRY(assets_request(project, timing));
    OrderedJson saved = OrderedJson::array();
    OrderedJson rejected = OrderedJson::array();
    for (const auto& name : set.refused)
        rejected.push_back(name);
    for (std::size_t at = 0; at < set.items.size(); at += kUploadBatch) {
        auto end = std::min(at + kUploadBatch, set.items.size());
        std::vector<UploadItem> batch(
            set.items.begin() + static_cast<std::ptrdiff_t>(at), set.items.begin() + static_cast<std::ptrdiff_t>(end));
        TRYV(send_batch(base, batch, saved, rejected));
    }
    return answer_of(std::move(saved), std::move(rejected));
}

Result<OrderedJson> upload_assets(App& app, const std::string& project)
{
    std::vector<FileFilter> filters {
        { "Images", { "*.png", "*.jpg", "*.jpeg", "*.gif", "*.webp", "*.svg", "*.bmp", "*.ico", "*.avif" } },
    };
    auto chosen = TRY(run_dialog<std::vector<std::string>>(app,
        [&](DesktopServices& d) { return d.pick_files("Upload images to the project's assets/ folder", filters); }));
    if (!chosen || chosen->empty())
        return OrderedJson(nullptr);
    HttpRequest base = TRY(assets_request(project, app.timings.get<TransferTiming>()));
    std::vector<UploadItem> items;
    for (const auto& path : *chosen) {
        std::string name = fs::path(path).filename().string();
        items.push_back({ path, name.empty() ? std::string("image") : to_valid_utf8(name) });
    }
    OrderedJson saved = OrderedJson::array();
    OrderedJson rejected = OrderedJson::array();
    TRYV(send_batch(base, items, saved, rejected));
    return answer_of(std::move(saved), std::move(rejected));
}

Result<OrderedJson> upload_asset_paths(
    const std::string& project, const std::vector<std::string>& paths, const TransferTiming& timing)
{
    UploadSet set = TRY(collect_drop(paths));
    return upload_asset_batches(project, set, timing);
}

Result<OrderedJson> upload_assets_folder(App& app, const std::string& project)
{
    auto chosen = TRY(run_dialog<std::string>(
        app, [&](DesktopServices& d) { return d.pick_folder("Upload a folder to the project's assets/"); }));
    if (!chosen)
        return OrderedJson(nullptr);
    std::string prefix = final_name(*chosen).value_or("folder");
    UploadSet set;
    TRYV(walk_asset_folder(*chosen, to_valid_utf8(prefix), set, too_many_in_folder()));
    if (set.items.empty())
        return fail("no uploadable files in that folder");
    return upload_asset_batches(project, set, app.timings.get<TransferTiming>());
}

} // namespace qv::transfers
