// Round trip of a page command (`self_info`) through the real web view's bridge (script message
// with reply, router, dispatcher, command body, reply, the page script's reading of it), as a
// ratio to the cheapest script message with reply in the same web view: a second message
// handler, registered by this benchmark on the same page, that replies a constant at once.
//
// The page's own clock is far too coarse (a millisecond), so the back end times the messages:
// the page sends messages one after the other, each as soon as the previous one's reply has
// arrived, and a signal emission hook notes when each reaches the back end, before any handler
// runs. The time from one message's arrival to the next one's is one whole round trip as the
// page sees it (handling, the reply on its way back, the page reading it and sending the next),
// so no wrapper is timed and nothing is subtracted. The page alternates runs of four messages
// of each kind, and only gaps between two messages of the same kind count, so load on the
// machine spreads over all kinds alike. A batch in which the page sent calls of its own is left
// out. Goal: at most 1.2 at the median and at p99.
//
// The batch is defined in the page once and then called for every batch, as long-lived as a
// page's own code that calls the bridge. Sent anew for every batch, its functions would be
// compiled anew every few milliseconds, and that compiling (larger for the calls that take the
// bridge's functions in) would land in the bridge's round trips as though the bridge paid it.
//
// For comparison it also prints the same command with a small argument (read as JSON on the
// way), and a bare evaluate_javascript echo timed around the call.
//
// Run headless: xvfb-run -a scripts/isolated.sh build/bench/bench_desktop_ipc [samples]
#include "desktop_bench.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstring>

using namespace qv;
using namespace qv::bench;

namespace {

constexpr int kWarmUp = 4; // rounds
constexpr int kRun = 4; // messages of one kind in a row: three round trips
constexpr int kRunsPerBatch = 24; // of each kind, in one script
constexpr int kEchoesPerRound = 50;

// The reference handler's name; the app's own bridge listens under another one.
constexpr const char* kReferenceHandler = "qvbenchref";
constexpr std::string_view kPlainCall = "{}\nself_info"; // how a call without arguments ends
constexpr const char* kMarker = "{\"qvbench\":";

struct JsCall {
    bool done = false;
    std::string result; // the value as JSON text, or "error: ..."
};

void finished(GObject* source, GAsyncResult* res, gpointer data, bool async_fn)
{
    auto* call = static_cast<JsCall*>(data);
    GError* err = nullptr;
    JSCValue* v = async_fn ? webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), res, &err)
                           : webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), res, &err);
    if (v) {
        char* text = jsc_value_to_json(v, 0);
        call->result = text ? text : "null";
        g_free(text);
        g_object_unref(v);
    } else {
        call->result = std::string("error: ") + (err ? err->message : "no result");
    }
    if (err)
        g_error_free(err);
    call->done = true;
}

// Runs one script in the page (a plain expression, or the body of an async function) and waits
// for its result, serving the main loop meanwhile.
std::string run_js(WebKitWebView* view, bool async_fn, const char* body)
{
    JsCall call;
    if (!async_fn)
        webkit_web_view_evaluate_javascript(
            view, body, -1, nullptr, nullptr, nullptr,
            +[](GObject* s, GAsyncResult* r, gpointer d) { finished(s, r, d, false); }, &call);
    else
        webkit_web_view_call_async_javascript_function(
            view, body, -1, nullptr, nullptr, nullptr, nullptr,
            +[](GObject* s, GAsyncResult* r, gpointer d) { finished(s, r, d, true); }, &call);
    while (!call.done)
        g_main_context_iteration(nullptr, TRUE);
    return call.result;
}

// One batch: runs of the three kinds, each message sent once the previous reply is in, each
// reply checked. The kinds take turns at every place in the order, since a run right after
// another kind's run fares differently from the others. Defined once, as window.__qvBench.
std::string batch_definition()
{
    return "const h = window.webkit.messageHandlers.qvbenchref; const q = window.__QV__;"
           "const kinds = ["
           "  async () => (await h.postMessage(\"ping\")) === \"pong\","
           "  async () => typeof (await q.invoke(\"self_info\")).version === \"string\","
           "  async (i) => typeof (await q.invoke(\"self_info\", { qvbench: i })).version === \"string\"];"
           "window.__qvBench = async () => {"
           "  for (let b = 0; b < "
        + std::to_string(kRunsPerBatch) + "; ++b)"
        + "    for (let k = 0; k < kinds.length; ++k)"
          "      for (let i = 0; i < "
        + std::to_string(kRun)
        + "; ++i) if (!(await kinds[(b + k) % kinds.length](i))) return \"bad reply\";"
          "  return \"done\";"
          "};"
          "return true;";
}

// Arrivals of messages at the back end, noted by the emission hook before any handler runs.
struct Arrival {
    Clock::time_point at;
    bool reference;
    JSCValue* message; // kept to tell the benchmark's commands from the page's own calls
};

struct Arrivals {
    GQuark bridge = g_quark_from_static_string("qv");
    GQuark reference = g_quark_from_static_string(kReferenceHandler);
    bool recording = false;
    std::vector<Arrival> seen;
};

gboolean note_arrival(GSignalInvocationHint* hint, guint n, const GValue* params, gpointer data)
{
    auto at = Clock::now();
    auto* a = static_cast<Arrivals*>(data);
    if (!a->recording || n < 2 || (hint->detail != a->bridge && hint->detail != a->reference))
        return TRUE;
    auto* message = static_cast<JSCValue*>(g_value_get_object(&params[1]));
    a->seen.push_back({ at, hint->detail == a->reference, message ? JSC_VALUE(g_object_ref(message)) : nullptr });
    return TRUE;
}

enum Kind { Echo, Reference, Command, CommandWithArgument, Other, Kinds = Other };

Kind kind_of(const Arrival& a)
{
    if (a.reference)
        return Reference;
    char* raw = a.message ? jsc_value_to_string(a.message) : nullptr;
    std::string_view text = raw ? raw : "";
    Kind kind = Other;
    if (text.ends_with(kPlainCall))
        kind = Command;
    else if (text.find(kMarker) != std::string_view::npos && text.ends_with("\nself_info"))
        kind = CommandWithArgument;
    g_free(raw);
    return kind;
}

// Round trips of one batch: the gaps between consecutive arrivals of two of its own messages of
// the same kind. Answers false when the page sent calls of its own meanwhile.
bool run_batch(WebKitWebView* view, Arrivals& arrivals, std::vector<std::vector<double>>& into, std::string& error)
{
    arrivals.seen.clear();
    arrivals.recording = true;
    auto result = run_js(view, true, "return await window.__qvBench();");
    arrivals.recording = false;
    std::vector<std::pair<Clock::time_point, Kind>> seen;
    int count[Kinds + 1] = {};
    for (auto& a : arrivals.seen) {
        Kind kind = kind_of(a);
        if (a.message)
            g_object_unref(a.message);
        seen.emplace_back(a.at, kind);
        ++count[kind];
    }
    if (result != "\"done\"") {
        error = "a batch answered " + result;
        return false;
    }
    const int sent = kRun * kRunsPerBatch;
    if (count[Other] != 0 || count[Reference] != sent || count[Command] != sent || count[CommandWithArgument] != sent)
        return false;
    for (std::size_t i = 1; i < seen.size(); ++i)
        if (seen[i].second == seen[i - 1].second)
            into[seen[i].second].push_back(
                std::chrono::duration<double, std::micro>(seen[i].first - seen[i - 1].first).count());
    return true;
}

// The cheapest possible handler: answers a constant string at once.
gboolean reply_constant(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer)
{
    JSCValue* v = jsc_value_new_string(jsc_value_get_context(value), "pong");
    webkit_script_message_reply_return_value(reply, v);
    g_object_unref(v);
    return TRUE;
}

WebKitWebView* main_view(desktop::Application& application)
{
    for (auto& [label, win] : application.toplevels())
        if (label == "main")
            return WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(win)));
    return nullptr;
}

} // namespace

int main(int argc, char** argv)
{
    const int samples = argc > 1 ? std::max(100, std::atoi(argv[1])) : 20000;
    if (!has_display(argv[0]))
        return 2;
    const int per_batch = kRunsPerBatch * (kRun - 1);
    const int batches = (samples + per_batch - 1) / per_batch;
    int status = 0;
    int code = run_app("ipc", [&](App& app, desktop::Application& application) {
        auto stop = [&](const std::string& why) {
            std::fprintf(stderr, "%s\n", why.c_str());
            status = 1;
            app.desktop->request_exit(1);
        };
        WebKitWebView* view = main_view(application);
        if (!view)
            return stop("no main window");
        WebKitUserContentManager* ucm = webkit_web_view_get_user_content_manager(view);
        webkit_user_content_manager_register_script_message_handler_with_reply(ucm, kReferenceHandler, nullptr);
        g_signal_connect(ucm, (std::string("script-message-with-reply-received::") + kReferenceHandler).c_str(),
            G_CALLBACK(reply_constant), nullptr);
        static Arrivals arrivals;
        g_signal_add_emission_hook(g_signal_lookup("script-message-with-reply-received", G_OBJECT_TYPE(ucm)), 0,
            note_arrival, &arrivals, nullptr);

        // The page is ready once it has loaded and both the bridge and the reference stand.
        auto deadline = Clock::now() + std::chrono::seconds(120);
        while (run_js(view, true,
                   "return document.readyState === \"complete\" && typeof window.__QV__ === \"object\""
                   " && !!window.webkit.messageHandlers.qvbenchref;")
            != "true") {
            if (Clock::now() > deadline)
                return stop("the main page never became ready");
        }
        if (auto defined = run_js(view, true, batch_definition().c_str()); defined != "true")
            return stop("the batch could not be defined: " + defined);

        enum { EchoAction, MessagesAction, Actions };
        std::vector<std::vector<double>> times(Kinds);
        int left_out = 0;
        auto error = interleave(Actions, kWarmUp, batches, times, [&](int action, auto& into) {
            if (action == MessagesAction) {
                std::string failed;
                if (!run_batch(view, arrivals, into, failed) && failed.empty() && ++left_out > batches / 10)
                    failed = "the page kept sending calls of its own";
                return failed;
            }
            // The echo is timed around single calls.
            for (int i = 0; i < kEchoesPerRound; ++i) {
                auto t0 = Clock::now();
                auto result = run_js(view, false, "1");
                into[Echo].push_back(micros_since(t0));
                if (result != "1")
                    return "the echo answered " + result;
            }
            return std::string();
        });
        if (!error.empty())
            return stop(error);
        auto echo = stats_of(times[Echo]);
        auto reference = stats_of(times[Reference]);
        auto command = stats_of(times[Command]);
        auto with_argument = stats_of(times[CommandWithArgument]);
        std::printf("round trips per kind: %zu (in runs of %d, after %d warm-up rounds; %d batches left out)\n",
            times[Command].size(), kRun - 1, kWarmUp, left_out);
        print_row("evaluate_javascript echo (for comparison):", echo);
        print_row("constant-reply script message (reference):", reference);
        print_row("self_info through the page's bridge:", command);
        print_row("the same with an argument (for comparison):", with_argument);
        print_ratio("bridge round trip / reference:", command, reference, 1.2);
        print_ratio("with an argument / reference:", with_argument, reference, 1.2);
        app.desktop->request_exit(0);
    });
    return status ? status : code;
}
