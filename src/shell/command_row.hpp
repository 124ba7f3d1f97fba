// The shape of one row of the command table: the wire contract between pages and back end.
#pragma once

#include <array>
#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

namespace qv {

// Sync bodies run on the main thread; Async ones on the worker pool; Blocking ones (long file
// and process work) straight on the blocking pool, so they never hold a worker while waiting.
// The pages see Blocking as asynchronous.
enum class Mode { Sync, Async, Blocking };

enum class ArgType {
    String,
    Boolean,
    Number, // any JSON number, read as double
    U16,
    U32,
    U64,
    I32,
    I64,
    StringArray,
    ByteArray, // array of integers 0..255
    Any, // any JSON value, null included; the key must be present unless optional
    StartOptions, // object with string members claudePath, model, systemPrompt
};

// The decoded form of an ArgType::StartOptions argument; absent or null members read as "".
struct StartOptions {
    std::string claude_path;
    std::string model;
    std::string system_prompt;
};

struct ArgSpec {
    std::string_view key;
    ArgType type = ArgType::String;
    bool optional = false;
};

inline constexpr std::size_t kMaxArgs = 6;

struct CommandSpec {
    std::string_view name;
    Mode mode = Mode::Async;
    std::array<ArgSpec, kMaxArgs> args {};
    std::size_t nargs = 0;
    // TypeScript type of the answer, where the row declares one ("" reads as unknown).
    std::string_view result {};

    constexpr CommandSpec() = default;
    constexpr CommandSpec(std::string_view n, Mode m, std::initializer_list<ArgSpec> a = {}, std::string_view r = {})
        : name(n)
        , mode(m)
        , nargs(a.size())
        , result(r)
    {
        std::size_t i = 0;
        for (const auto& x : a)
            args[i++] = x;
    }
};

// The file manager's commands speak paths: their string arguments arrive, and their answers and
// errors leave, in page form (core/page_path.hpp), so that a name that is not UTF-8 goes through
// each of them unchanged. The rule goes by name, so that no such command can go around it.
constexpr bool speaks_file_paths(const CommandSpec& s)
{
    // The file manager's commands, and the music library's, which list and play files of this
    // machine by path too.
    return s.name.starts_with("files_") || s.name == "audio_list" || s.name == "audio_scan" || s.name == "audio_bytes";
}

} // namespace qv
