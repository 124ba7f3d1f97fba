// The fake platform as its own process, for browser tests and for running the application
// against it by hand.
//   fakeplatform_server --port N --token T [--state-file F]
// Prints {"port":N} on standard output once it accepts connections and runs until SIGINT or
// SIGTERM.
//
// Running the application against it by hand (from the build folder, in a throw-away home so
// your own settings and token stay untouched):
//   tests/fakeplatform_server --port 8787 --token dev-token &
//   ../scripts/isolated.sh ./quorvane
// then, in the sign-in view, choose "Use a different server…", enter http://127.0.0.1:8787 and
// sign in: the device sign-in is approved on the first poll (set "signIn" to change that). The
// model's state can be changed while the application runs, for example:
//   curl -d '{"artifacts":[{"id":"note-1","title":"Plan","text":"# Hi"}]}' http://127.0.0.1:8787/__fake/state
//
// It answers the platform routes of a stateful model (platform_model.hpp lists them: the
// assistant's state and the POSTs that change it, the account documents the application frame
// polls, the device sign-in). Tests program it over a small control API (public, on loopback
// like the server):
//   GET  /__fake/state     the assistant's state record
//   POST /__fake/state     {member: value, …} replaces those members of the assistant's state
//   GET  /__fake/model     the whole model;  POST /__fake/model replaces top-level members
//   POST /__fake/behave    {"method","path","delayMs","status","body","hang","drop","times"}: how
//                          a model route answers its next calls (see PlatformModel::behave)
//   POST /__fake/route     {"method","path","status","body","delayMs"} (+ "contentType" with a
//                          string body for non-JSON answers, "public", "hang", "drop", and
//                          "chunkDelayMs" with "chunkSize" for a body sent slowly in chunks
//                          without a length, "repeat" for the body sent that many times, 0
//                          for without end): a canned answer that wins over the model
//   GET  /__fake/requests  every request so far except the control API's own (binary bodies
//                          also as bodyBase64)
//   POST /__fake/token     {"token": T}: the platform takes T as its one accepted token
//   POST /__fake/reset     forgets programmed routes, behaviours and the record, ends hanging
//                          answers (their connections close unanswered), and puts the model
//                          back to its first state
// F, when given, is a JSON file {"routes":[route objects as above], "model": {members}} applied
// at start and again after each reset. Routes in C++ go into install_builtin_routes.
#include "core/encode.hpp"
#include "core/fs.hpp"
#include "fakeplatform/fake_platform.hpp"
#include "fakeplatform/multipart.hpp"
#include "fakeplatform/platform_model.hpp"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>

using namespace qv;
using namespace qv::fake;

namespace {

constexpr const char* kControl = "/__fake/";

// Canned answers written in C++ go here; control routes added later win over them.
// Asset uploads (POST /api/projects/{p}/assets): the multipart body is parsed strictly and every part must be a "file"
// field with a file name; the answer names what was saved, as the platform does.
void install_transfer_routes(FakePlatform& platform)
{
    platform.on("POST", "/api/projects/*", [](const Request& r) {
        if (!r.path.ends_with("/assets"))
            return Response::json({ { "error", "not found" } }, 404);
        auto parts = parse_multipart(r);
        if (!parts)
            return Response::json({ { "error", "malformed multipart body" } }, 400);
        Json saved = Json::array();
        for (const auto& p : *parts) {
            if (p.name != "file" || !p.filename)
                return Response::json({ { "error", "every part must be a file named \"file\"" } }, 400);
            saved.push_back({ { "filename", *p.filename }, { "size", p.content.size() } });
        }
        return Response::json({ { "saved", saved } });
    });
}

void install_builtin_routes(FakePlatform&) { }

Result<void> add_route(FakePlatform& platform, const Json& spec)
{
    if (!spec.is_object() || !spec.contains("path") || !spec["path"].is_string())
        return fail("a route needs a string `path`");
    std::string method = spec.value("method", std::string("GET"));
    std::string path = spec["path"].get<std::string>();
    Response response;
    response.status = spec.value("status", 200);
    const Json body = spec.contains("body") ? spec["body"] : Json::object();
    if (spec.contains("contentType") && spec["contentType"].is_string()) {
        response.content_type = spec["contentType"].get<std::string>();
        response.body = body.is_string() ? body.get<std::string>() : dump_json(body);
    } else {
        response.body = dump_json(body);
    }
    response.delay = std::chrono::milliseconds(spec.value("delayMs", 0));
    response.hang = spec.value("hang", false);
    response.drop = spec.value("drop", false);
    if (spec.contains("chunkDelayMs")) {
        response.chunked = true;
        response.chunk_delay = std::chrono::milliseconds(spec.value("chunkDelayMs", 0));
        response.chunk_size = spec.value("chunkSize", response.chunk_size);
    }
    response.repeat = spec.value("repeat", response.repeat);
    platform.on(
        method, path, [response](const Request&) { return response; }, spec.value("public", false));
    return {};
}

Json request_json(const Request& r)
{
    Json headers = Json::object();
    for (const auto& [k, v] : r.headers)
        headers[k] = v;
    Json body = r.json();
    return { { "method", r.method }, { "target", r.target }, { "path", r.path }, { "query", r.query },
        { "headers", headers }, { "body", r.body }, { "bodyBase64", base64_encode(r.body) }, { "json", body } };
}

Response control_answer(const Result<void>& done)
{
    if (!done)
        return Response::json({ { "error", done.error().message } }, 400);
    return Response::json({ { "ok", true } });
}

void install(FakePlatform& platform, PlatformModel& model, const std::optional<std::string>& state_file)
{
    install_transfer_routes(platform); // before the model, whose routes win over it
    model.install(platform);
    install_builtin_routes(platform);
    if (state_file) {
        auto text = read_file(*state_file);
        auto state = text ? parse_json_lenient(*text) : std::nullopt;
        if (!state || !state->is_object()) {
            std::cerr << "fakeplatform_server: cannot read the state file " << *state_file << "\n";
        } else {
            if (state->contains("routes") && (*state)["routes"].is_array()) {
                for (const auto& spec : (*state)["routes"]) {
                    if (auto added = add_route(platform, spec); !added)
                        std::cerr << "fakeplatform_server: " << added.error().message << "\n";
                }
            }
            if (state->contains("model") && (*state)["model"].is_object())
                model.patch_model((*state)["model"]);
        }
    }
    // The body of a control call must be a JSON object.
    auto object_body = [](const Request& r) -> Result<Json> {
        auto body = r.json();
        if (!body.is_object())
            return fail("the body must be a JSON object");
        return body;
    };
    platform.on(
        "GET", "/__fake/state", [&model](const Request&) { return Response::json(model.velu_state()); }, true);
    platform.on(
        "POST", "/__fake/state",
        [&model, object_body](const Request& r) {
            auto body = object_body(r);
            if (!body)
                return control_answer(tl::unexpected(body.error()));
            model.patch_velu_state(*body);
            return Response::json(model.velu_state());
        },
        true);
    platform.on(
        "GET", "/__fake/model", [&model](const Request&) { return Response::json(model.model()); }, true);
    platform.on(
        "POST", "/__fake/model",
        [&model, object_body](const Request& r) {
            auto body = object_body(r);
            if (!body)
                return control_answer(tl::unexpected(body.error()));
            model.patch_model(*body);
            return Response::json(model.model());
        },
        true);
    platform.on(
        "POST", "/__fake/behave", [&model](const Request& r) { return control_answer(model.behave(r.json())); }, true);
    platform.on(
        "POST", "/__fake/route",
        [&platform](const Request& r) {
            auto added = add_route(platform, r.json());
            if (!added)
                return Response::json({ { "error", added.error().message } }, 400);
            return Response::json({ { "ok", true } });
        },
        true);
    platform.on(
        "GET", "/__fake/requests",
        [&platform](const Request&) {
            Json out = Json::array();
            for (const auto& r : platform.requests()) {
                if (r.path.rfind(kControl, 0) != 0)
                    out.push_back(request_json(r));
            }
            return Response::json(out);
        },
        true);
    // A second person on the same machine: the platform takes another token (and the old one no
    // longer), and answers /api/me for that person once the model's "me" is changed too.
    platform.on(
        "POST", "/__fake/token",
        [&platform](const Request& r) {
            auto body = r.json();
            if (!body.is_object() || !body.contains("token") || !body["token"].is_string() || body["token"].get<std::string>().empty())
                return Response::json({ { "error", "the body must be {\"token\": T}" } }, 400);
            platform.set_token(body["token"].get<std::string>());
            return Response::json({ { "ok", true } });
        },
        true);
    platform.on(
        "POST", "/__fake/reset",
        [&platform, &model, state_file, first_token = platform.token()](const Request&) {
            platform.set_token(first_token);
            platform.clear_routes();
            platform.clear_requests();
            platform.release_hanging();
            model.reset();
            install(platform, model, state_file);
            return Response::json({ { "ok", true } });
        },
        true);
}

[[noreturn]] void usage()
{
    std::cerr << "usage: fakeplatform_server --port N --token T [--state-file F]\n";
    std::exit(2);
}

} // namespace

int main(int argc, char** argv)
{
    std::optional<unsigned long> port;
    std::string token = "test-token";
    std::optional<std::string> state_file;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (i + 1 >= argc)
            usage();
        std::string value = argv[++i];
        if (arg == "--port") {
            char* end = nullptr;
            port = std::strtoul(value.c_str(), &end, 10);
            if (*end || *port > 65535)
                usage();
        } else if (arg == "--token") {
            token = value;
        } else if (arg == "--state-file") {
            state_file = value;
        } else {
            usage();
        }
    }
    if (!port)
        usage();

    // Block the stop signals before any thread starts, so only sigwait sees them.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    PlatformModel model; // outlives the server, whose handlers use it
    std::optional<FakePlatform> platform;
    try {
        platform.emplace(token, static_cast<unsigned short>(*port));
    } catch (const std::exception& e) {
        std::cerr << "fakeplatform_server: cannot listen on port " << *port << ": " << e.what() << "\n";
        return 1;
    }
    install(*platform, model, state_file);
    std::cout << Json { { "port", platform->port() } }.dump() << std::endl;

    int received = 0;
    sigwait(&signals, &received);
    platform->stop();
    return 0;
}
