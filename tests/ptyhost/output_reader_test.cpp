// Sessions' output readers in process, over scripted terminals that hand out one piece per read,
// and a launcher on a socket pair that reads output frames: a piece after a quiet spell goes out
// at once, a flood is gathered yet keeps being read, a flood that stops goes out when due, and
// output arrives whole and in order with the outcome after the output read before the end
// marker.
#include "hostproto/protocol.hpp"
#include "ptyhost/driver.hpp"
#include "ptyhost/host.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace qv;
using namespace qv::hostproto;
using namespace qv::ptyhost;
using namespace std::chrono_literals;

namespace {

// What the program in the terminal has printed and the reader not yet read, one piece per read.
struct Script {
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<std::string> pieces;
    bool ended = false;

    void print(std::string piece)
    {
        std::lock_guard g(mutex);
        pieces.push_back(std::move(piece));
        cv.notify_all();
    }
    void end()
    {
        std::lock_guard g(mutex);
        ended = true;
        cv.notify_all();
    }
};

class ScriptedTerminal final : public os::PtyReader {
public:
    explicit ScriptedTerminal(std::shared_ptr<Script> script)
        : m_script(std::move(script))
    {
    }
    Result<std::size_t> read(char* buf, std::size_t len) override
    {
        std::unique_lock g(m_script->mutex);
        m_script->cv.wait(g, [&] { return !m_script->pieces.empty() || m_script->ended; });
        return take(buf, len);
    }
    Result<std::optional<std::size_t>> read_available(char* buf, std::size_t len) override
    {
        std::lock_guard g(m_script->mutex);
        if (m_script->pieces.empty() && !m_script->ended)
            return std::optional<std::size_t>();
        return std::optional<std::size_t>(take(buf, len));
    }

private:
    std::size_t take(char* buf, std::size_t len)
    {
        if (m_script->pieces.empty())
            return 0;
        std::string& p = m_script->pieces.front();
        EXPECT_LE(p.size(), len);
        std::size_t n = std::min(p.size(), len);
        std::memcpy(buf, p.data(), n);
        m_script->pieces.pop_front();
        return n;
    }
    std::shared_ptr<Script> m_script;
};

// Session readers running over scripts in one host, with one launcher that reads frames.
class ReaderRun {
public:
    explicit ReaderRun(HostTiming timing, int sessions = 1)
    {
        m_state.timing = timing;
        int fds[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        m_host_end = fds[0];
        m_launcher_end = fds[1];
        m_launcher = ptyhost_add_launcher(m_state, m_host_end, true, [] { return Json { { "type", "hello" } }; });
        m_reader.emplace(m_launcher_end, kMaxLineBytes, LineReader::AtEnd::Error);
        m_reader->set_deadline(std::chrono::steady_clock::now() + 60s);
        auto hello = m_reader->next_message();
        EXPECT_TRUE(hello && *hello && !(*hello)->frame);
        for (int i = 0; i < sessions; ++i) {
            auto session = std::make_shared<HostSession>();
            session->sid = "s" + std::to_string(i + 1);
            scripts.push_back(std::make_shared<Script>());
            m_pumps.emplace_back([this, session, script = scripts.back()] {
                pump_pty_output(m_state, session, std::make_unique<ScriptedTerminal>(script));
            });
        }
        script = scripts.front();
    }
    ~ReaderRun()
    {
        for (auto& s : scripts)
            s->end();
        for (auto& p : m_pumps)
            if (p.joinable())
                p.join();
        ptyhost_remove_launcher(m_state, m_launcher);
        ::close(m_host_end);
        ::close(m_launcher_end);
    }

    // The next message: "data" frames as their session and text, other messages as their JSON
    // line.
    struct Message {
        bool output;
        std::string text;
        std::string sid;
    };
    std::optional<Message> next()
    {
        auto m = m_reader->next_message();
        if (!m || !*m)
            return std::nullopt;
        if ((*m)->frame)
            return Message { true, std::string((*m)->data), std::string((*m)->sid) };
        return Message { false, (*m)->line, {} };
    }
    // The readers have seen the end of output and sent everything.
    void end_output()
    {
        for (auto& s : scripts)
            s->end();
        for (auto& p : m_pumps)
            p.join();
        ptyhost_remove_launcher(m_state, m_launcher);
    }

    std::vector<std::shared_ptr<Script>> scripts;
    std::shared_ptr<Script> script; // the first session's

private:
    PtyHostState m_state;
    int m_host_end = -1, m_launcher_end = -1;
    std::uint64_t m_launcher = 0;
    std::optional<LineReader> m_reader;
    std::vector<std::thread> m_pumps;
};

} // namespace

TEST(OutputReader, PieceAfterAQuietSpellGoesOutAtOnce)
{
    // Gathering would hold output for an hour: every piece that arrives did not wait for it.
    HostTiming timing;
    timing.output_quiet = 20ms;
    timing.output_gather = std::chrono::hours(1);
    ReaderRun run(timing);
    for (std::string piece : { "$ ", "l", "s\r\n" }) {
        run.script->print(piece);
        auto m = run.next();
        ASSERT_TRUE(m && m->output);
        EXPECT_EQ(m->text, piece);
        // A typist's pause.
        std::this_thread::sleep_for(100ms);
    }
}

TEST(OutputReader, FloodIsGatheredIntoFullWritesWhileItKeepsBeingRead)
{
    // Every read after the first is part of a flood, and gathering never ends by time: output
    // reaches the launcher only because the reader keeps taking it in while it waits, and sends
    // once a write is full.
    HostTiming timing;
    timing.output_quiet = std::chrono::hours(1);
    timing.output_gather = std::chrono::hours(1);
    ReaderRun run(timing);
    run.script->print("first\r\n");
    auto m = run.next();
    ASSERT_TRUE(m && m->output);
    EXPECT_EQ(m->text, "first\r\n");
    std::jthread printer([&] {
        const std::string line(99, 'x');
        for (std::size_t n = 0; n < 2 * kOutputBatchBytes; n += 101) {
            run.script->print(line + "\r\n");
            if (n % 4040 == 0)
                std::this_thread::sleep_for(1ms);
        }
    });
    std::size_t got = 0;
    while (got < kOutputBatchBytes) {
        auto more = run.next();
        ASSERT_TRUE(more && more->output);
        got += more->text.size();
    }
    printer.join();
}

TEST(OutputReader, FloodsThatStopGoOutWhenDueWhileTheirReadersWait)
{
    // Two sessions of one host flood and stop at once, their output not ended: what each
    // gathered reaches the launcher while both readers wait for more.
    HostTiming timing;
    timing.output_quiet = std::chrono::hours(1);
    timing.output_gather = 100ms;
    ReaderRun run(timing, 2);
    std::map<std::string, std::string> expected, got;
    auto receive = [&] {
        while (got != expected) {
            auto m = run.next();
            ASSERT_TRUE(m && m->output);
            got[m->sid] += m->text;
            ASSERT_LE(got[m->sid].size(), expected[m->sid].size());
        }
    };
    auto print = [&](int i, const std::string& line) {
        run.scripts[i]->print(line);
        expected["s" + std::to_string(i + 1)] += line;
    };
    // The first piece is a lone one; every later one, a flood that no read after it ends.
    print(0, "first\r\n");
    print(1, "first\r\n");
    receive();
    for (int n = 0; n < 20; ++n) {
        print(0, "line " + std::to_string(n) + "\r\n");
        print(1, "line " + std::to_string(n) + "\r\n");
        std::this_thread::sleep_for(1ms);
    }
    receive();
}

TEST(OutputReader, FloodArrivesWholeInOrderWithTheOutcomeAfterTheOutputBeforeIt)
{
    struct Case {
        const char* name;
        std::chrono::microseconds quiet, gather;
    };
    const Case cases[] = {
        { "as the host runs", HostTiming {}.output_quiet, HostTiming {}.output_gather },
        { "gathering for long", std::chrono::hours(1), 50ms },
        { "never gathering", 0us, 0us },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HostTiming timing;
        timing.output_quiet = c.quiet;
        timing.output_gather = c.gather;
        ReaderRun run(timing);
        // Numbered lines in pieces of varied sizes, a three-byte character split over two
        // pieces, and the end marker in the middle of one piece.
        std::vector<std::string> pieces;
        for (int i = 0; i < 4000; ++i)
            pieces.push_back("line " + std::to_string(i) + std::string(i % 97, '.') + "\r\n");
        pieces[1000] += "\xE2\x82";
        pieces[1001] = "\xAC" + pieces[1001];
        const std::size_t marker_piece = 3000;
        pieces[marker_piece] = "ok " + std::string(kDoneMarkerClean) + "\r\n" + pieces[marker_piece];
        std::string before_marker, all;
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            if (i == marker_piece)
                before_marker = all;
            all += pieces[i];
        }
        std::jthread printer([&] {
            for (std::size_t i = 0; i < pieces.size(); ++i) {
                run.script->print(pieces[i]);
                if (i % 50 == 0)
                    std::this_thread::yield();
            }
            run.script->end();
        });
        std::string output;
        std::optional<std::string> output_at_outcome;
        std::vector<std::string> lines;
        printer.join();
        run.end_output();
        while (auto m = run.next()) {
            if (m->output) {
                output += m->text;
                continue;
            }
            lines.push_back(m->text);
            if (!output_at_outcome)
                output_at_outcome = output;
        }
        EXPECT_EQ(output, all);
        std::string done = json_line(done_message("s1", kOutcomeClean));
        done.pop_back(); // the line feed
        EXPECT_EQ(lines, std::vector<std::string> { done });
        EXPECT_EQ(output_at_outcome, before_marker);
    }
}
