// Start-up of the quorvane executable to the main page's first painted frame, as a ratio to
// the start-up of a bare GTK window with an empty web view on about:blank (this program run
// with --reference) measured in the same run.
//
// Both measure the same thing the same way: a script at document start waits for the
// document to be parsed, then for the next frame (requestAnimationFrame, then a task after
// it, i.e. once that frame was painted), and reports that moment on the wall clock
// (performance.timeOrigin + performance.now()). The start is the wall clock just before the
// process is spawned. quorvane gets the script through its test page script hook (test
// bridge on) and the report travels as an event over the bridge's WebSocket; the reference
// posts it to a script message handler and prints it. Runs alternate between the two.
//
// Where the time goes is printed beside it, as medians of the runs: quorvane writes marks on
// its way (QUORVANE_STARTUP_TRACE: the window layer loaded from the executable, the window
// created and its page asked for, each asset asked for and when it was decoded and how long that
// took), and both pages report when DOMContentLoaded ended and when the fonts were ready.
//
// Memory (when the tests' fake platform is built): the PSS summed over all processes of each
// (the application or the reference and the web and network processes they start), quorvane
// signed in to the fake platform and showing its canvas with the default tiles, the reference
// after its first paint. Goal: at most 1.5.
//
// It also prints the executable's size on disk against the part of it the loader maps (its
// code and data, the window layer it carries included): what is left over is debug
// information and symbols, which an optimised release build keeps in a separate file
// (quorvane.debug beside it). Goal: at most 1.1.
//
// Run headless: xvfb-run -a scripts/isolated.sh build/bench/bench_desktop_startup [runs] [executable]
// (by default the executable of the same build; scripts/run.sh builds the release one in
// build-release/).
#include "core/fs.hpp"
#include "core/json.hpp"
#include "desktop/context.hpp"

#include <boost/asio.hpp>
#include <boost/beast.hpp>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

using namespace qv;

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

// Calls report({ at, ... }) once the first frame after the parsed document was painted (at,
// epoch milliseconds) and the fonts are ready, with the page's own timings beside it: the end of
// DOMContentLoaded and the fonts' readiness, all epoch milliseconds.
const char* kMeasure = R"JS(
const __qvFirstPaint = (report) => {
  const now = () => performance.timeOrigin + performance.now();
  const abs = (t) => performance.timeOrigin + t;
  let at = null, fonts = null;
  const send = () => {
    if (at === null || fonts === null) return;
    const nav = performance.getEntriesByType("navigation")[0];
    report({ at, fonts, dcl: nav ? abs(nav.domContentLoadedEventEnd) : at });
  };
  const after = () => requestAnimationFrame(() => setTimeout(() => { at = now(); send(); }, 0));
  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", after, { once: true });
  else after();
  document.fonts.ready.then(() => { fonts = now(); send(); });
};
)JS";

// quorvane's main page keeps its report and sends it whenever the bench asks.
std::string app_script()
{
    return std::string(
               "(() => {\nif (location.protocol !== \"quorvane:\" || window.__QV__.label !== \"main\") return;\n")
        + kMeasure + R"JS(
const q = window.__QV__;
let done = null;
q.listen("bench:ask", () => { if (done !== null) q.emit("bench:painted", done); });
__qvFirstPaint((r) => { done = r; q.emit("bench:painted", done); });
// Once the bench has pointed the application at the fake platform and stored its token: the page
// reads the sign-in again and reports when the canvas shows its tiles, two frames later.
q.listen("bench:sign-in", () => {
  window.dispatchEvent(new Event("qv-auth-lost"));
  const drawn = () => requestAnimationFrame(() => requestAnimationFrame(() => q.emit("bench:canvas", null)));
  const look = () => (document.querySelectorAll(".inf-canvas .inf-pane, .inf-panes .inf-pane").length >= 3 ? document.fonts.ready.then(drawn) : setTimeout(look, 50));
  look();
});
})();
)JS";
}

std::string reference_script()
{
    return std::string("(() => {\nif (window.top !== window) return;\n") + kMeasure
        + "__qvFirstPaint((r) => window.webkit.messageHandlers.bench.postMessage(JSON.stringify(r)));\n})();\n";
}

double wall_ms()
{
    return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// ---- the reference: a bare window with an empty web view ----------------------------------
// The reference prints one line: its page's report with its own marks added (gtk: GTK
// initialised; load: the view created and asked for about:blank).
Json g_marks = Json::object();

int run_reference(int width, int height, bool stay)
{
    static bool g_stay;
    g_stay = stay;
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
    if (!gtk_init_check(nullptr, nullptr))
        return 2;
    g_marks["gtk"] = wall_ms();
    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler(ucm, "bench");
    g_signal_connect(ucm, "script-message-received::bench",
        G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
            char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
            auto report = parse_json_lenient(text ? text : "");
            Json line = report && report->is_object() ? *report : Json::object();
            line["marks"] = g_marks;
            std::printf("%s\n", dump_json(line).c_str());
            std::fflush(stdout);
            g_free(text);
            if (!g_stay)
                gtk_main_quit();
        }),
        nullptr);
    auto script = reference_script();
    WebKitUserScript* s = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, s);
    webkit_user_script_unref(s);
    GtkWidget* view = webkit_web_view_new_with_user_content_manager(ucm);
    g_object_unref(ucm);
    GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(win), width, height);
    gtk_container_add(GTK_CONTAINER(win), view);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "about:blank");
    g_marks["load"] = wall_ms();
    gtk_widget_show_all(win);
    gtk_main();
    return 0;
}

// ---- processes -------------------------------------------------------------------------------
struct Spawned {
    pid_t pid = -1;
    int out = -1; // the child's standard output
};

std::optional<Spawned> spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env)
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string kv = *e;
        bool replaced = std::any_of(extra_env.begin(), extra_env.end(),
            [&](const std::string& x) { return x.substr(0, x.find('=') + 1) == kv.substr(0, kv.find('=') + 1); });
        if (!replaced)
            env.push_back(std::move(kv));
    }
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    std::vector<char*> envp, args;
    for (auto& s : env)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_copy = argv;
    for (auto& s : argv_copy)
        args.push_back(s.data());
    args.push_back(nullptr);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return std::nullopt;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    Spawned out;
    int rc = posix_spawn(&out.pid, args[0], &fa, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return std::nullopt;
    }
    out.out = fds[0];
    return out;
}

void stop(Spawned& p)
{
    if (p.pid > 0) {
        ::kill(p.pid, SIGTERM);
        int st = 0;
        ::waitpid(p.pid, &st, 0);
    }
    if (p.out >= 0)
        close(p.out);
}

// ---- one measured start of each kind ---------------------------------------------------------
// A start: its first paint after the spawn, and its phases (name, milliseconds) in order.
struct Start {
    double paint = 0;
    std::vector<std::pair<std::string, double>> phases;
};

double num(const Json& j, const char* key, double otherwise)
{
    return j.is_object() && j.contains(key) && j[key].is_number() ? j[key].get<double>() : otherwise;
}

// `after`, when given, runs once the first paint was reported, before the window is closed.
std::optional<Start> start_reference(
    const std::string& self, int width, int height, const std::function<void(pid_t)>& after = {})
{
    double t0 = wall_ms();
    std::vector<std::string> argv { self, "--reference", std::to_string(width), std::to_string(height) };
    if (after)
        argv.push_back("stay");
    auto p = spawn(argv, {});
    if (!p)
        return std::nullopt;
    std::string line;
    char c;
    while (read(p->out, &c, 1) == 1 && c != '\n')
        line += c;
    if (after && !line.empty())
        after(p->pid);
    stop(*p);
    auto report = parse_json_lenient(line);
    if (!report || !report->is_object() || !report->contains("at"))
        return std::nullopt;
    const Json& r = *report;
    const Json marks = r.contains("marks") ? r["marks"] : Json::object();
    double at = num(r, "at", t0), dcl = num(r, "dcl", at), gtk = num(marks, "gtk", t0), load = num(marks, "load", gtk);
    Start s;
    s.paint = at - t0;
    s.phases = {
        { "start and GTK initialised", gtk - t0 },
        { "window and view made, about:blank asked for", load - gtk },
        { "web process start, blank document to DOMContentLoaded", dcl - load },
        { "first render (DOMContentLoaded to the painted frame)", at - dcl },
        { "fonts ready, after the start", num(r, "fonts", at) - t0 },
    };
    return s;
}

// The marks quorvane wrote: name, time, detail.
struct Mark {
    std::string name;
    double at;
    std::string detail;
};

std::vector<Mark> read_marks(const std::string& file)
{
    std::vector<Mark> out;
    auto text = read_file(file);
    if (!text)
        return out;
    std::size_t i = 0;
    while (i < text->size()) {
        std::size_t nl = text->find('\n', i);
        std::string line = text->substr(i, nl == std::string::npos ? std::string::npos : nl - i);
        i = nl == std::string::npos ? text->size() : nl + 1;
        std::size_t a = line.find(' ');
        if (a == std::string::npos)
            continue;
        std::size_t b = line.find(' ', a + 1);
        Mark m { line.substr(0, a), std::strtod(line.c_str() + a + 1, nullptr),
            b == std::string::npos ? std::string() : line.substr(b + 1) };
        out.push_back(std::move(m));
    }
    return out;
}

using Bridge = websocket::stream<asio::ip::tcp::socket>;

// `after`, when given, runs once the first paint was reported, with the bridge's WebSocket,
// before the application is stopped.
std::optional<Start> start_app(
    const std::string& executable, const std::string& dir, const std::function<void(Bridge&, pid_t)>& after = {})
{
    std::string bridge_file = dir + "/bridge.json", trace_file = dir + "/trace.txt";
    ::unlink(bridge_file.c_str());
    ::unlink(trace_file.c_str());
    double t0 = wall_ms();
    auto p = spawn({ executable },
        { "QUORVANE_TEST_BRIDGE=" + bridge_file, "QUORVANE_TEST_PAGE_SCRIPT=" + dir + "/paint.js",
            "QUORVANE_STARTUP_TRACE=" + trace_file, "QUORVANE_HEADLESS=0" });
    if (!p)
        return std::nullopt;
    std::optional<Json> report;
    try {
        // The bridge file appears before the event loop runs; its subscription stands once the
        // WebSocket is open, and the page answers the ask if it painted before that.
        Json info;
        while (!info.is_object()) {
            if (auto text = read_file(bridge_file)) {
                auto j = parse_json_lenient(*text);
                if (j && j->is_object() && j->contains("port") && j->contains("token"))
                    info = *j;
            }
            if (!info.is_object()) {
                if (::waitpid(p->pid, nullptr, WNOHANG) == p->pid) {
                    p->pid = -1;
                    throw std::runtime_error("quorvane ended before it served the bridge");
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
        asio::io_context io;
        Bridge ws(io);
        ws.next_layer().connect({ asio::ip::make_address("127.0.0.1"), info["port"].get<unsigned short>() });
        ws.handshake("127.0.0.1", "/ipc?token=" + info["token"].get<std::string>() + "&label=main");
        ws.text(true);
        ws.write(asio::buffer(std::string(R"({"emit":"bench:ask","payload":null})")));
        while (!report) {
            beast::flat_buffer buf;
            ws.read(buf);
            auto m = parse_json_lenient(beast::buffers_to_string(buf.data()));
            if (m && m->is_object() && (*m)["event"] == "bench:painted")
                report = (*m)["payload"];
        }
        if (after)
            after(ws, p->pid);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quorvane run: %s\n", e.what());
    }
    stop(*p);
    if (!report || !report->is_object() || !report->contains("at"))
        return std::nullopt;
    const Json& r = *report;
    double at = num(r, "at", t0), dcl = num(r, "dcl", at);
    auto marks = read_marks(trace_file);
    auto first = [&](const char* name, double otherwise) {
        for (const auto& m : marks)
            if (m.name == name)
                return m.at;
        return otherwise;
    };
    double begun = first("start", t0), layer = first("window-layer", begun), context = first("context", layer),
           gtk = first("gtk", context), load = gtk;
    for (const auto& m : marks)
        if (m.name == "load" && m.detail == "main")
            load = m.at;
    // The page's own files (scripts, style sheets) are those decoded before DOMContentLoaded;
    // font files are counted apart. Resource timing leaves the application's own scheme out,
    // so the marks say when each file was ready.
    double asked = first("asset-request", load), arrived = asked, decoding = 0, fonts_first = 0, fonts_last = 0;
    int fonts = 0;
    for (const auto& m : marks) {
        if (m.name != "asset-decoded" || m.at > at)
            continue;
        std::size_t sp = m.detail.rfind(' ');
        std::string path = m.detail.substr(0, sp);
        double took = sp == std::string::npos ? 0 : std::strtod(m.detail.c_str() + sp + 1, nullptr);
        decoding += took;
        if (path.find(".woff") != std::string::npos || path.find(".ttf") != std::string::npos) {
            fonts_first = fonts ? std::min(fonts_first, m.at - took) : m.at - took;
            fonts_last = std::max(fonts_last, m.at);
            ++fonts;
        } else if (m.at <= dcl) {
            arrived = std::max(arrived, m.at);
        }
    }
    Start s;
    s.paint = at - t0;
    s.phases = {
        { "process start to the window layer's loading", begun - t0 },
        { "window layer written out and loaded", layer - begun },
        { "generated context made", context - layer },
        { "GTK initialised", gtk - context },
        { "web context, window and view made, page asked for", load - gtk },
        { "web process start, to the first asset asked for", asked - load },
        { "page files ready (scripts, style sheets)", arrived - asked },
        { "  asset decompression, summed (off the main thread)", decoding },
        { "scripts run, to DOMContentLoaded", dcl - arrived },
        { "first render (DOMContentLoaded to the painted frame)", at - dcl },
        { "font files before the paint (first asked to last ready)", fonts ? fonts_last - fonts_first : 0 },
        { "fonts ready, after the start", num(r, "fonts", at) - t0 },
    };
    return s;
}

// ---- resident memory ---------------------------------------------------------------------------
// The proportional set size (PSS: each shared page counted in shares) of a process and all its
// descendants, in KiB, with each process's own share by its name.
struct Footprint {
    double kib = 0;
    std::map<std::string, double> by_name;
};

Footprint footprint(pid_t root)
{
    std::map<pid_t, std::vector<pid_t>> children;
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
        std::string name = e.path().filename();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        auto stat = read_file("/proc/" + name + "/stat");
        if (!stat)
            continue;
        std::size_t close = stat->rfind(')');
        if (close == std::string::npos)
            continue;
        int ppid = 0;
        char state = 0;
        if (std::sscanf(stat->c_str() + close + 1, " %c %d", &state, &ppid) == 2)
            children[ppid].push_back(static_cast<pid_t>(std::atoi(name.c_str())));
    }
    Footprint f;
    std::vector<pid_t> todo { root };
    while (!todo.empty()) {
        pid_t pid = todo.back();
        todo.pop_back();
        for (pid_t c : children[pid])
            todo.push_back(c);
        std::string base = "/proc/" + std::to_string(pid);
        auto rollup = read_file(base + "/smaps_rollup");
        auto comm = read_file(base + "/comm");
        if (!rollup)
            continue;
        std::size_t at = rollup->find("\nPss:");
        if (at == std::string::npos)
            continue;
        double kib = std::strtod(rollup->c_str() + at + 5, nullptr);
        std::string who = comm ? comm->substr(0, comm->find('\n')) : std::to_string(pid);
        f.kib += kib;
        f.by_name[who] += kib;
    }
    return f;
}

std::string line_of(int fd)
{
    std::string line;
    char c;
    while (read(fd, &c, 1) == 1 && c != '\n')
        line += c;
    return line;
}

// The application signed in to the fake platform, at its canvas with the tiles it shows first.
std::optional<Footprint> app_footprint(const std::string& executable, const std::string& dir, const std::string& fake)
{
    const std::string token = "bench-token";
    auto server = spawn({ fake, "--port", "0", "--token", token }, {});
    if (!server)
        return std::nullopt;
    auto hello = parse_json_lenient(line_of(server->out));
    if (!hello || !hello->is_object() || !hello->contains("port")) {
        stop(*server);
        return std::nullopt;
    }
    auto port = (*hello)["port"].get<unsigned short>();
    std::string url = "http://127.0.0.1:" + std::to_string(port);
    // What the canvas shows: the assistant's tile, one agent's and one note.
    try {
        asio::io_context io;
        beast::tcp_stream http(io);
        http.connect({ asio::ip::make_address("127.0.0.1"), port });
        beast::http::request<beast::http::string_body> req { beast::http::verb::post, "/__fake/state", 11 };
        req.set(beast::http::field::host, "127.0.0.1");
        req.set(beast::http::field::content_type, "application/json");
        req.body() = R"({"velu":{"project":"hq","sid":"velu","name":"Velu","live":true},)"
                     R"("artifacts":[{"id":"note-1","title":"Plan","text":"# Plan\n\nStep **one**"}],)"
                     R"("tiles":[{"project":"alpha","sid":"s1","name":"Builder","task":"make the thing"}]})";
        req.prepare_payload();
        beast::http::write(http, req);
        beast::flat_buffer buf;
        beast::http::response<beast::http::string_body> res;
        beast::http::read(http, buf, res);
        if (res.result() != beast::http::status::ok)
            throw std::runtime_error("the fake platform refused its state: " + res.body());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "fake platform: %s\n", e.what());
        stop(*server);
        return std::nullopt;
    }
    std::optional<Footprint> out;
    start_app(executable, dir, [&](Bridge& ws, pid_t pid) {
        int next = 0;
        auto call = [&](const char* cmd, Json args) {
            int id = ++next;
            ws.write(asio::buffer(dump_json(Json { { "id", id }, { "cmd", cmd }, { "args", std::move(args) } })));
            for (;;) {
                beast::flat_buffer buf;
                ws.read(buf);
                auto m = parse_json_lenient(beast::buffers_to_string(buf.data()));
                if (m && m->is_object() && m->contains("id") && (*m)["id"] == id) {
                    if (!(*m)["ok"].is_boolean() || !(*m)["ok"].get<bool>())
                        throw std::runtime_error(std::string(cmd) + " failed: " + dump_json(*m));
                    return;
                }
            }
        };
        call("set_base_url", Json { { "url", url } });
        call("save_token", Json { { "token", token } });
        ws.write(asio::buffer(std::string(R"({"emit":"bench:sign-in","payload":null})")));
        for (;;) {
            beast::flat_buffer buf;
            ws.read(buf);
            auto m = parse_json_lenient(beast::buffers_to_string(buf.data()));
            if (m && m->is_object() && (*m)["event"] == "bench:canvas")
                break;
        }
        out = footprint(pid);
    });
    stop(*server);
    return out;
}

std::optional<Footprint> reference_footprint(const std::string& self, int width, int height)
{
    std::optional<Footprint> out;
    start_reference(self, width, height, [&](pid_t pid) { out = footprint(pid); });
    return out;
}

// Bytes of the sections the loader maps (SHF_ALLOC), from the ELF section headers; nullopt when
// the file is not a 64-bit ELF file.
std::optional<std::uint64_t> mapped_bytes(const std::string& path)
{
    auto bytes = read_file(path);
    if (!bytes || bytes->size() < sizeof(Elf64_Ehdr) || bytes->compare(0, 4, ELFMAG) != 0
        || (*bytes)[EI_CLASS] != ELFCLASS64)
        return std::nullopt;
    Elf64_Ehdr eh;
    std::memcpy(&eh, bytes->data(), sizeof eh);
    std::uint64_t total = 0;
    for (unsigned i = 0; i < eh.e_shnum; ++i) {
        std::uint64_t at = eh.e_shoff + std::uint64_t(i) * eh.e_shentsize;
        if (at + sizeof(Elf64_Shdr) > bytes->size())
            return std::nullopt;
        Elf64_Shdr sh;
        std::memcpy(&sh, bytes->data() + at, sizeof sh);
        if ((sh.sh_flags & SHF_ALLOC) && sh.sh_type != SHT_NOBITS)
            total += sh.sh_size;
    }
    return total;
}

void print_size(const std::string& executable)
{
    std::error_code ec;
    auto size = std::filesystem::file_size(executable, ec);
    auto mapped = mapped_bytes(executable);
    if (ec || !mapped || *mapped == 0) {
        std::printf("executable size: cannot read %s\n", executable.c_str());
        return;
    }
    constexpr double kMiB = 1024.0 * 1024.0;
    std::printf("executable %s\n", executable.c_str());
    std::printf("size on disk %.1f MiB, its mapped code and data (reference) %.1f MiB: ratio %.2f (goal <= 1.1)\n",
        double(size) / kMiB, double(*mapped) / kMiB, double(size) / double(*mapped));
    auto debug = std::filesystem::file_size(executable + ".debug", ec);
    if (!ec)
        std::printf("debug information in %s.debug: %.1f MiB\n", executable.c_str(), double(debug) / kMiB);
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    if ((argc == 4 || argc == 5) && std::string(argv[1]) == "--reference")
        return run_reference(std::atoi(argv[2]), std::atoi(argv[3]), argc == 5);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    std::string executable = QV_EXECUTABLE;
    if (argc > 2)
        executable = std::filesystem::absolute(argv[2]).string();
    if (!std::getenv("DISPLAY") || !*std::getenv("DISPLAY")) {
        std::fprintf(
            stderr, "needs a display; run it as: xvfb-run -a scripts/isolated.sh %s [runs] [executable]\n", argv[0]);
        return 2;
    }
    alarm(600); // a start that never paints must not hang the bench
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    // The reference window gets the main window's size.
    auto ctx = desktop::build_context();
    int width = 1200, height = 800;
    if (ctx && !ctx->windows.empty()) {
        width = ctx->windows.front().width;
        height = ctx->windows.front().height;
    }
    char tmpl[] = "/tmp/qv-bench-start.XXXXXX";
    if (!mkdtemp(tmpl))
        return 1;
    std::string dir = tmpl;
    // The person's own files stay out of reach unless the isolated runner already saw to it.
    if (!std::getenv("QV_TEST_ROOT")) {
        for (const char* sub : { "home", "data", "config", "cache" })
            std::filesystem::create_directories(dir + "/" + sub);
        setenv("HOME", (dir + "/home").c_str(), 1);
        setenv("XDG_DATA_HOME", (dir + "/data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
        setenv("XDG_CACHE_HOME", (dir + "/cache").c_str(), 1);
    }
    if (!write_file_atomic(dir + "/paint.js", app_script())) {
        std::fprintf(stderr, "cannot write the page script\n");
        return 1;
    }
    std::string self = "/proc/self/exe";
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n > 0)
        self.assign(buf, static_cast<std::size_t>(n));

    // One unmeasured start of each warms the caches.
    if (!start_reference(self, width, height) || !start_app(executable, dir)) {
        std::fprintf(stderr, "a start did not report its first paint\n");
        return 1;
    }
    std::vector<Start> ref, app;
    for (int i = 0; i < runs; ++i) {
        auto r = start_reference(self, width, height);
        auto a = start_app(executable, dir);
        if (!r || !a) {
            std::fprintf(stderr, "a start did not report its first paint\n");
            return 1;
        }
        ref.push_back(std::move(*r));
        app.push_back(std::move(*a));
    }
    auto paints = [](const std::vector<Start>& v) {
        std::vector<double> out;
        for (const auto& s : v)
            out.push_back(s.paint);
        return out;
    };
    // Each phase's median over the runs.
    auto print_phases = [](const char* who, const std::vector<Start>& v) {
        std::printf("  where the time goes, %s (medians, ms):\n", who);
        for (std::size_t k = 0; k < v.front().phases.size(); ++k) {
            std::vector<double> x;
            for (const auto& s : v)
                x.push_back(s.phases[k].second);
            std::printf("    %-56s %8.1f\n", v.front().phases[k].first.c_str(), median(x));
        }
    };
    double mr = median(paints(ref)), ma = median(paints(app));
    auto pr = paints(ref), pa = paints(app);
    print_size(executable);
    std::printf("runs: %d of each (after one warm-up start of each)\n", runs);
    std::printf("bare GTK window, empty web view (reference): median %7.1f ms  min %7.1f ms\n", mr,
        *std::min_element(pr.begin(), pr.end()));
    print_phases("reference", ref);
    std::printf(
        "quorvane main page first paint:              median %7.1f ms  min %7.1f ms  ratio %.2f (goal <= 1.2)\n", ma,
        *std::min_element(pa.begin(), pa.end()), ma / mr);
    print_phases("quorvane", app);

#ifdef QV_FAKEPLATFORM
    // Memory: medians of three of each, taken alternately.
    std::vector<double> ref_kib, app_kib;
    std::optional<Footprint> last_ref, last_app;
    for (int i = 0; i < 3; ++i) {
        last_ref = reference_footprint(self, width, height);
        last_app = app_footprint(executable, dir, QV_FAKEPLATFORM);
        if (!last_ref || !last_app) {
            std::fprintf(stderr, "a memory measurement failed\n");
            return 1;
        }
        ref_kib.push_back(last_ref->kib);
        app_kib.push_back(last_app->kib);
    }
    auto parts = [](const Footprint& f) {
        std::string out;
        for (const auto& [name, kib] : f.by_name)
            out += "  " + name + " " + std::to_string(static_cast<long>(kib / 1024.0 + 0.5)) + " MiB";
        return out;
    };
    double rk = median(ref_kib), ak = median(app_kib);
    std::printf("resident memory (PSS of all the application's processes, medians of 3):\n");
    std::printf("  bare GTK window, empty web view (reference): %7.1f MiB  (last:%s)\n", rk / 1024.0,
        parts(*last_ref).c_str());
    std::printf("  quorvane signed in, canvas with its default tiles: %7.1f MiB  ratio %.2f (goal <= 1.5)  (last:%s)\n",
        ak / 1024.0, ak / rk, parts(*last_app).c_str());
#endif
    std::filesystem::remove_all(dir);
    return 0;
}
