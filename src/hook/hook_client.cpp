#include "hook/hook_client.hpp"

#include "core/fs.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace qv::hook {

int run_hook(const std::string& name, const std::vector<std::string>& args, const HookIo& io, const HookTiming& timing)
{
    BuiltPayload built = build_payload(name, args, io.read_stdin);
    if (built.kind == BuiltPayload::NoSuchHook) {
        io.err(no_such_hook_text(name) + "\n");
        return 2;
    }
    if (built.kind == BuiltPayload::Usage) {
        io.err(built.usage + "\n");
        return 2;
    }
    const bool quiet = built.quiet;
    auto failed = [&](const std::string& message) {
        if (quiet)
            return 0;
        io.err(message + "\n");
        return 1;
    };

    auto env = [&](const char* var) -> std::optional<std::string> {
        auto v = io.getenv(var);
        if (!v || !is_valid_utf8(*v))
            return std::nullopt;
        return v;
    };
    auto addr = env("TBX_HOOK_ADDR");
    auto token = env("TBX_HOOK_TOKEN");
    auto sid = env("TBX_SID");
    if (!addr || !token || !sid)
        return failed(kNotASessionText);

    auto answer = send_report(*addr, *token, *sid, built.payload, timing);
    if (!answer)
        return failed(answer.error().message);
    if (quiet)
        return 0;
    if (!answer->text.empty())
        io.out(answer->text + "\n");
    return answer->ok ? 0 : 1;
}

namespace {

    std::string read_stdin(std::size_t max)
    {
        std::string data;
        char buf[8192];
        while (data.size() < max) {
            std::size_t want = std::min(sizeof buf, max - data.size());
            ssize_t n = ::read(STDIN_FILENO, buf, want);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return ""; // a read failure gives an empty detail
            if (n == 0)
                break;
            data.append(buf, static_cast<std::size_t>(n));
        }
        return data;
    }

    void write_stream(std::FILE* f, const std::string& s)
    {
        std::fwrite(s.data(), 1, s.size(), f);
        std::fflush(f);
    }

} // namespace

int hook_client_main(const std::string& name, const std::vector<std::string>& args)
{
    // Arguments that are not valid UTF-8 are taken with replacement characters.
    std::vector<std::string> text_args;
    text_args.reserve(args.size());
    for (const auto& a : args)
        text_args.push_back(to_valid_utf8(a));
    HookIo io;
    io.read_stdin = read_stdin;
    io.getenv = [](const char* var) -> std::optional<std::string> {
        const char* v = std::getenv(var);
        if (!v)
            return std::nullopt;
        return std::string(v);
    };
    io.out = [](const std::string& s) { write_stream(stdout, s); };
    io.err = [](const std::string& s) { write_stream(stderr, s); };
    return run_hook(to_valid_utf8(name), text_args, io);
}

} // namespace qv::hook
