#include "voice/sfx.hpp"

#include "core/encode.hpp"
#include "core/fs.hpp"
#include "shell/signed_account.hpp"
#include "shell/api.hpp"
#include "shell/app.hpp"
#include "shell/config.hpp"
#include "shell/http.hpp"
#include "shell/token.hpp"

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace qv::voice {

namespace {

    bool ascii_alnum(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

    // Requests of the default client carry no user agent of their own; http_client's carry ours.
    HttpRequest sound_request(const SignedIn& who, const std::string& method, const std::string& path, bool product_agent)
    {
        HttpRequest request = PlatformClient::request(who, method, path);
        if (product_agent)
            carry_user_agent(request);
        request.accept_body_error = true;
        return request;
    }

    Result<HttpRequest> sound_request(const std::string& method, const std::string& path, bool product_agent)
    {
        return sound_request(TRY(PlatformClient::signed_in()), method, path, product_agent);
    }

    // The account whose takes a command works on, with the sign-in its requests go out with:
    // what one account's sync or generation fetches lands in that account's folder even when
    // another person signs in meanwhile.
    struct SoundAccount {
        SignedIn who;
        fs::path dir;
    };
    Result<SoundAccount> sound_account(const SfxTiming& timing)
    {
        AccountSignIn account = TRY(signed_in_account(timing.settings));
        fs::path dir = TRY(sfx_dir(account.id));
        return SoundAccount { std::move(account.who), std::move(dir) };
    }

} // namespace

Result<fs::path> sfx_dir(const std::string& account)
{
    fs::path dir = TRY(account_dir(account)) / "sfx";
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec)
        return fail(os_error_text(ec.value()));
    return dir;
}

Result<fs::path> sfx_dir()
{
    auto account = current_account();
    if (!account)
        return fail("not authenticated");
    return sfx_dir(*account);
}

bool valid_sound_name(std::string_view name, std::string_view take)
{
    for (char c : name)
        if (!ascii_alnum(c) && c != '-')
            return false;
    for (char c : take)
        if (!ascii_alnum(c))
            return false;
    return true;
}

bool plain_take_key(std::string_view key)
{
    if (key.empty() || key == "." || key == "..")
        return false;
    for (unsigned char c : key)
        if (c == '/' || c == '\\' || c == ':' || c < 0x20 || c == 0x7F)
            return false;
    return true;
}

Result<void> store_take(const fs::path& dir, const std::string& key, std::string_view audio)
{
    return write_file_atomic(dir / (key + ".mp3"), audio);
}

std::vector<std::string> sfx_local()
{
    std::vector<std::string> keys;
    auto dir = sfx_dir();
    if (!dir)
        return keys;
    DIR* d = ::opendir(dir->c_str());
    if (!d)
        return keys;
    while (dirent* e = ::readdir(d)) {
        std::string name = to_valid_utf8(e->d_name);
        if (name.size() >= 4 && name.compare(name.size() - 4, 4, ".mp3") == 0)
            keys.push_back(name.substr(0, name.size() - 4));
    }
    ::closedir(d);
    return keys;
}

Result<std::string> sfx_read(const std::string& name, const std::string& take)
{
    fs::path dir = TRY(sfx_dir());
    std::string key = name + "-" + take;
    // The name comes from the page: it may only ever name a file inside the cache folder.
    if (!plain_take_key(key))
        return fail("bad sound name");
    std::string audio = TRY(read_file(dir / (key + ".mp3")));
    return base64_encode(audio);
}

Result<bool> sfx_available(const SfxTiming& timing)
{
    HttpRequest request = TRY(sound_request("GET", "/api/sfx/available", false));
    request.timeout = timing.available;
    HttpResponse response = TRY(http_send(request));
    if (!response.ok())
        return false;
    OrderedJson value = TRY(answer_json(response));
    if (!value.is_object())
        return false;
    auto it = value.find("available");
    return it != value.end() && it->is_boolean() && it->get<bool>();
}

Result<OrderedJson> sfx_settings_get(const SfxTiming& timing)
{
    HttpRequest request = TRY(sound_request("GET", "/api/sfx/settings", false));
    request.timeout = timing.settings;
    HttpResponse response = TRY(http_send(request));
    if (!response.ok())
        return OrderedJson::object();
    return answer_json(response);
}

Result<void> sfx_settings_put(const OrderedJson& settings, const SfxTiming& timing)
{
    HttpRequest request = TRY(sound_request("PUT", "/api/sfx/settings", false));
    request.set_json(settings);
    request.timeout = timing.settings;
    HttpResponse response = TRY(http_send(request));
    if (!response.ok())
        return fail(api_error_text(response));
    return {};
}

Result<void> sfx_generate(const std::string& name, const std::string& take, const std::string& prompt, double seconds,
    const SfxTiming& timing)
{
    if (!valid_sound_name(name, take))
        return fail("bad sound name");
    SoundAccount account = TRY(sound_account(timing));
    HttpRequest request = sound_request(account.who, "POST", "/api/sfx/generate", true);
    OrderedJson body = OrderedJson::object();
    body["name"] = name;
    body["seconds"] = seconds;
    body["take"] = take;
    body["text"] = prompt;
    request.body = dump_json(body);
    request.headers.emplace_back("Content-Type", "application/json");
    request.timeout = timing.generate;
    HttpResponse response = TRY(http_send(request));
    if (!response.ok())
        return fail(api_error_text(response));
    if (response.body_error)
        return tl::unexpected(body_failure(response));
    if (response.body.size() < kMinClipBytes)
        return fail("generated clip was empty");
    return store_take(account.dir, name + "-" + take, response.body);
}

Result<std::vector<std::string>> sfx_sync(const SfxTiming& timing)
{
    SoundAccount account = TRY(sound_account(timing));
    const fs::path& dir = account.dir;
    (void)remove_atomic_leftovers(dir);
    HttpRequest list = sound_request(account.who, "GET", "/api/sfx/takes", true);
    list.timeout = timing.list_takes;
    HttpResponse response = TRY(http_send(list));
    if (!response.ok())
        return fail(api_error_text(response));
    OrderedJson reply = TRY(answer_json(response));
    std::vector<std::string> keys;
    if (reply.is_object()) {
        auto it = reply.find("takes");
        if (it != reply.end() && it->is_array())
            for (const auto& k : *it)
                if (k.is_string())
                    keys.push_back(k.get<std::string>());
    }
    std::vector<std::string> cached;
    for (const std::string& key : keys) {
        if (!plain_take_key(key))
            continue;
        std::error_code ec;
        if (fs::exists(dir / (key + ".mp3"), ec)) {
            cached.push_back(key);
            continue;
        }
        std::size_t hyphen = key.rfind('-');
        if (hyphen == std::string::npos)
            continue;
        std::string path = "/api/sfx/takes/" + encode_path_segment(key.substr(0, hyphen)) + "/"
            + encode_path_segment(key.substr(hyphen + 1));
        HttpRequest request = sound_request(account.who, "GET", path, true);
        request.timeout = timing.take_download;
        auto take = http_send(request);
        if (!take || !take->ok() || take->body_error || take->body.size() < kMinClipBytes)
            continue;
        if (!store_take(dir, key, take->body))
            continue;
        cached.push_back(key);
    }
    return cached;
}

Result<void> sfx_reset(const SfxTiming& timing)
{
    // The account whose takes the platform deletes is the one whose clips go here.
    auto account = signed_in_account(timing.settings);
    if (account) {
        HttpRequest request = sound_request(account->who, "DELETE", "/api/sfx/takes", false);
        request.timeout = timing.reset;
        (void)http_send(request);
    } else if (auto request = sound_request("DELETE", "/api/sfx/takes", false)) {
        // A token whose account could not be learnt: its takes on the platform go all the
        // same; no folder here is known to be its own.
        request->timeout = timing.reset;
        (void)http_send(*request);
    }
    // The clips go even when the platform could not be asked: those of the account recorded.
    std::optional<std::string> id = account ? std::optional(account->id) : current_account();
    if (!id)
        return {};
    fs::path dir = TRY(sfx_dir(*id));
    DIR* d = ::opendir(dir.c_str());
    if (!d)
        return fail(last_os_error());
    int dfd = ::dirfd(d);
    while (dirent* e = ::readdir(d)) {
        std::string_view name = e->d_name;
        if (name == "." || name == "..")
            continue;
        // Files only: a sub-folder stays, and a link is removed itself, never what it names.
        (void)::unlinkat(dfd, e->d_name, 0);
    }
    ::closedir(d);
    return {};
}

} // namespace qv::voice
