#include "coach/briefing.hpp"

#include "agents/trust.hpp"
#include "coach/coaches.hpp"
#include "core/fs.hpp"
#include "core/json.hpp"
#include "core/locked.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "shell/api.hpp"
#include "shell/config.hpp"
#include "shell/http.hpp"
#include "shell/token.hpp"

#include <chrono>
#include <cstdlib>
#include <fcntl.h>

namespace qv::klyme {

namespace {

    using Clock = std::chrono::steady_clock;

    struct CachedDigest {
        Clock::time_point fetched_at;
        std::optional<std::string> digest;
    };

    Locked<std::optional<CachedDigest>>& digest_cache()
    {
        // Never destroyed: a turn on a worker thread may still use it while the process exits.
        static auto* cache = new Locked<std::optional<CachedDigest>>();
        return *cache;
    }

    std::optional<std::string> env_path()
    {
        const char* v = std::getenv("KLYME_META_DIGEST");
        if (!v || !is_valid_utf8(v))
            return std::nullopt;
        return std::string(v);
    }

    std::optional<std::string> fetch_server_digest(
        const std::string& base, const std::string& token, const CoachTiming& timing)
    {
        HttpRequest req = PlatformClient::request(SignedIn { base, token }, "GET", "/api/meta-digest");
        req.timeout = timing.digest_timeout;
        req.connect_timeout = timing.digest_timeout;
        auto resp = http_send(req);
        if (!resp || !resp->ok())
            return std::nullopt;
        auto body = answer_json(*resp);
        if (!body || !body->is_object())
            return std::nullopt;
        auto it = body->find("digest");
        if (it == body->end() || !it->is_string())
            return std::nullopt;
        return truncate_digest(trim_ascii_space(it->get<std::string>()));
    }

} // namespace

std::optional<std::string> truncate_digest(const std::string& text)
{
    if (text.empty())
        return std::nullopt;
    auto kept = utf8_prefix_chars(text, kDigestMaxChars);
    if (kept.size() < text.size())
        return std::string(kept) + "\n\n(truncated)";
    return text;
}

std::optional<std::string> local_meta_digest()
{
    std::vector<fs::path> candidates;
    if (auto p = env_path())
        candidates.emplace_back(trim_ascii_space(*p));
    candidates.push_back(coach_folder() / "lol-meta-digest.md");
    candidates.push_back(fs::path("data") / "lol-meta-digest.md");
    for (const auto& c : candidates) {
        // Judged on what was opened, without waiting: a named pipe in the digest's place would
        // hold a plain open until some writer came.
        if (c.empty())
            continue;
        auto file = open_regular(AT_FDCWD, c.c_str(), true);
        if (!file)
            continue;
        auto text = read_fd_prefix(file->get(), std::string::npos);
        if (!text || !is_valid_utf8(*text))
            return std::nullopt;
        return truncate_digest(trim_ascii_space(*text));
    }
    return std::nullopt;
}

std::optional<std::string> current_briefing_digest(const CoachTiming& timing)
{
    try {
        std::string base = load_config().base_url;
        while (!base.empty() && base.back() == '/')
            base.pop_back();
        auto token = load_api_token();
        bool server = !base.empty() && token && !trim_ascii_space(*token).empty();

        if (env_path()) {
            if (auto d = local_meta_digest())
                return d;
        }
        if (!server)
            return local_meta_digest();

        std::optional<CachedDigest> cached = digest_cache().get();
        std::optional<std::string> answer;
        if (cached && Clock::now() - cached->fetched_at < timing.digest_cache_age) {
            answer = cached->digest;
        } else {
            answer = fetch_server_digest(base, *token, timing);
            digest_cache().set(CachedDigest { Clock::now(), answer });
        }
        if (answer)
            return answer;
        return local_meta_digest();
    } catch (...) {
        return std::nullopt;
    }
}

void reset_digest_cache() { digest_cache().set(std::nullopt); }

std::string wrap_digest(const std::string& digest)
{
    return "<lol-meta-digest>\n" + digest + "\n</lol-meta-digest>\n\n" + kDigestNote + "\n\n";
}

} // namespace qv::klyme
