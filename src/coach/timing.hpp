// Every time limit of the coach. Defaults are the ones the application runs with; the App holds
// the values in use (app.timings), and a turn takes a copy when it begins. Tests shorten them.
#pragma once

#include <chrono>

namespace qv::klyme {

struct CoachTiming {
    std::chrono::milliseconds silence_limit { 90'000 }; // between two output lines of a turn
    std::chrono::milliseconds stderr_limit { 2'000 }; // reading standard error after an exit
    std::chrono::milliseconds write_limit { 30'000 }; // writing one message to the engine
    std::chrono::milliseconds exit_grace { 2'000 }; // how long the exit lets a turn wind down
    std::chrono::milliseconds digest_cache_age { 900'000 };
    std::chrono::milliseconds digest_timeout { 10'000 };
};

} // namespace qv::klyme
