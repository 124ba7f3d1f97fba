// Build-time generator: writes the pages' TypeScript view of the command table, so the pages and
// the back end share one declaration of every command (name, mode, argument keys, types and
// optionality). Usage: gen_api <output.ts>
#include "shell/command_table.hpp"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>

#include <unistd.h>

namespace {

using qv::ArgType;

std::string_view type_name(ArgType t)
{
    switch (t) {
    case ArgType::String:
        return "string";
    case ArgType::Boolean:
        return "boolean";
    case ArgType::Number:
        return "number";
    case ArgType::U16:
        return "u16";
    case ArgType::U32:
        return "u32";
    case ArgType::U64:
        return "u64";
    case ArgType::I32:
        return "i32";
    case ArgType::I64:
        return "i64";
    case ArgType::StringArray:
        return "string[]";
    case ArgType::ByteArray:
        return "byte[]";
    case ArgType::Any:
        return "json";
    case ArgType::StartOptions:
        return "StartOptions";
    }
    return "json";
}

// The TypeScript type a page passes for one argument type.
std::string_view ts_type(ArgType t)
{
    switch (t) {
    case ArgType::String:
        return "string";
    case ArgType::Boolean:
        return "boolean";
    case ArgType::Number:
    case ArgType::U16:
    case ArgType::U32:
    case ArgType::U64:
    case ArgType::I32:
    case ArgType::I64:
        return "number";
    case ArgType::StringArray:
        return "string[]";
    case ArgType::ByteArray:
        return "number[]";
    case ArgType::Any:
        return "unknown";
    case ArgType::StartOptions:
        return "StartOptions";
    }
    return "unknown";
}

std::string generate()
{
    std::ostringstream out;
    out << "// Generated from the back end's command table by tools/gen_api.cpp. Do not edit.\n\n"
        << "export type ArgType = 'string' | 'boolean' | 'number' | 'u16' | 'u32' | 'u64' | 'i32' | 'i64'\n"
        << "  | 'string[]' | 'byte[]' | 'json' | 'StartOptions';\n\n"
        << "export interface ArgSpec {\n  readonly key: string;\n  readonly type: ArgType;\n"
        << "  readonly optional: boolean;\n}\n\n"
        << "export interface CommandSpec {\n  readonly mode: 'sync' | 'async';\n"
        << "  readonly args: readonly ArgSpec[];\n}\n\n"
        << "export interface StartOptions {\n  claudePath?: string;\n  model?: string;\n"
        << "  systemPrompt?: string;\n}\n\n"
        << "export const COMMAND_COUNT = " << qv::kCommandCount << ";\n"
        << "export const SYNC_COMMAND_COUNT = " << qv::kSyncCommandCount << ";\n\n"
        << "export const COMMANDS = {\n";
    for (const auto& c : qv::kCommandTable) {
        out << "  " << c.name << ": { mode: '" << (c.mode == qv::Mode::Sync ? "sync" : "async") << "', args: [";
        for (std::size_t i = 0; i < c.nargs; ++i) {
            const auto& a = c.args[i];
            out << (i ? ", " : "") << "{ key: '" << a.key << "', type: '" << type_name(a.type)
                << "', optional: " << (a.optional ? "true" : "false") << " }";
        }
        out << "] },\n";
    }
    out << "} as const satisfies Record<string, CommandSpec>;\n\n"
        << "export type CommandName = keyof typeof COMMANDS;\n\n"
        << "// The arguments each command accepts from a page; optional ones may be absent or null.\n"
        << "export interface CommandArgs {\n";
    for (const auto& c : qv::kCommandTable) {
        out << "  " << c.name << ": {";
        for (std::size_t i = 0; i < c.nargs; ++i) {
            const auto& a = c.args[i];
            out << (i ? "; " : " ") << a.key << (a.optional ? "?: " : ": ") << ts_type(a.type)
                << (a.optional ? " | null" : "");
        }
        out << (c.nargs ? " " : "") << "};\n";
    }
    out << "}\n\n"
        << "// The same arguments by position, in the order the back end declares them.\n"
        << "export interface CommandParams {\n";
    for (const auto& c : qv::kCommandTable) {
        out << "  " << c.name << ": [";
        for (std::size_t i = 0; i < c.nargs; ++i) {
            const auto& a = c.args[i];
            // A tuple element may only be optional when every later one is optional too.
            bool tail_optional = true;
            for (std::size_t j = i; j < c.nargs; ++j)
                tail_optional = tail_optional && c.args[j].optional;
            out << (i ? ", " : "") << a.key << (tail_optional ? "?: " : ": ") << ts_type(a.type)
                << (a.optional ? " | null" : "") << (a.optional && !tail_optional ? " | undefined" : "");
        }
        out << "];\n";
    }
    out << "}\n\n"
        << "// What each command answers, where its row declares it (any where it does not).\n"
        << "export interface CommandResults {\n";
    for (const auto& c : qv::kCommandTable)
        out << "  " << c.name << ": " << (c.result.empty() ? std::string_view("any") : c.result) << ";\n";
    out << "}\n";
    return out.str();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: gen_api <output.ts>\n";
        return 2;
    }
    const std::string text = generate();
    // The same text is left alone: several build folders share this one output, and a newer
    // time on it would have each of them build the pages again.
    {
        std::ifstream old(argv[1], std::ios::binary);
        std::ostringstream held;
        held << old.rdbuf();
        if (old && held.str() == text)
            return 0;
    }
    // A name of this run's own: two builds may write the file at once.
    const std::string tmp = std::string(argv[1]) + "." + std::to_string(::getpid()) + ".tmp";
    {
        std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
        f << text;
        if (!f.flush()) {
            std::cerr << "gen_api: cannot write " << tmp << "\n";
            return 1;
        }
    }
    if (std::rename(tmp.c_str(), argv[1]) != 0) {
        std::cerr << "gen_api: cannot replace " << argv[1] << "\n";
        return 1;
    }
    return 0;
}
