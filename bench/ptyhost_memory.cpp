// Terminal host resident memory.
//
// The host lives as long as the person's sessions, so what it holds while they idle counts. The
// host runs three idle sessions (a stand-in agent that sleeps); printed beside it is a bare
// `sleep` process measured in the same run, the floor any process on this machine pays.
// Goal: the host under 12 MiB.
#include "ptyhost_bench.hpp"

namespace {
constexpr int kSessions = 3;
}

int main()
{
    using namespace bench_host;
    ::signal(SIGPIPE, SIG_IGN);
    Workspace ws("memory", "exec sleep 3600");
    Host host(ws);
    if (!host.ready()) {
        std::fprintf(stderr, "could not start the terminal host\n");
        return 1;
    }
    for (int i = 0; i < kSessions; ++i)
        host.send(qv::hostproto::spawn_request("i" + std::to_string(i), std::nullopt, ws.dir().string(), ""));
    // Wait until every session has started, then let the host settle.
    for (int started = 0; started < kSessions;) {
        auto line = host.reader().next_line();
        if (!line || !*line)
            break;
        auto j = qv::parse_json_lenient(**line);
        auto type = j ? qv::hostproto::str_field(*j, "type") : std::string();
        if (type == qv::hostproto::msg::started || type == qv::hostproto::msg::start_failed)
            ++started;
    }
    pid_t sleeper = spawn("/bin/sleep", "60", nullptr);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    long host_kib = resident_kib(host.pid());
    long sleep_kib = resident_kib(sleeper);
    std::printf("terminal host with %d idle sessions: %.1f MiB resident\n", kSessions, host_kib / 1024.0);
    std::printf("bare sleep: %.1f MiB resident\n", sleep_kib / 1024.0);
    std::printf("host minus sleep: %.1f MiB; goal: host under 12 MiB (%s)\n", (host_kib - sleep_kib) / 1024.0,
        host_kib < 12 * 1024 ? "met" : "not met");
    ::kill(sleeper, SIGKILL);
    ::waitpid(sleeper, nullptr, 0);
    for (int i = 0; i < kSessions; ++i)
        host.send(qv::hostproto::kill_request("i" + std::to_string(i)));
    return 0;
}
