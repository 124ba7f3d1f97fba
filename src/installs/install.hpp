// Installing a project's release file: finding the current release, downloading and checking
// the file, putting it in place in the project's folder and recording it.
#pragma once

#include "core/json.hpp"
#include "core/result.hpp"
#include "installs/records.hpp"
#include "installs/release.hpp"

#include <chrono>
#include <optional>
#include <string>

namespace qv {

// The platform project that is this launcher itself.
inline constexpr const char* kLauncherProject = "launcher";

// ASCII lower case, for file names and platform names compared without case.
std::string lower_ascii(std::string s);

struct App;

// The text the back end answers when a project's files cannot be replaced because its app
// runs; update_restarting turns it into a sentence for the person.
inline constexpr const char* kAppRunning = "app-running";

// How long update_restarting waits for a killed app to be seen ending. Held by the App
// (app.timings); tests shorten it.
struct RestartTiming {
    int exit_looks = 40;
    std::chrono::milliseconds look_gap { 100 };
    std::chrono::milliseconds settle { 300 };
};

// How long a release lookup (the current release, a project's release list, where the Android
// package lies) may take, the whole exchange. Held by the App (app.timings); tests shorten it.
struct ReleaseTiming {
    std::chrono::milliseconds lookup { 60'000 };
};

// The current release of the project (the launcher's own for "launcher"), nullopt when it has
// none. `limit` covers the whole exchange.
Result<std::optional<Release>> latest_release(const std::string& project, std::chrono::milliseconds limit);

// Downloads, checks and installs the file, records it and emits install-complete.
Result<Installed> install_release(App& app, const std::string& project, const std::string& version,
    const std::string& filename, const std::optional<std::string>& expected_sha);

// Ends the app when it runs, installs, and starts it again when it ran.
Result<Installed> update_restarting(App& app, const std::string& project, const std::string& version,
    const std::string& filename, const std::optional<std::string>& expected_sha);

// A file or folder name with no path in it: not empty, ".", "..", and without "\", "/", ":"
// (nor NUL, which would cut the name short at the system call).
bool is_plain_name(const std::string& name);

// The standard reason phrase of an HTTP status, "error" when it has none.
std::string status_reason(long status);
// "(STATUS REASON) at URL" and " — " with at most 200 characters of the trimmed body.
std::string failed_reply_text(const std::string& what, long status, const std::string& url, const std::string& body);

// Whether an installed file is a program the launcher may start on this system: an AppImage,
// or an ELF executable without an extension.
bool is_runnable_name(const std::string& filename);
bool is_runnable_file(const std::string& filename, const fs::path& file);

} // namespace qv
