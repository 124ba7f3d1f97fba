// Helpers of the window-layer tests: child processes, a private X server, and a small
// client for the test bridge (HTTP status checks and WebSocket windows).
#pragma once

#include "core/json.hpp"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace qv::test {

class Child {
public:
    Child() = default;
    // env: variables added to (or replacing in) the test's own environment.
    static std::optional<Child> spawn(const std::vector<std::string>& argv,
        const std::map<std::string, std::string>& env, const std::string& output_file = "/dev/null");
    // Takes over a process started elsewhere (killed and reaped with this object).
    static Child adopt(pid_t pid);
    Child(Child&& o) noexcept;
    Child& operator=(Child&& o) noexcept;
    ~Child();
    pid_t pid() const { return m_pid; }
    // Exit code, or nullopt on time-out (the child then keeps running).
    std::optional<int> wait_for(std::chrono::milliseconds timeout);
    void signal(int sig);

private:
    pid_t m_pid = -1;
};

// Polls `cond` every 20 ms until it holds or `limit` has passed; its last answer.
bool eventually(const std::function<bool()>& cond, std::chrono::milliseconds limit = std::chrono::seconds(60));

// Runs this test program again with `--gtest_filter=FILTER` and `env` added, in a process of its
// own (GTK allows one application per process), and checks that it ended well within `limit`
// with exactly one test passed. Its output goes to `log_path` and is shown on a failure, followed
// by `more()` when given (say, a window manager's log).
void run_child_test(const std::string& filter, const std::map<std::string, std::string>& env,
    const std::string& log_path, std::chrono::seconds limit = std::chrono::seconds(300),
    const std::function<std::string()>& more = {});

// What a stuck test shows of a process and everything it started (a web process that never
// answers, say): a line per process with its name, state, what the kernel has it waiting on and
// the CPU time it has used, the same for each of its threads, and where its main thread is (when
// gdb is installed).
std::string describe_process_tree(pid_t root);

// Xvfb on a free display (-displayfd), 1280x800x24, never resetting; nullptr when it cannot
// start or takes no client.
class Xvfb {
public:
    static std::unique_ptr<Xvfb> start(const std::string& screen = "1280x800x24");
    const std::string& display() const { return m_display; }

private:
    std::string m_display;
    Child m_proc;
};

// A private X server made this process's display, with WebKit's DMA-BUF renderer off unless the
// environment says otherwise (Xvfb has no GPU for it); nullptr when it cannot start.
std::unique_ptr<Xvfb> own_display();

struct BridgeInfo {
    unsigned short port = 0;
    std::string token;
};
std::optional<BridgeInfo> wait_for_bridge_file(const std::string& path, std::chrono::milliseconds timeout);

// Status code of one HTTP request (0 when no answer); headers as given.
struct HttpAnswer {
    int status = 0;
    std::string content_type;
    std::string body;
    std::map<std::string, std::string> headers; // names in lower case
};
HttpAnswer http_request(unsigned short port, const std::string& method, const std::string& target,
    const std::map<std::string, std::string>& headers = {});

class WsClient {
public:
    WsClient();
    ~WsClient();
    // Connects to /ipc with the token and label; false (with the HTTP status) when refused.
    bool connect(unsigned short port, const std::string& token, const std::string& label, int* status = nullptr);
    void send(const Json& message);
    // Next message with its members in the order they were sent, or nullopt after the
    // time-out (the connection is then closed).
    std::optional<OrderedJson> receive(std::chrono::milliseconds timeout = std::chrono::seconds(20));

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

std::string temp_dir();

} // namespace qv::test
