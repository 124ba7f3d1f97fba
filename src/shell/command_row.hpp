// The shape of one row of the command table: the wire contract between pages and back end.
#pragma once

#include <array>
#include <cstddef>
#include <initializer_list>
#include <string_view>

namespace qv {

enum class Mode { Sync, Async };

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

// Arguments the page never sends: taken from the application.
enum class Supplied { None, LauncherState, KlymeState };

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
    Supplied supplied = Supplied::None;

    constexpr CommandSpec() = default;
    constexpr CommandSpec(std::string_view n, Mode m, std::initializer_list<ArgSpec> a = {},
        Supplied s = Supplied::None)
        : name(n)
        , mode(m)
        , nargs(a.size())
        , supplied(s)
    {
        std::size_t i = 0;
        for (const auto& x : a)
            args[i++] = x;
    }
};

} // namespace qv
