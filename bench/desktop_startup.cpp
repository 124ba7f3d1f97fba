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

// Calls report(epochMs) once the first frame after the parsed document was painted.
const char* kMeasure = R"JS(
const __qvFirstPaint = (report) => {
  const after = () => requestAnimationFrame(() => setTimeout(() => report(performance.timeOrigin + performance.now()), 0));
  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", after, { once: true });
  else after();
};
)JS";

// quorvane's main page keeps the moment and sends it whenever the bench asks.
std::string app_script()
{
    return std::string(
               "(() => {\nif (location.protocol !== \"quorvane:\" || window.__QV__.label !== \"main\") return;\n")
        + kMeasure + R"JS(
const q = window.__QV__;
let at = null;
q.listen("bench:ask", () => { if (at !== null) q.emit("bench:painted", { at }); });
__qvFirstPaint((t) => { at = t; q.emit("bench:painted", { at }); });
})();
)JS";
}

std::string reference_script()
{
    return std::string("(() => {\nif (window.top !== window) return;\n") + kMeasure
        + "__qvFirstPaint((t) => window.webkit.messageHandlers.bench.postMessage(String(t)));\n})();\n";
}

double wall_ms()
{
    return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// ---- the reference: a bare window with an empty web view ----------------------------------
int run_reference(int width, int height)
{
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
    if (!gtk_init_check(nullptr, nullptr))
        return 2;
    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler(ucm, "bench");
    g_signal_connect(ucm, "script-message-received::bench",
        G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
            char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
            std::printf("%s\n", text ? text : "");
            std::fflush(stdout);
            g_free(text);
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
std::optional<double> start_reference(const std::string& self, int width, int height)
{
    double t0 = wall_ms();
    auto p = spawn({ self, "--reference", std::to_string(width), std::to_string(height) }, {});
    if (!p)
        return std::nullopt;
    std::string line;
    char c;
    while (read(p->out, &c, 1) == 1 && c != '\n')
        line += c;
    stop(*p);
    if (line.empty())
        return std::nullopt;
    return std::strtod(line.c_str(), nullptr) - t0;
}

std::optional<double> start_app(const std::string& executable, const std::string& dir)
{
    std::string bridge_file = dir + "/bridge.json";
    ::unlink(bridge_file.c_str());
    double t0 = wall_ms();
    auto p = spawn({ executable },
        { "QUORVANE_TEST_BRIDGE=" + bridge_file, "QUORVANE_TEST_PAGE_SCRIPT=" + dir + "/paint.js",
            "QUORVANE_HEADLESS=0" });
    if (!p)
        return std::nullopt;
    std::optional<double> painted;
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
        websocket::stream<asio::ip::tcp::socket> ws(io);
        ws.next_layer().connect({ asio::ip::make_address("127.0.0.1"), info["port"].get<unsigned short>() });
        ws.handshake("127.0.0.1", "/ipc?token=" + info["token"].get<std::string>() + "&label=main");
        ws.text(true);
        ws.write(asio::buffer(std::string(R"({"emit":"bench:ask","payload":null})")));
        while (!painted) {
            beast::flat_buffer buf;
            ws.read(buf);
            auto m = parse_json_lenient(beast::buffers_to_string(buf.data()));
            if (m && m->is_object() && (*m)["event"] == "bench:painted")
                painted = (*m)["payload"]["at"].get<double>() - t0;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quorvane run: %s\n", e.what());
    }
    stop(*p);
    return painted;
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
    if (argc == 4 && std::string(argv[1]) == "--reference")
        return run_reference(std::atoi(argv[2]), std::atoi(argv[3]));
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
    std::vector<double> ref, app;
    for (int i = 0; i < runs; ++i) {
        auto r = start_reference(self, width, height);
        auto a = start_app(executable, dir);
        if (!r || !a) {
            std::fprintf(stderr, "a start did not report its first paint\n");
            return 1;
        }
        ref.push_back(*r);
        app.push_back(*a);
    }
    double mr = median(ref), ma = median(app);
    print_size(executable);
    std::printf("runs: %d of each (after one warm-up start of each)\n", runs);
    std::printf("bare GTK window, empty web view (reference): median %7.1f ms  min %7.1f ms\n", mr,
        *std::min_element(ref.begin(), ref.end()));
    std::printf("quorvane main page first paint:              median %7.1f ms  min %7.1f ms  ratio %.2f\n", ma,
        *std::min_element(app.begin(), app.end()), ma / mr);
    std::filesystem::remove_all(dir);
    return 0;
}
