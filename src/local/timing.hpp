// Every time limit and back-off of the local-session bridge, in one place so tests can shorten
// them. Defaults are the production values; the App holds the values in use (app.timings).
#pragma once

#include <chrono>
#include <string>

namespace qv::local {

using std::chrono::milliseconds;

struct LocalTiming {
    // Terminal-host client.
    milliseconds reconnect_delay { 2'000 };
    milliseconds discovery_connect_timeout { 2'000 };
    milliseconds fresh_host_connect_timeout { 5'000 };
    milliseconds hello_timeout { 10'000 };
    milliseconds host_start_wait { 10'000 };
    milliseconds host_start_poll { 100 };
    milliseconds undelivered_note_gap { 3'000 };
    // Console attach.
    milliseconds snapshot_wait { 2'500 };
    // Heartbeat.
    milliseconds heartbeat_timeout { 15'000 };
    milliseconds heartbeat_delay { 4'000 };
    milliseconds heartbeat_slow_delay { 20'000 };
    // Reports.
    milliseconds done_timeout { 10'000 };
    milliseconds done_first_backoff { 2'000 }; // doubled before each later try
    int done_tries = 5;
    milliseconds hook_timeout { 8'000 };
    milliseconds hook_backoff_step { 700 }; // (try - 1) times this before each try
    int hook_tries = 3;
    milliseconds close_timeout { 10'000 };
    milliseconds result_timeout { 60'000 };
    milliseconds create_project_timeout { 30'000 };
    milliseconds bye_timeout { 3'000 };
};

// The executable started as the terminal host; empty means this program itself. Tests point it
// at the built application.
std::string& host_executable_override();

} // namespace qv::local
