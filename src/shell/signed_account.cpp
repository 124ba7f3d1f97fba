#include "shell/signed_account.hpp"

#include "core/encode.hpp"
#include "shell/api.hpp"
#include "shell/config.hpp"
#include "shell/http.hpp"
#include "shell/token.hpp"

#include <algorithm>
#include <map>
#include <mutex>

namespace qv {

namespace {

    constexpr std::size_t kShortIdLength = 32;

    // Held while the record changes and its listeners are told, so two changes never cross:
    // listeners hear them in the order the record took them.
    std::mutex& record_mutex()
    {
        static std::mutex m;
        return m;
    }

    struct Listeners {
        std::mutex mutex;
        std::map<std::size_t, AccountListener> list;
        std::size_t next = 1;
    };
    Listeners& listeners()
    {
        static Listeners l;
        return l;
    }

    Result<fs::path> record_path() { return TRY(data_dir()) / "account"; }

    bool is_short_id(std::string_view text)
    {
        return text.size() == kShortIdLength
            && std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
    }

    std::string lower_ascii(std::string text)
    {
        for (char& c : text)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        return text;
    }

    std::string trimmed(std::string_view text)
    {
        auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
        while (!text.empty() && blank(text.front()))
            text.remove_prefix(1);
        while (!text.empty() && blank(text.back()))
            text.remove_suffix(1);
        return std::string(text);
    }

    void tell(const std::optional<std::string>& now)
    {
        std::vector<AccountListener> copy;
        {
            std::lock_guard g(listeners().mutex);
            for (const auto& [id, l] : listeners().list)
                copy.push_back(l);
        }
        for (const auto& l : copy)
            l(now);
    }

    // Under record_mutex.
    Result<void> write_record(const std::optional<std::string>& id)
    {
        auto before = current_account();
        auto path = TRY(record_path());
        if (id) {
            TRYV(write_file_atomic(path, *id, 0600));
        } else {
            std::error_code ec;
            fs::remove(path, ec);
            if (ec)
                return fail(os_error_text(ec.value()));
        }
        if (before != id)
            tell(id);
        return {};
    }

} // namespace

std::string account_key(std::string_view base_url, const OrderedJson& me)
{
    std::string base = trimmed(base_url);
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    std::string who;
    if (me.is_object()) {
        // The platform's own id of the person stays when the e-mail or the name changes, and
        // tells apart two people who have neither.
        auto id = me.find("id");
        if (id != me.end() && id->is_string() && !trimmed(id->get<std::string>()).empty())
            who = "#" + trimmed(id->get<std::string>());
        else if (id != me.end() && id->is_number())
            who = "#" + id->dump();
        for (const char* name : { "email", "username" }) {
            if (!who.empty())
                break;
            auto v = me.find(name);
            if (v != me.end() && v->is_string() && !trimmed(v->get<std::string>()).empty())
                who = lower_ascii(trimmed(v->get<std::string>()));
        }
    }
    if (who.empty())
        who = "user";
    return base + " " + who;
}

std::string account_short_id(std::string_view key) { return sha256_hex(key).substr(0, kShortIdLength); }

std::optional<std::string> current_account()
{
    auto path = record_path();
    if (!path)
        return std::nullopt;
    auto text = read_file_prefix(*path, 64);
    if (!text)
        return std::nullopt;
    std::string id = trimmed(*text);
    if (!is_short_id(id))
        return std::nullopt;
    return id;
}

Result<void> record_account(
    std::string_view base_url, const OrderedJson& me, const std::function<Result<void>()>& store_token)
{
    std::lock_guard g(record_mutex());
    if (store_token)
        TRYV(store_token());
    return write_record(account_short_id(account_key(base_url, me)));
}

Result<void> forget_account(const std::function<Result<void>()>& delete_token)
{
    std::lock_guard g(record_mutex());
    if (delete_token) {
        auto deleted = delete_token();
        // A token that may still be stored keeps its account.
        if (!deleted)
            return deleted;
    }
    return write_record(std::nullopt);
}

Result<AccountSignIn> signed_in_account(std::chrono::milliseconds limit)
{
    std::optional<std::string> id;
    SignedIn who;
    {
        std::lock_guard g(record_mutex());
        id = current_account();
        who = TRY(PlatformClient::signed_in());
    }
    if (id)
        return AccountSignIn { *id, who };
    HttpRequest request = PlatformClient::request(who, "GET", "/api/me");
    request.timeout = limit;
    HttpResponse response = TRY(http_send(request));
    TRYV(check_status(response));
    OrderedJson me = TRY(answer_json(response));
    std::lock_guard g(record_mutex());
    // A sign-in or a sign-out while the platform answered decides instead.
    if (current_account() || load_api_token() != who.token || load_config().base_url != who.base_url)
        return fail("not authenticated");
    std::string learnt = account_short_id(account_key(who.base_url, me));
    TRYV(write_record(learnt));
    return AccountSignIn { learnt, who };
}

Result<fs::path> account_dir(const std::string& short_id)
{
    if (!is_short_id(short_id))
        return fail("not authenticated");
    fs::path dir = TRY(data_dir()) / "accounts" / short_id;
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec)
        return fail(os_error_text(ec.value()));
    return dir;
}

std::size_t on_account_change(AccountListener listener)
{
    std::lock_guard g(listeners().mutex);
    std::size_t id = listeners().next++;
    listeners().list.emplace(id, std::move(listener));
    return id;
}

void remove_account_listener(std::size_t id)
{
    std::lock_guard g(listeners().mutex);
    listeners().list.erase(id);
}

} // namespace qv
