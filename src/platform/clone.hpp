// Cloning a platform project with the installed Git.
//
// The API token never appears on Git's command line (other users can read command lines) nor
// in the new working copy's configuration: Git gets it from a one-run credential helper that
// reads it from the environment of that one Git process. Credential helpers of the person's
// own Git configuration are switched off for the run, so the token is not saved elsewhere
// either, and Git never prompts.
#pragma once

#include "core/result.hpp"

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace qv::platform {

inline constexpr const char* kCloneTokenVariable = "QUORVANE_GIT_TOKEN";

// How long a clone may take. Held by the App (app.timings); tests shorten it.
struct CloneTiming {
    // Git ends a transfer that moves fewer than this many bytes a second for low_speed_time
    // (its own http.lowSpeedLimit and http.lowSpeedTime), waiting for an answer included.
    long low_speed_limit = 1000;
    std::chrono::seconds low_speed_time { 60 };
    // Our own watch over the whole run, for whatever git's limit does not cover: past it the
    // clone's process group is ended.
    std::chrono::milliseconds whole_limit { std::chrono::hours(2) };
};

struct GitCommand {
    std::vector<std::string> argv;
    std::vector<std::pair<std::string, std::string>> env;
};

// base_url + "/git/" + encoded slug + ".git"
std::string clone_url(const std::string& base_url, const std::string& slug);

// The Git run that clones `url` into `destination` with the token, ending a transfer that
// stalls as `timing` says.
GitCommand clone_command(
    const std::string& url, const std::string& destination, const std::string& token, const CloneTiming& timing = {});

// Whether the slug is a single folder name: not empty, not "." or "..", no "/" or NUL.
bool slug_is_folder_name(const std::string& slug);

} // namespace qv::platform
