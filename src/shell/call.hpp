// One decoded page call as a command body sees it.
#pragma once

#include "core/json.hpp"
#include "core/result.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qv {

struct App;
struct CommandSpec;

// The dispatcher has already checked every argument against the command's row, so the typed
// accessors cannot fail for declared keys: optional arguments that were absent or null read
// as nullopt (opt_*), required ones are always there.
class Call {
public:
    Call(App& app, const CommandSpec& spec, std::string window_label, Json args)
        : m_app(app)
        , m_spec(spec)
        , m_window(std::move(window_label))
        , m_args(std::move(args))
    {
    }

    App& app() const { return m_app; }
    const CommandSpec& spec() const { return m_spec; }
    // Label of the calling window ("main", "float-chat", "screen-2", ...).
    const std::string& window() const { return m_window; }

    // The decoded value of a declared argument (null for an absent optional one).
    const Json& arg(std::string_view key) const;
    bool has(std::string_view key) const { return !arg(key).is_null(); }

    std::string str(std::string_view key) const { return arg(key).get<std::string>(); }
    bool boolean(std::string_view key) const { return arg(key).get<bool>(); }
    double number(std::string_view key) const { return arg(key).get<double>(); }
    std::int64_t i64(std::string_view key) const { return arg(key).get<std::int64_t>(); }
    std::uint64_t u64(std::string_view key) const { return arg(key).get<std::uint64_t>(); }
    std::vector<std::string> strings(std::string_view key) const { return arg(key).get<std::vector<std::string>>(); }
    // byte[] arguments as a byte string.
    std::string bytes(std::string_view key) const;

    std::optional<std::string> opt_str(std::string_view key) const;
    std::optional<bool> opt_bool(std::string_view key) const;
    std::optional<double> opt_number(std::string_view key) const;
    std::optional<std::int64_t> opt_i64(std::string_view key) const;
    std::optional<std::uint64_t> opt_u64(std::string_view key) const;
    std::optional<std::vector<std::string>> opt_strings(std::string_view key) const;

    // All decoded arguments as one object (keys as the page sent them).
    const Json& args() const { return m_args; }

private:
    App& m_app;
    const CommandSpec& m_spec;
    std::string m_window;
    Json m_args;
};

// What a body answers: a JSON value (null when it has nothing to say) or one error text.
// A binary reply (audio_bytes) is a Json binary value.
using CommandResult = Result<OrderedJson>;

} // namespace qv
