#include "platform/clone.hpp"

#include "core/fs.hpp"
#include "core/pool.hpp"
#include "platform/platform_commands.hpp"
#include "os/process.hpp"
#include "platform/text.hpp"
#include "shell/api.hpp"
#include "shell/app.hpp"

#include <sys/stat.h>

namespace qv::platform {
namespace {

    // Runs as "f get" (or store/erase, which it ignores) under /bin/sh; the token stays in the
    // environment and is never part of the text.
    constexpr const char* kCredentialHelper
        = "!f() { if test \"$1\" = get; then printf 'username=%s\\npassword=%s\\n' \"$QUORVANE_GIT_TOKEN\" "
          "\"$QUORVANE_GIT_TOKEN\"; fi; }; f";

    // Git's messages are short; a program that writes without end is not held in memory whole.
    constexpr std::size_t kMaxGitOutput = 1024 * 1024;

    std::string duration_text(std::chrono::milliseconds d)
    {
        auto s = d.count() / 1000;
        if (d.count() % 1000 != 0)
            return std::to_string(d.count()) + " ms";
        if (s % 60 == 0 && s >= 120)
            return std::to_string(s / 60) + " min";
        return std::to_string(s) + " s";
    }

    Result<Json> clone_project(App& app, const std::string& slug)
    {
        if (!app.desktop)
            return Json(nullptr);
        auto desktop = app.desktop;
        auto picked = blocking_pool().run([&] { return desktop->pick_folder("Choose where to clone " + slug); });
        if (!picked)
            return Json(nullptr);
        // The new folder must stay inside the picked one, whatever the platform named the project.
        if (!slug_is_folder_name(slug))
            return fail("\"" + slug + "\" can't be used as a folder name");
        fs::path destination = fs::path(*picked) / slug;
        std::string destination_text = path_to_utf8(destination);
        // Anything there counts, a dangling link included.
        struct stat st;
        if (::lstat(destination.c_str(), &st) == 0)
            return fail(destination_text + " already exists");
        SignedIn who = TRY(app.platform.signed_in());
        const CloneTiming timing = app.timings.get<CloneTiming>();
        GitCommand git = clone_command(clone_url(who.base_url, slug), destination.string(), who.token, timing);
        os::ProcessSpec spec;
        spec.argv = git.argv;
        spec.env = git.env;
        // Its own group, so that ending it ends the helpers it started (remote-https and the
        // credential helper's shell) too.
        spec.group = os::ProcessGroup::Own;
        os::CaptureOptions options;
        options.time_limit = timing.whole_limit;
        options.max_bytes = kMaxGitOutput;
        Result<os::CapturedOutput> run = fail("not run");
        {
            // Git waits on the platform: the worker is not held meanwhile.
            ThreadPool::WaitElsewhere waiting;
            run = os::capture_output(std::move(spec), options);
        }
        if (!run)
            return fail("could not run git (" + run.error().message + ") — is Git installed and on your PATH?");
        if (run->timed_out) {
            // Git leaves what it had begun when it is killed; nothing was there before it.
            std::error_code ec;
            fs::remove_all(destination, ec);
            return fail("git clone failed: it had not finished after " + duration_text(timing.whole_limit)
                + ", so git was stopped and the unfinished folder removed");
        }
        if (run->exit_code() != 0) {
            std::string err = trim_unicode(replace_all(to_valid_utf8(run->err), who.token, "***"));
            if (err.find("Operation too slow") != std::string::npos)
                return fail("git clone failed: the platform sent less than " + std::to_string(timing.low_speed_limit)
                    + " bytes a second for " + duration_text(timing.low_speed_time) + ", so git gave up (" + err
                    + ")");
            return fail("git clone failed: " + err);
        }
        return Json(destination_text);
    }

} // namespace

std::string clone_url(const std::string& base_url, const std::string& slug)
{
    return base_url + "/git/" + url_encode(slug) + ".git";
}

GitCommand clone_command(
    const std::string& url, const std::string& destination, const std::string& token, const CloneTiming& timing)
{
    GitCommand g;
    g.argv = { "git", "clone", "--", url, destination };
    g.env = {
        { "GIT_TERMINAL_PROMPT", "0" },
        // The empty value clears the helpers of the person's configuration for this run.
        { "GIT_CONFIG_COUNT", "4" },
        { "GIT_CONFIG_KEY_0", "credential.helper" },
        { "GIT_CONFIG_VALUE_0", "" },
        { "GIT_CONFIG_KEY_1", "credential.helper" },
        { "GIT_CONFIG_VALUE_1", kCredentialHelper },
        // A transfer that stops (a platform that accepts and never answers, or drips) ends.
        { "GIT_CONFIG_KEY_2", "http.lowSpeedLimit" },
        { "GIT_CONFIG_VALUE_2", std::to_string(timing.low_speed_limit) },
        { "GIT_CONFIG_KEY_3", "http.lowSpeedTime" },
        { "GIT_CONFIG_VALUE_3", std::to_string(timing.low_speed_time.count()) },
        { kCloneTokenVariable, token },
    };
    return g;
}

bool slug_is_folder_name(const std::string& slug)
{
    return !slug.empty() && slug != "." && slug != ".." && slug.find('/') == std::string::npos
        && slug.find('\0') == std::string::npos;
}

void register_clone_commands(CommandRegistry& r)
{
    r.add<"clone_project">([](Call& c, std::string slug) -> CommandResult { return clone_project(c.app(), slug); });
}

} // namespace qv::platform
