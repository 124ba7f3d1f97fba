// A coach test case: the fake engine on PATH, private folders, short time limits and every
// event the coach emits, in order.
#pragma once

#include "coach/coaches.hpp"
#include "coach/turn.hpp"
#include "core/fs.hpp"
#include "shell/app.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qv::test {

struct Emitted {
    std::string event;
    Json payload;
};

class CoachTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Every event so far, and the ones of one coach id.
    std::vector<Emitted> events();
    std::vector<std::string> deltas(const std::string& id);
    std::vector<std::string> states(const std::string& id);
    void clear_events();

    // The fake engine's log: "pid=", "cwd=", "arg=" and "line=" entries, in order.
    std::vector<std::string> log_entries(const std::string& prefix);
    // The user messages the engine has read, parsed.
    std::vector<Json> messages();
    // Process ids the fake engine wrote down (the engines and their background children).
    std::vector<pid_t> engine_pids();
    std::vector<pid_t> helper_pids();
    // Waits until that many engines have written themselves down.
    bool wait_for_engines(std::size_t n);

    Result<std::string> send(const std::string& id, const std::string& text, bool screen = false)
    {
        return klyme::run_coach_turn(app, app.klyme, id, text, screen);
    }
    Result<void> start(const std::string& id, klyme::StartOptions o = {})
    {
        return klyme::start_coach(app, app.klyme, id, o);
    }
    Result<std::string> probe(const std::optional<std::string>& path)
    {
        return klyme::probe_claude(path, app.timings.get<local::DiscoveryTiming>(), timing());
    }
    // The App's coach time limits, shortened for the tests.
    klyme::CoachTiming& timing() { return app.timings.get<klyme::CoachTiming>(); }

private:
    // Declared before the application: the tasks it still runs while it is being torn down may
    // emit, and must never find the list gone.
    std::mutex m_mutex;
    std::vector<Emitted> m_events;
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved_env;

protected:
    fs::path root;
    fs::path fake_dir; // holds the fake `claude`
    fs::path log_file;
    fs::path pid_file;
    App app;
};

// Whether a process still runs (a zombie counts as ended).
bool process_alive(pid_t pid);
// Waits up to `limit` for the process to end.
bool wait_process_gone(pid_t pid, std::chrono::milliseconds limit);
// Sets or unsets a variable (empty optional unsets).
void set_env(const char* name, const std::optional<std::string>& value);

} // namespace qv::test
