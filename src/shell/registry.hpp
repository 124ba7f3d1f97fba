// Bodies of the commands, attached to rows of the command table. A row without a body is
// answered "Command {} not found" like an unknown name.
//
// Writing a body: name the row and take its arguments, in the row's order, as parameters after
// the Call. The dispatcher has decoded and checked them already; the parameter types follow
// from the row, and a body whose parameters do not match its row (or a name that is not in the
// table) fails to compile:
//
//     // row: CommandSpec { "files_mkdir", Mode::Blocking, {{"dir", ArgType::String}, {"name", ArgType::String}} }
//     r.add<"files_mkdir">([](Call& c, std::string dir, std::string name) -> CommandResult {
//         TRYV(make_folder(dir, name));
//         return Json(nullptr);
//     });
//
// Types: String -> std::string, Boolean -> bool, Number -> double, U16/U32/U64/I32/I64 ->
// std::uint16_t ... std::int64_t, StringArray -> std::vector<std::string>, ByteArray ->
// std::string (the bytes), Any -> OrderedJson (members in the page's order), StartOptions -> StartOptions; an optional
// argument is std::optional of that (absent and null both read as nullopt). Parameters may be taken by value or by
// const reference. The mode comes from the row: Sync bodies run on the main thread, Async ones on the worker pool,
// Blocking ones on the blocking pool.
#pragma once

#include "shell/call.hpp"
#include "shell/command_table.hpp"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace qv {

using CommandBody = std::function<CommandResult(Call&)>;

// A command name as a template argument: r.add<"me">(...).
template <std::size_t N> struct CommandName {
    char text[N] {};
    consteval CommandName(const char (&s)[N]) { std::copy_n(s, N, text); }
    constexpr std::string_view view() const { return { text, N - 1 }; }
};

namespace command_args {

    template <CommandName Name> consteval std::size_t row_of()
    {
        for (std::size_t i = 0; i < kCommandTable.size(); ++i)
            if (kCommandTable[i].name == Name.view())
                return i;
        throw "no command of this name in the command table";
    }

    template <ArgType T> struct Cpp;
    template <> struct Cpp<ArgType::String> {
        using type = std::string;
    };
    template <> struct Cpp<ArgType::Boolean> {
        using type = bool;
    };
    template <> struct Cpp<ArgType::Number> {
        using type = double;
    };
    template <> struct Cpp<ArgType::U16> {
        using type = std::uint16_t;
    };
    template <> struct Cpp<ArgType::U32> {
        using type = std::uint32_t;
    };
    template <> struct Cpp<ArgType::U64> {
        using type = std::uint64_t;
    };
    template <> struct Cpp<ArgType::I32> {
        using type = std::int32_t;
    };
    template <> struct Cpp<ArgType::I64> {
        using type = std::int64_t;
    };
    template <> struct Cpp<ArgType::StringArray> {
        using type = std::vector<std::string>;
    };
    template <> struct Cpp<ArgType::ByteArray> {
        using type = std::string;
    };
    template <> struct Cpp<ArgType::Any> {
        using type = OrderedJson;
    };
    template <> struct Cpp<ArgType::StartOptions> {
        using type = StartOptions;
    };

    template <std::size_t Row, std::size_t I> inline constexpr ArgSpec kArg = kCommandTable[Row].args[I];

    template <std::size_t Row, std::size_t I>
    using Arg = std::conditional_t<kArg<Row, I>.optional, std::optional<typename Cpp<kArg<Row, I>.type>::type>,
        typename Cpp<kArg<Row, I>.type>::type>;

    template <std::size_t Row, class Seq = std::make_index_sequence<kCommandTable[Row].nargs>> struct Args;
    template <std::size_t Row, std::size_t... I> struct Args<Row, std::index_sequence<I...>> {
        using type = std::tuple<Arg<Row, I>...>;
    };

    // A value the dispatcher has already checked against its ArgType.
    template <ArgType T> typename Cpp<T>::type read(const OrderedJson& v)
    {
        if constexpr (T == ArgType::ByteArray) {
            std::string out;
            out.reserve(v.size());
            for (const auto& b : v)
                out += static_cast<char>(b.get<unsigned>());
            return out;
        } else if constexpr (T == ArgType::StartOptions) {
            return StartOptions { v.value("claudePath", ""), v.value("model", ""), v.value("systemPrompt", "") };
        } else if constexpr (T == ArgType::Any) {
            return v;
        } else {
            return v.get<typename Cpp<T>::type>();
        }
    }

    template <std::size_t Row, std::size_t I> Arg<Row, I> read_arg(const OrderedJson& args)
    {
        static const OrderedJson null_value = nullptr;
        auto it = args.find(std::string(kArg<Row, I>.key));
        const OrderedJson& v = it == args.end() ? null_value : *it;
        if constexpr (kArg<Row, I>.optional) {
            if (v.is_null())
                return std::nullopt;
        }
        return read<kArg<Row, I>.type>(v);
    }

    template <std::size_t Row, std::size_t... I>
    typename Args<Row>::type read_all(const OrderedJson& args, std::index_sequence<I...>)
    {
        return typename Args<Row>::type { read_arg<Row, I>(args)... };
    }

    // The parameter list of a body (a lambda or a function).
    template <class F> struct Params : Params<decltype(&F::operator())> {
    };
    template <class C, class R, class... A> struct Params<R (C::*)(A...) const> {
        using type = std::tuple<A...>;
    };
    template <class C, class R, class... A> struct Params<R (C::*)(A...)> {
        using type = std::tuple<A...>;
    };
    template <class R, class... A> struct Params<R (*)(A...)> {
        using type = std::tuple<A...>;
    };
    template <class R, class... A> struct Params<R(A...)> {
        using type = std::tuple<A...>;
    };

    template <class Tuple> struct Decayed;
    template <class First, class... Rest> struct Decayed<std::tuple<First, Rest...>> {
        using first = First;
        using rest = std::tuple<std::remove_cvref_t<Rest>...>;
    };

} // namespace command_args

class CommandRegistry {
public:
    CommandRegistry();

    // Attaches a typed body to the named row (see the top of this file).
    template <CommandName Name, class F> void add(F body)
    {
        constexpr std::size_t row = command_args::row_of<Name>();
        using Expected = typename command_args::Args<row>::type;
        using Given = command_args::Decayed<typename command_args::Params<std::remove_cvref_t<F>>::type>;
        static_assert(std::is_same_v<typename Given::first, Call&>, "a command body takes Call& first");
        static_assert(std::is_same_v<typename Given::rest, Expected>,
            "a command body's parameters must be its row's arguments, in order, with the row's types");
        attach(row, [body = std::move(body)](Call& call) -> CommandResult {
            auto args = command_args::read_all<row>(call.args(), std::make_index_sequence<kCommandTable[row].nargs>());
            return std::apply(
                [&](auto&&... a) -> CommandResult { return body(call, std::move(a)...); }, std::move(args));
        });
    }

    // Attaches an untyped body that reads the decoded argument object itself (tests).
    void add_untyped(std::string_view name, CommandBody body);
    const CommandBody* body(std::size_t index) const;
    bool has_body(std::string_view name) const;

private:
    void attach(std::size_t row, CommandBody body);
    std::vector<CommandBody> m_bodies;
};

// Each module attaches its own bodies; register_all_commands (in the window layer, which links
// every feature module) calls them all.
void register_shell_commands(CommandRegistry&);
void register_platform_commands(CommandRegistry&);
void register_console_commands(CommandRegistry&);
void register_local_commands(CommandRegistry&);
void register_install_commands(CommandRegistry&);
void register_transfers_commands(CommandRegistry&);
void register_files_commands(CommandRegistry&);
void register_assistant_commands(CommandRegistry&);
void register_voice_commands(CommandRegistry&);
void register_klyme_commands(CommandRegistry&);
void register_screens_commands(CommandRegistry&);

void register_all_commands(CommandRegistry&);

} // namespace qv
