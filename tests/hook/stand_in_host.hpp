// A stand-in for the terminal host's hook side: accepts connections on loopback, checks the
// token of the first line, greets, records the report and answers as the test asks.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qv::test {

class StandInHost {
public:
    enum class Behaviour {
        Answer, // greet, read the report, send `answer_line`
        NoAnswer, // greet, read the report, then stay silent
        NoGreeting, // read the first line, then stay silent
        DripGreeting, // read the first line, then send a byte every 50 ms, never a line's end
        DripAnswer, // greet, read the report, then the same drip
        LongAnswer, // greet, read the report, then 2 MiB without a line's end
        Reset, // read the first line, then reset the connection (RST)
    };

    explicit StandInHost(std::string token = "tok");
    ~StandInHost();

    unsigned short port() const { return m_port; }
    std::string addr() const { return "127.0.0.1:" + std::to_string(m_port); }

    void set_behaviour(Behaviour b);
    // The raw answer line, "\n" added when missing.
    void set_answer(std::string line);
    // Every line received, without "\n", over all connections.
    std::vector<std::string> lines() const;
    int connections() const { return m_connections; }

private:
    void serve();
    void handle(int fd);

    std::string m_token;
    int m_listen = -1;
    unsigned short m_port = 0;
    std::atomic<bool> m_stop { false };
    std::atomic<int> m_connections { 0 };
    mutable std::mutex m_mutex;
    Behaviour m_behaviour = Behaviour::Answer;
    std::string m_answer = "{\"ok\":true,\"text\":\"recorded\"}\n";
    std::vector<std::string> m_lines;
    std::thread m_thread;
};

} // namespace qv::test
