// What the window application does once its event loop has ended: a goodbye to the platform
// when no local session lives on, then the steps feature modules added (the coaches are
// stopped). Exit is never refused.
#pragma once

#include <chrono>

namespace qv {

struct App;

// Held by the App (app.timings); tests shorten it.
struct ExitTiming {
    // The goodbye may hold the exit up by at most this much.
    std::chrono::milliseconds bye_timeout { 3'000 };
};

// Runs on the main thread after the event loop has stopped. Reports nothing.
void on_exit(App& app);

} // namespace qv
