#include "hook/payload.hpp"

#include "core/fs.hpp"
#include "core/json.hpp"
#include "core/white_space.hpp"

namespace qv::hook {

namespace {

    BuiltPayload usage(const char* text)
    {
        BuiltPayload b;
        b.kind = BuiltPayload::Usage;
        b.usage = text;
        return b;
    }

    BuiltPayload ok(Json payload, bool quiet = false)
    {
        BuiltPayload b;
        b.payload = std::move(payload);
        b.quiet = quiet;
        return b;
    }

    BuiltPayload checklist(const std::vector<std::string>& args)
    {
        // Bare `checklist` shows the list, like `checklist show`.
        if (args.empty() || args[0] == "show")
            return ok({ { "kind", "checklist" } });
        if (args[0] == "done" && args.size() >= 2)
            return ok({ { "kind", "checklist" }, { "step", args[1] } });
        if (args[0] == "set" && args.size() >= 2)
            return ok({ { "kind", "checklist" }, { "steps", std::vector<std::string>(args.begin() + 1, args.end()) } });
        return usage(kChecklistUsage);
    }

} // namespace

std::string status_detail(const std::string& input)
{
    // A byte-order mark is not JSON white space; such input is not a JSON object.
    if (!is_valid_utf8(input) || input.rfind("\xEF\xBB\xBF", 0) == 0)
        return "";
    auto parsed = parse_json_lenient(input);
    if (!parsed || !parsed->is_object())
        return "";
    const Json& j = *parsed;
    auto message = j.find("message");
    if (message != j.end())
        return message->is_string() ? message->get<std::string>() : "";
    auto detail = j.find("detail");
    if (detail != j.end() && detail->is_string())
        return detail->get<std::string>();
    return "";
}

std::string no_such_hook_text(const std::string& name)
{
    std::string text = kNoSuchHookPrefix + name + "\nthe hooks are done, build, status and checklist";
    auto dash = name.rfind('-');
    if (dash != std::string::npos) {
        const std::string meant = name.substr(dash + 1);
        for (const char* hook : { "done", "build", "status", "checklist" }) {
            if (meant == hook)
                return text + ": did you mean --hook " + meant + "?";
        }
    }
    return text;
}

BuiltPayload build_payload(const std::string& name, const std::vector<std::string>& args, const StdinReader& read_stdin)
{
    if (name == "done") {
        if (args.empty() || trim_white_space(args[0]).empty())
            return usage(kDoneUsage);
        return ok({ { "kind", "done" }, { "outcome", args[0] } });
    }
    if (name == "build") {
        bool start = !args.empty() && args[0] == "start";
        std::string detail = args.size() >= 2 ? args[1] : "";
        return ok({ { "detail", detail }, { "event", start ? "BuildStart" : "BuildDone" }, { "kind", "status" } });
    }
    if (name == "status") {
        if (args.empty() || args[0].empty())
            return usage(kStatusUsage);
        std::string detail = status_detail(read_stdin(kMaxStdinBytes));
        return ok({ { "detail", detail }, { "event", args[0] }, { "kind", "status" } }, true);
    }
    if (name == "checklist")
        return checklist(args);
    BuiltPayload b;
    b.kind = BuiltPayload::NoSuchHook;
    return b;
}

} // namespace qv::hook
