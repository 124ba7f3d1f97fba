#include "voice/spotify_redirect.hpp"

#include "core/encode.hpp"
#include "core/utf8.hpp"

#include <vector>

namespace qv::voice {

namespace {

    std::vector<std::string_view> split_white(std::string_view s)
    {
        std::vector<std::string_view> words;
        std::size_t i = 0;
        auto white = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
        while (i < s.size()) {
            while (i < s.size() && white(s[i]))
                ++i;
            std::size_t start = i;
            while (i < s.size() && !white(s[i]))
                ++i;
            if (i > start)
                words.push_back(s.substr(start, i - start));
        }
        return words;
    }

} // namespace

std::optional<std::string_view> request_target(std::string_view head)
{
    auto nl = head.find('\n');
    if (nl == std::string_view::npos)
        return std::nullopt;
    auto words = split_white(head.substr(0, nl));
    if (words.size() < 2)
        return std::nullopt;
    return words[1];
}

std::optional<LoginOutcome> callback_outcome(std::string_view target, std::string_view expected_state)
{
    std::string_view query;
    if (auto q = target.find('?'); q != std::string_view::npos)
        query = target.substr(q + 1);
    std::optional<std::string> state, code, error;
    // Values are read as UTF-8 with invalid sequences replaced.
    for (const auto& [name, value] : form_fields(query)) {
        if (name == "state")
            state = to_valid_utf8(value);
        else if (name == "code")
            code = to_valid_utf8(value);
        else if (name == "error")
            error = to_valid_utf8(value);
    }
    if (!state || !constant_time_equal(*state, expected_state))
        return std::nullopt;
    if (error) {
        if (*error == "access_denied")
            return LoginOutcome { false, "you declined the Spotify sign-in" };
        return LoginOutcome { false, "Spotify refused the sign-in (" + *error + ")" };
    }
    if (code)
        return LoginOutcome { true, *code };
    return LoginOutcome { false, "Spotify's redirect carried no code" };
}

} // namespace qv::voice
