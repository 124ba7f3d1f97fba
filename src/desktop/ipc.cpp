#include "desktop/ipc.hpp"

#include "core/utf8.hpp"
#include "desktop/main_thread.hpp"
#include "shell/app.hpp"
#include "shell/dispatcher.hpp"

#include <glib.h>

#include <atomic>
#include <charconv>
#include <cstdint>

namespace qv::desktop {

namespace {

    // Guarantees one reply: the first answer wins, later ones are dropped, and a call whose
    // work is dropped without an answer is answered when the last reference goes away.
    class ReplyOnce {
    public:
        explicit ReplyOnce(std::function<void(PageReply)> fn)
            : m_fn(std::move(fn))
        {
        }
        ~ReplyOnce()
        {
            if (!m_done.exchange(true)) {
                PageReply r;
                r.ok = false;
                r.error = "the application is shutting down";
                deliver(std::move(m_fn), std::move(r));
            }
        }
        void answer(PageReply r)
        {
            if (m_done.exchange(true))
                return;
            deliver(std::move(m_fn), std::move(r));
        }

    private:
        // The reply is moved along, never copied: a large value (a folder listing, a file's
        // text) would otherwise be copied once per hop.
        static void deliver(std::function<void(PageReply)> fn, PageReply r)
        {
            run_on_main([fn = std::move(fn), r = std::move(r)]() mutable { fn(std::move(r)); });
        }

        std::atomic<bool> m_done { false };
        std::function<void(PageReply)> m_fn;
    };

    PageReply ok(OrderedJson v)
    {
        PageReply r;
        r.value = std::move(v);
        return r;
    }

    PageReply err(std::string text)
    {
        PageReply r;
        r.ok = false;
        r.error = std::move(text);
        return r;
    }

    std::string string_arg(const OrderedJson& args, const char* key)
    {
        if (args.is_object()) {
            auto it = args.find(key);
            if (it != args.end() && it->is_string())
                return it->get<std::string>();
        }
        return {};
    }

    // Folders the page may ask for by name.
    std::optional<std::string> known_directory(const std::string& name)
    {
        auto special = [](GUserDirectory d) -> std::optional<std::string> {
            const char* p = g_get_user_special_dir(d);
            if (!p)
                return std::nullopt;
            return std::string(p);
        };
        if (name == "temp")
            return std::string(g_get_tmp_dir());
        if (name == "home")
            return std::string(g_get_home_dir());
        if (name == "cache")
            return std::string(g_get_user_cache_dir());
        if (name == "config")
            return std::string(g_get_user_config_dir());
        if (name == "data")
            return std::string(g_get_user_data_dir());
        if (name == "appData")
            return std::string(g_get_user_data_dir()) + "/" + kAppIdentifier;
        if (name == "desktop")
            return special(G_USER_DIRECTORY_DESKTOP);
        if (name == "document")
            return special(G_USER_DIRECTORY_DOCUMENTS);
        if (name == "download")
            return special(G_USER_DIRECTORY_DOWNLOAD);
        if (name == "picture")
            return special(G_USER_DIRECTORY_PICTURES);
        if (name == "audio")
            return special(G_USER_DIRECTORY_MUSIC);
        if (name == "video")
            return special(G_USER_DIRECTORY_VIDEOS);
        return std::nullopt;
    }

    PageReply from_result(CommandResult r, BlobStore& blobs, const std::string& owner)
    {
        if (!r)
            return err(r.error().message);
        if (r->is_binary()) {
            // Moved, not copied: a track's bytes exist once between the body and the page.
            BlobStore::Bytes bytes = std::move(r->get_binary());
            PageReply out;
            out.blob_id = blobs.put(std::move(bytes), owner);
            return out;
        }
        return ok(std::move(*r));
    }

} // namespace

IpcRouter::IpcRouter(App& app, const Capability& capability, std::shared_ptr<PageDialogs> dialogs, InvokeFn invoke)
    : m_app(app)
    , m_capability(capability)
    , m_dialogs(std::move(dialogs))
    , m_invoke(invoke ? std::move(invoke) : InvokeFn(&invoke_handler))
{
}

bool IpcRouter::framework_command(const std::string& label, const std::string& command, const OrderedJson& args,
    const std::function<void(PageReply)>& reply)
{
    // The framework's own page scripts (alert and confirm boxes) are part of every app page
    // and carry no access rule of their own.
    if (command == "dialog:alert") {
        m_dialogs->alert(label, string_arg(args, "message"));
        reply(ok(nullptr));
        return true;
    }
    if (command == "dialog:confirm") {
        m_dialogs->confirm(label, string_arg(args, "message"), [reply](bool yes) { reply(ok(yes)); });
        return true;
    }
    if (command.rfind("plugin:", 0) != 0)
        return false;

    if (!acl_allows(m_capability, label, command)) {
        reply(err(acl_refusal_text(command)));
        return true;
    }
    auto& desktop = m_app.desktop;
    if (command == "plugin:event|emit") {
        auto name = string_arg(args, "event");
        if (name.empty()) {
            reply(err("an event needs a name"));
            return true;
        }
        OrderedJson payload = args.is_object() && args.contains("payload") ? args["payload"] : OrderedJson(nullptr);
        m_app.emit(name, payload);
        reply(ok(nullptr));
    } else if (command == "plugin:event|listen" || command == "plugin:event|unlisten") {
        // Every app window receives every event; the page script filters by name itself.
        reply(ok(nullptr));
    } else if (command == "plugin:window|set_fullscreen") {
        bool on = args.is_object() && args.value("value", false);
        auto r = desktop->set_fullscreen(label, on);
        reply(r ? ok(nullptr) : err(r.error().message));
    } else if (command == "plugin:path|resolve_directory") {
        auto dir = known_directory(string_arg(args, "directory"));
        if (!dir)
            reply(err("unknown path"));
        else
            reply(ok(*dir));
    } else if (command == "plugin:opener|open_url") {
        auto url = string_arg(args, "url");
        if (!opener_scope_allows(m_capability, url)) {
            reply(err("Not allowed to open url " + url));
            return true;
        }
        auto r = desktop->open_url(url);
        reply(r ? ok(nullptr) : err(r.error().message));
    } else if (command == "plugin:opener|reveal_item_in_dir") {
        std::vector<std::string> paths;
        if (args.is_object() && args.contains("paths")) {
            const OrderedJson& p = args["paths"];
            if (p.is_string())
                paths.push_back(p.get<std::string>());
            else if (p.is_array())
                for (const auto& e : p)
                    if (e.is_string())
                        paths.push_back(e.get<std::string>());
        }
        if (paths.empty()) {
            reply(err("no path to reveal"));
            return true;
        }
        for (const auto& p : paths) {
            auto r = desktop->reveal_path(p);
            if (!r) {
                reply(err(r.error().message));
                return true;
            }
        }
        reply(ok(nullptr));
    } else if (command == "plugin:notification|notify") {
        auto r = desktop->notify(string_arg(args, "title"), string_arg(args, "body"));
        reply(r ? ok(nullptr) : err(r.error().message));
    } else if (command == "plugin:notification|is_permission_granted") {
        reply(ok(true));
    } else if (command == "plugin:notification|request_permission"
        || command == "plugin:notification|permission_state") {
        reply(ok("granted"));
    } else if (command == "plugin:app|name") {
        reply(ok("Quorvane"));
    } else if (command == "plugin:app|version") {
        reply(ok(kVersion));
    } else if (command == "plugin:app|identifier") {
        reply(ok(kAppIdentifier));
    } else {
        reply(err(command_not_found_text(command)));
    }
    return true;
}

namespace {

    // The names framework_command answers; everything else is a program command.
    bool is_framework_command(std::string_view command)
    {
        return command.starts_with("plugin:") || command == "dialog:alert" || command == "dialog:confirm";
    }

} // namespace

void IpcRouter::invoke(const std::string& label, const std::string& command, OrderedJson args,
    std::function<void(PageReply)> reply, const std::string& blob_owner)
{
    if (!is_framework_command(command)) {
        program_command(label, command, args.is_null() ? OrderedJson::object() : std::move(args), std::move(reply),
            blob_owner.empty() ? label : blob_owner);
        return;
    }
    auto once = std::make_shared<ReplyOnce>(std::move(reply));
    auto answer = [once](PageReply r) { once->answer(std::move(r)); };
    try {
        framework_command(label, command, args, answer);
    } catch (const std::exception& e) {
        answer(err(std::string("the command failed: ") + e.what()));
    } catch (...) {
        answer(err("the command failed"));
    }
}

bool IpcRouter::invoke_text(const std::string& label, const std::string& command, std::string_view args_json,
    std::function<void(PageReply)> reply)
{
    // Most calls carry no arguments: no reader for those.
    bool empty = args_json == "{}";
    if (is_framework_command(command)) {
        auto args = empty ? std::optional<OrderedJson>(OrderedJson::object()) : parse_json_lenient_ordered(args_json);
        if (!args)
            return false;
        invoke(label, command, std::move(*args), std::move(reply));
        return true;
    }
    auto args = empty ? std::optional<OrderedJson>(OrderedJson::object()) : parse_json_lenient_ordered(args_json);
    if (!args)
        return false;
    program_command(label, command, args->is_null() ? OrderedJson::object() : std::move(*args), std::move(reply), label);
    return true;
}

void IpcRouter::program_command(const std::string& label, const std::string& command, OrderedJson args,
    std::function<void(PageReply)> reply, const std::string& blob_owner)
{
    auto once = std::make_shared<ReplyOnce>(std::move(reply));
    try {
        Invocation inv;
        inv.command = command;
        inv.payload = std::move(args);
        inv.window = label;
        bool known = m_invoke(m_app, std::move(inv), [once, blobs = m_blobs, owner = blob_owner](CommandResult r) {
            once->answer(from_result(std::move(r), *blobs, owner));
        });
        if (!known)
            once->answer(err(command_not_found_text(command)));
    } catch (const std::exception& e) {
        once->answer(err(std::string("the command failed: ") + e.what()));
    } catch (...) {
        once->answer(err("the command failed"));
    }
}

namespace {

    // Writes a value exactly as dump_json would, without its serializer: the reply's path is
    // hot and most values are objects, arrays, strings and integers. Floating-point numbers,
    // text that is not valid UTF-8 (which dump_json repairs) and binary values go through
    // dump_json itself.
    void append_json(std::string& out, const OrderedJson& v)
    {
        auto string = [&out](const std::string& text) {
            if (!is_valid_utf8(text)) {
                out += dump_json(OrderedJson(text));
                return;
            }
            out.push_back('"');
            append_json_escaped(out, text);
            out.push_back('"');
        };
        auto integer = [&out](auto n) {
            char digits[24];
            auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
            out.append(digits, end);
        };
        switch (v.type()) {
        case OrderedJson::value_t::null:
            out += "null";
            return;
        case OrderedJson::value_t::boolean:
            out += v.get<bool>() ? "true" : "false";
            return;
        case OrderedJson::value_t::number_integer:
            integer(v.get<std::int64_t>());
            return;
        case OrderedJson::value_t::number_unsigned:
            integer(v.get<std::uint64_t>());
            return;
        case OrderedJson::value_t::string:
            string(v.get_ref<const std::string&>());
            return;
        case OrderedJson::value_t::array: {
            out.push_back('[');
            bool first = true;
            for (const auto& e : v) {
                if (!first)
                    out.push_back(',');
                first = false;
                append_json(out, e);
            }
            out.push_back(']');
            return;
        }
        case OrderedJson::value_t::object: {
            out.push_back('{');
            bool first = true;
            for (const auto& [key, value] : v.get_ref<const OrderedJson::object_t&>()) {
                if (!first)
                    out.push_back(',');
                first = false;
                string(key);
                out.push_back(':');
                append_json(out, value);
            }
            out.push_back('}');
            return;
        }
        default:
            out += dump_json(v);
            return;
        }
    }

} // namespace

std::string reply_envelope_text(const PageReply& r, std::string_view blob_base)
{
    // Written directly rather than through an envelope object, which would copy the value.
    std::string out;
    if (!r.ok) {
        out = R"({"ok":false,"error":)";
        out += dump_json(OrderedJson(r.error));
    } else if (!r.blob_id.empty()) {
        out = R"({"ok":true,"blob":)";
        std::string address(blob_base);
        address += r.blob_id;
        out += dump_json(OrderedJson(address));
    } else {
        out = R"({"ok":true,"value":)";
        append_json(out, r.value);
    }
    out += '}';
    return out;
}

} // namespace qv::desktop
