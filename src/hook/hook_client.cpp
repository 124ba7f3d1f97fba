#include "hook/hook_client.hpp"

#include "core/fs.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <poll.h>
#include <unistd.h>

namespace qv::hook {

namespace {

    std::string limit_text(std::chrono::milliseconds limit)
    {
        if (limit.count() % 1000 == 0)
            return std::to_string(limit.count() / 1000) + " s";
        return std::to_string(limit.count()) + " ms";
    }

} // namespace

int run_hook(const std::string& name, const std::vector<std::string>& args, const HookIo& io, const HookTiming& timing)
{
    // One deadline from the start: an agent that keeps the input open cannot hold its hook
    // longer than a host that does not answer can.
    const Deadline deadline = std::chrono::steady_clock::now() + timing.read_timeout;
    bool input_open = false;
    StdinReader reader = [&](std::size_t max) {
        auto got = io.read_stdin(max, deadline);
        if (got)
            return std::move(*got);
        input_open = got.error().is(ErrorCode::TimedOut);
        return std::string();
    };
    BuiltPayload built = build_payload(name, args, reader);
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
    if (input_open) {
        std::string text = kInputNotEndedText;
        text.replace(text.find("{}"), 2, limit_text(timing.read_timeout));
        return failed(text);
    }

    auto answer = send_report(*addr, *token, *sid, built.payload, timing, deadline);
    if (!answer)
        return failed(answer.error().message);
    if (quiet)
        return 0;
    if (!answer->text.empty())
        io.out(answer->text + "\n");
    return answer->ok ? 0 : 1;
}

Result<std::string> read_input(int fd, std::size_t max, Deadline deadline)
{
    std::string data;
    char buf[8192];
    while (data.size() < max) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return fail("the input did not end", ErrorCode::TimedOut);
        pollfd p { fd, POLLIN, 0 };
        int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 60'000)));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            return data;
        if (ready == 0)
            continue; // the deadline is checked above
        std::size_t want = std::min(sizeof buf, max - data.size());
        ssize_t n = ::read(fd, buf, want);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        if (n < 0)
            return data; // a read failure gives what came before it
        if (n == 0)
            break;
        data.append(buf, static_cast<std::size_t>(n));
    }
    return data;
}

namespace {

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
    io.read_stdin = [](std::size_t max, Deadline deadline) { return read_input(STDIN_FILENO, max, deadline); };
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
