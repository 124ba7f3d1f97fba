#include "voice/spotify.hpp"

#include "core/encode.hpp"
#include "core/fs.hpp"
#include "core/white_space.hpp"
#include "os/secret_store.hpp"
#include "shell/api.hpp"
#include "shell/config.hpp"
#include "shell/http.hpp"
#include "shell/token.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace qv::voice {

SpotifySettings& spotify_settings()
{
    static SpotifySettings settings;
    return settings;
}

std::string spotify_redirect_uri(unsigned short port)
{
    return "http://127.0.0.1:" + std::to_string(port) + "/spotify/callback";
}

std::string spotify_redirect_uri() { return spotify_redirect_uri(spotify_settings().redirect_port); }

std::string serialize_creds(const Creds& creds)
{
    OrderedJson j = OrderedJson::object();
    j["refresh_token"] = creds.refresh_token;
    j["access_token"] = creds.access_token;
    j["expires_at"] = creds.expires_at;
    j["display_name"] = creds.display_name;
    j["premium"] = creds.premium;
    return dump_json(j);
}

std::optional<Creds> parse_creds(std::string_view text)
{
    auto parsed = parse_json_strict(text);
    if (!parsed || !parsed->is_object())
        return std::nullopt;
    const Json& j = *parsed;
    Creds creds;
    auto refresh = j.find("refresh_token");
    if (refresh == j.end() || !refresh->is_string())
        return std::nullopt;
    creds.refresh_token = refresh->get<std::string>();
    if (auto it = j.find("access_token"); it != j.end()) {
        if (!it->is_string())
            return std::nullopt;
        creds.access_token = it->get<std::string>();
    }
    if (auto it = j.find("expires_at"); it != j.end()) {
        if (!it->is_number_unsigned())
            return std::nullopt;
        creds.expires_at = it->get<std::uint64_t>();
    }
    if (auto it = j.find("display_name"); it != j.end()) {
        if (!it->is_string())
            return std::nullopt;
        creds.display_name = it->get<std::string>();
    }
    if (auto it = j.find("premium"); it != j.end()) {
        if (!it->is_boolean())
            return std::nullopt;
        creds.premium = it->get<bool>();
    }
    return creds;
}

namespace {
    os::SecretEntry creds_entry() { return os::SecretEntry(kCredentialService, kSpotifyCredsUser); }
}

std::optional<Creds> load_creds()
{
    auto secret = creds_entry().get_password();
    if (!secret)
        return std::nullopt;
    return parse_creds(*secret);
}

Result<void> store_creds(const Creds& creds) { return creds_entry().set_password(serialize_creds(creds)); }

void delete_creds() { (void)creds_entry().delete_credential(); }

Result<fs::path> spotify_json_path() { return TRY(data_dir()) / "spotify.json"; }

std::optional<std::string> spotify_client_id()
{
    auto path = spotify_json_path();
    if (!path)
        return std::nullopt;
    auto text = read_file(*path);
    if (!text)
        return std::nullopt;
    auto parsed = parse_json_strict(*text);
    if (!parsed || !parsed->is_object())
        return std::nullopt;
    auto it = parsed->find("client_id");
    if (it == parsed->end() || !it->is_string())
        return std::nullopt;
    std::string id(trim_white_space(it->get_ref<const std::string&>()));
    if (id.empty())
        return std::nullopt;
    return id;
}

Result<void> set_spotify_client_id(const std::string& client_id)
{
    std::string trimmed(trim_white_space(client_id));
    fs::path path = TRY(spotify_json_path());
    OrderedJson j = OrderedJson::object();
    j["client_id"] = trimmed;
    std::string content = dump_json(j);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return fail(last_os_error());
    if (auto written = write_fully(fd, content); !written) {
        ::close(fd);
        return written;
    }
    if (::close(fd) != 0)
        return fail(last_os_error());
    if (trimmed.empty())
        delete_creds();
    return {};
}

Result<Json> spotify_token_request(const std::vector<std::pair<std::string, std::string>>& form)
{
    std::string body;
    for (const auto& [name, value] : form) {
        if (!body.empty())
            body += '&';
        body += form_encode(name) + "=" + form_encode(value);
    }
    HttpRequest request;
    request.method = "POST";
    request.url = spotify_settings().accounts_url + "/api/token";
    request.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    request.body = std::move(body);
    request.accept_body_error = true;
    HttpResponse response = TRY(http_send(request));
    Json value = nullptr;
    if (!response.body_error)
        if (auto parsed = parse_json_strict(response.body))
            value = std::move(*parsed);
    if (response.ok())
        return value;
    std::string message = "token request failed";
    if (value.is_object()) {
        if (auto it = value.find("error_description"); it != value.end()) {
            if (it->is_string())
                message = it->get<std::string>();
        } else if (auto e = value.find("error"); e != value.end() && e->is_string()) {
            message = e->get<std::string>();
        }
    }
    return fail("Spotify: " + message + " (HTTP " + std::to_string(response.status) + ")");
}

std::uint64_t token_lifetime(const Json& reply)
{
    if (reply.is_object()) {
        auto it = reply.find("expires_in");
        if (it != reply.end() && it->is_number_unsigned())
            return it->get<std::uint64_t>();
        if (it != reply.end() && it->is_number_integer() && it->get<std::int64_t>() >= 0)
            return static_cast<std::uint64_t>(it->get<std::int64_t>());
    }
    return kAssumedTokenLifetimeSecs;
}

OrderedJson spotify_status()
{
    std::optional<Creds> creds = load_creds();
    OrderedJson j = OrderedJson::object();
    j["configured"] = spotify_client_id().has_value();
    j["logged_in"] = creds && !creds->refresh_token.empty();
    j["display_name"] = creds ? creds->display_name : std::string();
    j["premium"] = creds ? creds->premium : false;
    j["redirect_uri"] = spotify_redirect_uri();
    return j;
}

Result<std::string> spotify_access_token()
{
    std::optional<Creds> creds = load_creds();
    if (!creds || creds->refresh_token.empty())
        return fail("not signed into Spotify");
    if (!creds->access_token.empty() && creds->expires_at > unix_now_secs() + kRefreshMarginSecs)
        return creds->access_token;
    std::optional<std::string> client_id = spotify_client_id();
    if (!client_id)
        return fail("no Spotify Client ID");
    Json reply = TRY(spotify_token_request(
        { { "grant_type", "refresh_token" }, { "refresh_token", creds->refresh_token }, { "client_id", *client_id } }));
    if (!reply.is_object())
        return fail("Spotify returned no access token");
    auto token = reply.find("access_token");
    if (token == reply.end() || !token->is_string())
        return fail("Spotify returned no access token");
    Creds updated = *creds;
    updated.access_token = token->get<std::string>();
    updated.expires_at = unix_now_secs() + token_lifetime(reply);
    if (auto rotated = reply.find("refresh_token"); rotated != reply.end() && rotated->is_string())
        updated.refresh_token = rotated->get<std::string>();
    TRYV(store_creds(updated));
    return updated.access_token;
}

} // namespace qv::voice
