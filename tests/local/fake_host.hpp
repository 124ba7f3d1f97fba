// A scripted terminal host on loopback: writes a discovery file, answers the hello as told and
// records every line a launcher sends.
#pragma once

#include "core/fs.hpp"
#include "core/json.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace qv::testing {

class FakeHost {
public:
    // hello: the answer to a launcher's first line (type/proto added unless given).
    FakeHost(fs::path discovery, Json hello = Json::object(), std::string token = "host-token");
    ~FakeHost();

    void set_hello(Json hello);
    // Sends a line to the connected launcher.
    void send(const Json& message);
    // Sends raw bytes to the connected launcher.
    void send_raw(const std::string& bytes);
    // Drops the current launcher connection.
    void hang_up();
    // Lines received from launchers (the hello included), parsed.
    std::vector<Json> received();
    bool wait_for(const std::function<bool(const std::vector<Json>&)>& pred,
        std::chrono::milliseconds limit = std::chrono::seconds(10));
    // Waits for a line with this op.
    std::optional<Json> wait_op(const std::string& op, std::chrono::milliseconds limit = std::chrono::seconds(10));
    int connections() const { return m_connections; }
    unsigned short port() const { return m_port; }

private:
    void serve();

    fs::path m_discovery;
    std::string m_token;
    int m_listen = -1;
    unsigned short m_port = 0;
    std::atomic<bool> m_stop { false };
    std::atomic<int> m_connections { 0 };
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    Json m_hello;
    int m_client = -1; // the greeted launcher, the one send() writes to
    std::set<int> m_open; // every accepted connection not yet closed
    std::vector<Json> m_received;
};

} // namespace qv::testing
