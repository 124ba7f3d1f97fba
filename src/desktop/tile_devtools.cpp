#include "desktop/tile_devtools.hpp"

#include "core/encode.hpp"
#include "core/json.hpp"
#include "desktop/browser_tiles.hpp"
#include "desktop/remote_input.hpp"

#include <cairo.h>
#include <cmath>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace qv::desktop {

namespace {
    using Reply = DesktopServices::TileReply;

    // One method in flight: owns the reply and keeps the view alive until the answer.
    struct Pending {
        WebKitWebView* view;
        std::string method;
        Json params;
        Reply reply;
        double scroll_x = 0, scroll_y = 0;
        // Input handed to the view settles when the method answers.
        bool delivered = false;

        Pending(WebKitWebView* v, std::string m, Json p, Reply r)
            : view(WEBKIT_WEB_VIEW(g_object_ref(v)))
            , method(std::move(m))
            , params(std::move(p))
            , reply(std::move(r))
        {
        }
        ~Pending()
        {
            if (delivered)
                remote_input::settle(view);
            g_object_unref(view);
        }
        Pending(const Pending&) = delete;
        Pending& operator=(const Pending&) = delete;

        void answer(const Json& result) { reply(dump_json(result)); }
        void refuse(const std::string& why, const std::string& json = "{}")
        {
            reply(fail(method + " was refused: " + why + " " + json));
        }
    };

    constexpr const char* kInvalidParams = R"({"code":-32602,"message":"Invalid parameters"})";

    void not_taken(const Reply& reply, const std::string& why)
    {
        reply(fail("the page would not take the instruction: " + why));
    }

    std::string error_text(GError* error)
    {
        std::string text = error && error->message ? error->message : "unknown error";
        if (error)
            g_error_free(error);
        return text;
    }

    // The JSON form of a script value; nullopt when it has none (undefined, or values JSON
    // cannot hold).
    std::optional<Json> json_of(JSCValue* value)
    {
        if (!value || jsc_value_is_undefined(value))
            return std::nullopt;
        char* text = jsc_value_to_json(value, 0);
        if (!text) {
            if (JSCContext* ctx = jsc_value_get_context(value))
                jsc_context_clear_exception(ctx);
            return std::nullopt;
        }
        auto parsed = parse_json_lenient(text);
        g_free(text);
        return parsed;
    }

    // ---- Script calls ------------------------------------------------------------------------

    // What follows a finished script call: its value (never null; it lives until the step
    // returns), or the engine's error text when the page gave none.
    using Then = void (*)(std::unique_ptr<Pending>, JSCValue*);
    using Otherwise = void (*)(std::unique_ptr<Pending>, std::string why);

    void refuse_with(std::unique_ptr<Pending> p, std::string why) { p->refuse(why); }

    // The one completion of every script call: takes the pending method back from the engine
    // and hands it on with the value or the error.
    template <auto finish, Then then, Otherwise otherwise>
    void on_script_done(GObject* source, GAsyncResult* res, gpointer data)
    {
        std::unique_ptr<Pending> p(static_cast<Pending*>(data));
        GError* error = nullptr;
        JSCValue* value = finish(WEBKIT_WEB_VIEW(source), res, &error);
        if (!value) {
            otherwise(std::move(p), error_text(error));
            return;
        }
        then(std::move(p), value);
        g_object_unref(value);
    }

    // Calls a function body in the page, in the script world named (the page's own when null).
    template <Then then, Otherwise otherwise = refuse_with>
    void call_function(
        std::unique_ptr<Pending> p, const char* body, GVariant* args = nullptr, const char* world = nullptr)
    {
        auto* view = p->view;
        webkit_web_view_call_async_javascript_function(view, body, -1, args, world, nullptr, nullptr,
            on_script_done<webkit_web_view_call_async_javascript_function_finish, then, otherwise>, p.release());
    }

    // Evaluates a script in the page's own world.
    template <Then then, Otherwise otherwise = refuse_with>
    void evaluate_text(std::unique_ptr<Pending> p, const std::string& script)
    {
        auto* view = p->view;
        webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr,
            on_script_done<webkit_web_view_evaluate_javascript_finish, then, otherwise>, p.release());
    }

    // ---- Runtime.evaluate -------------------------------------------------------------------

    // The record comes back as JSON text: a string crosses from the page far more cheaply than
    // an object.
    std::optional<Json> record_of(JSCValue* value)
    {
        if (!value || !jsc_value_is_string(value))
            return std::nullopt;
        char* text = jsc_value_to_string(value);
        auto parsed = text ? parse_json_lenient(text) : std::nullopt;
        g_free(text);
        return parsed;
    }

    // What the evaluation gives or throws, as a small record in JSON text: {t: type, v: value}
    // or {t: "throw", d: description | v: value}. The rare paths sit in inner functions that the
    // engine compiles only when they run.
    constexpr const char* kThrown
        = "const __qvThrown=(e)=>{if(e!==null&&(typeof e==='object'||typeof e==='function')){let d='Object';"
          "try{d=(e instanceof Error||typeof e.message==='string')?String(e):((e.constructor&&e.constructor.name)"
          "||'Object')}catch(_){}return JSON.stringify({t:'throw',d:d})}"
          "try{return JSON.stringify({t:'throw',v:e})}catch(_){return JSON.stringify({t:'throw',v:String(e)})}};";
    constexpr const char* kPark = "const __qvPark=(v)=>{const key=Symbol.for('qv.awaiting');let q=globalThis[key];"
                                  "if(!q){q={next:0,all:new Map()};Object.defineProperty(globalThis,key,{value:q})}"
                                  "q.next+=1;q.all.set(q.next,v);return JSON.stringify({t:'pending',k:q.next})};";

    // The expression is evaluated as a plain script call (the cheap path, and what the page sees
    // as a user gesture); a promise it gives is parked in a map of our own under a number and
    // awaited by a second, asynchronous call. The text around the expression stays the same from
    // call to call.
    std::string evaluate_script(const std::string& expression, bool await_promise)
    {
        std::string s = std::string("(()=>{") + kThrown + (await_promise ? kPark : "") + "try{const __qvValue=(\n"
            + expression + "\n);";
        if (await_promise)
            s += "if(__qvValue!==null&&(typeof __qvValue==='object'||typeof __qvValue==='function')"
                 "&&typeof __qvValue.then==='function')return __qvPark(__qvValue);";
        s += "return JSON.stringify({t:typeof __qvValue,v:__qvValue})}catch(e){return __qvThrown(e)}})()";
        return s;
    }

    const std::string& await_body()
    {
        static const std::string body = std::string(kThrown)
            + "const q=globalThis[Symbol.for('qv.awaiting')];const p=q.all.get(k);q.all.delete(k);"
              "try{const __qvValue=await p;return JSON.stringify({t:typeof __qvValue,v:__qvValue})}"
              "catch(e){return __qvThrown(e)}";
        return body;
    }

    // What a thrown value answers: the exception both as the details and as the result.
    Json thrown_reply(const Json& exception)
    {
        return Json { { "exceptionDetails", { { "exception", exception }, { "text", "Uncaught" } } },
            { "result", exception } };
    }

    Json evaluation_reply(const Json& record)
    {
        if (!record.is_object())
            return Json { { "result", { { "type", "undefined" } } } };
        std::string kind = record.value("t", "undefined");
        if (kind == "throw") {
            Json exception = Json::object();
            if (record.contains("d"))
                exception = { { "type", "object" }, { "subtype", "error" }, { "description", record["d"] } };
            else if (record.contains("v"))
                exception = { { "type", "primitive" }, { "value", record["v"] } };
            else
                exception = { { "type", "undefined" } };
            return thrown_reply(exception);
        }
        Json result { { "type", kind } };
        if (record.contains("v"))
            result["value"] = record["v"];
        return Json { { "result", result } };
    }

    // A script whose evaluation threw: the engine's own description.
    void answer_script_threw(std::unique_ptr<Pending> p, std::string why)
    {
        p->answer(thrown_reply({ { "type", "object" }, { "subtype", "error" }, { "description", why } }));
    }

    // The completion value of a plain script, typed from its JSON form.
    void answer_script_value(std::unique_ptr<Pending> p, JSCValue* value)
    {
        auto json = json_of(value);
        Json result { { "type", "undefined" } };
        if (json) {
            result["type"] = json->is_string() ? "string"
                : json->is_number()            ? "number"
                : json->is_boolean()           ? "boolean"
                                               : "object";
            result["value"] = *json;
        }
        p->answer(Json { { "result", result } });
    }

    void answer_record(std::unique_ptr<Pending> p, JSCValue* value)
    {
        p->answer(evaluation_reply(record_of(value).value_or(Json(nullptr))));
    }

    // Statements rather than one expression cannot stand inside the wrapper: evaluate them as a
    // script and take its completion value instead.
    void evaluate_as_script(std::unique_ptr<Pending> p, std::string why)
    {
        if (why.find("SyntaxError") == std::string::npos) {
            p->refuse(why);
            return;
        }
        std::string script = p->params.value("expression", "");
        evaluate_text<answer_script_value, answer_script_threw>(std::move(p), script);
    }

    void answer_evaluated(std::unique_ptr<Pending> p, JSCValue* value)
    {
        auto record = record_of(value);
        if (record && record->is_object() && record->value("t", "") == "pending" && (*record)["k"].is_number()) {
            GVariantDict args;
            g_variant_dict_init(&args, nullptr);
            g_variant_dict_insert(&args, "k", "d", (*record)["k"].get<double>());
            call_function<answer_record>(std::move(p), await_body().c_str(), g_variant_dict_end(&args));
            return;
        }
        p->answer(evaluation_reply(record.value_or(Json(nullptr))));
    }

    void evaluate(std::unique_ptr<Pending> p)
    {
        auto expression = p->params.find("expression");
        if (expression == p->params.end() || !expression->is_string()) {
            p->refuse("the expression is missing", kInvalidParams);
            return;
        }
        bool await_promise = p->params.value("awaitPromise", false);
        std::string script = evaluate_script(expression->get<std::string>(), await_promise);
        evaluate_text<answer_evaluated, evaluate_as_script>(std::move(p), script);
    }

    // ---- Page.getLayoutMetrics --------------------------------------------------------------

    constexpr const char* kLayoutMetrics = R"JS(
const de = document.documentElement;
const vv = window.visualViewport;
const dpr = window.devicePixelRatio || 1;
const cw = (de && de.clientWidth) || window.innerWidth || 0;
const ch = (de && de.clientHeight) || window.innerHeight || 0;
const layout = { pageX: window.scrollX, pageY: window.scrollY, clientWidth: cw, clientHeight: ch };
const visual = {
  offsetX: vv ? vv.offsetLeft : 0, offsetY: vv ? vv.offsetTop : 0,
  pageX: vv ? vv.pageLeft : window.scrollX, pageY: vv ? vv.pageTop : window.scrollY,
  clientWidth: vv ? vv.width : cw, clientHeight: vv ? vv.height : ch,
  scale: vv ? vv.scale : 1, zoom: 1
};
const sw = de ? de.scrollWidth : cw, sh = de ? de.scrollHeight : ch;
return {
  cssLayoutViewport: layout, cssVisualViewport: visual,
  cssContentSize: { x: 0, y: 0, width: sw, height: sh },
  layoutViewport: { pageX: layout.pageX, pageY: layout.pageY,
    clientWidth: Math.round(cw * dpr), clientHeight: Math.round(ch * dpr) },
  visualViewport: Object.assign({}, visual, { clientWidth: visual.clientWidth * dpr, clientHeight: visual.clientHeight * dpr }),
  contentSize: { x: 0, y: 0, width: sw * dpr, height: sh * dpr }
};
)JS";

    void answer_metrics(std::unique_ptr<Pending> p, JSCValue* value)
    {
        p->answer(json_of(value).value_or(Json::object()));
    }

    // ---- Page.captureScreenshot -------------------------------------------------------------

    cairo_status_t append_png(void* closure, const unsigned char* data, unsigned int length)
    {
        static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
        return CAIRO_STATUS_SUCCESS;
    }

    void on_snapshot(GObject* source, GAsyncResult* res, gpointer data)
    {
        std::unique_ptr<Pending> p(static_cast<Pending*>(data));
        GError* error = nullptr;
        cairo_surface_t* shot = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), res, &error);
        if (!shot) {
            p->refuse(error_text(error));
            return;
        }
        cairo_surface_t* out = shot;
        auto clip = p->params.find("clip");
        if (clip != p->params.end() && clip->is_object()) {
            // The clip is in page coordinates; the snapshot shows the visible part, in device
            // pixels.
            double scale = gtk_widget_get_scale_factor(GTK_WIDGET(p->view));
            auto num = [&](const char* k) {
                auto it = clip->find(k);
                return it != clip->end() && it->is_number() ? it->get<double>() : 0.0;
            };
            int full_w = cairo_image_surface_get_width(shot), full_h = cairo_image_surface_get_height(shot);
            int x0 = static_cast<int>(std::lround((num("x") - p->scroll_x) * scale));
            int y0 = static_cast<int>(std::lround((num("y") - p->scroll_y) * scale));
            int x1 = x0 + static_cast<int>(std::lround(num("width") * scale));
            int y1 = y0 + static_cast<int>(std::lround(num("height") * scale));
            x0 = std::max(x0, 0), y0 = std::max(y0, 0), x1 = std::min(x1, full_w), y1 = std::min(y1, full_h);
            if (x1 <= x0 || y1 <= y0) {
                cairo_surface_destroy(shot);
                p->refuse("the clip lies outside the visible page");
                return;
            }
            out = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, x1 - x0, y1 - y0);
            cairo_t* cr = cairo_create(out);
            cairo_set_source_surface(cr, shot, -x0, -y0);
            cairo_paint(cr);
            cairo_destroy(cr);
            cairo_surface_destroy(shot);
        }
        std::string png;
        cairo_status_t status = cairo_surface_write_to_png_stream(out, append_png, &png);
        cairo_surface_destroy(out);
        if (status != CAIRO_STATUS_SUCCESS) {
            p->refuse(cairo_status_to_string(status));
            return;
        }
        p->answer(Json { { "data", base64_encode(png) } });
    }

    void snapshot(std::unique_ptr<Pending> p)
    {
        auto* view = p->view;
        webkit_web_view_get_snapshot(
            view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr, on_snapshot, p.release());
    }

    // The page's scroll offset, which places a clip within the visible part.
    void snapshot_scrolled(std::unique_ptr<Pending> p, JSCValue* value)
    {
        auto json = json_of(value);
        if (json && json->is_array() && json->size() == 2 && (*json)[0].is_number() && (*json)[1].is_number()) {
            p->scroll_x = (*json)[0].get<double>();
            p->scroll_y = (*json)[1].get<double>();
        }
        snapshot(std::move(p));
    }

    void capture(std::unique_ptr<Pending> p)
    {
        std::string format = p->params.value("format", "png");
        if (format != "png") {
            p->refuse("only png pictures are made here", kInvalidParams);
            return;
        }
        if (p->params.contains("clip")) {
            call_function<snapshot_scrolled>(std::move(p), "return [window.scrollX, window.scrollY];");
            return;
        }
        snapshot(std::move(p));
    }

    // ---- Input ------------------------------------------------------------------------------

    // A script world of our own for the round trips after input: nothing the page does can
    // delay or answer them.
    constexpr const char* kInputWorld = "qv-input";

    guint32 event_time() { return static_cast<guint32>(g_get_monotonic_time() / 1000); }

    // The view's own window and the point in it; nullptr when the view is not on screen.
    GdkWindow* input_window(WebKitWebView* view, const Json& params, double& x, double& y)
    {
        GtkWidget* w = GTK_WIDGET(view);
        GdkWindow* win = gtk_widget_get_window(w);
        if (!win || !gtk_widget_get_mapped(w))
            return nullptr;
        double zoom = webkit_web_view_get_zoom_level(view);
        auto num = [&](const char* k) {
            auto it = params.find(k);
            return it != params.end() && it->is_number() ? it->get<double>() : 0.0;
        };
        x = num("x") * zoom;
        y = num("y") * zoom;
        if (!gtk_widget_get_has_window(w)) {
            GtkAllocation a;
            gtk_widget_get_allocation(w, &a);
            x += a.x;
            y += a.y;
        }
        return win;
    }

    // The round trip after input answers alike whether or not the page took it.
    void input_settled(std::unique_ptr<Pending> p, JSCValue*) { p->answer(Json::object()); }
    void input_settled_anyway(std::unique_ptr<Pending> p, std::string) { p->answer(Json::object()); }

    // Hands the event to the view and answers once the page has handled it. The view passes
    // input on one event at a time, holding the next until the page has taken the last, while a
    // script call goes straight through: a round trip after the event answers only when the
    // page is done with it, so later calls (more input, an evaluation, a picture) see its effect.
    // The event goes to the view alone, never to the window around it; a key the view did not
    // pass to its page is a failure. Until the answer the input is in flight (remote_input).
    void dispatch(std::unique_ptr<Pending> p, GdkEvent* event)
    {
        bool key = event->type == GDK_KEY_PRESS || event->type == GDK_KEY_RELEASE;
        if (const char* why = remote_input::refusal(event)) {
            gdk_event_free(event);
            not_taken(p->reply, why);
            return;
        }
        p->delivered = true;
        bool taken = remote_input::deliver(p->view, event);
        gdk_event_free(event);
        if (key && !taken) {
            not_taken(p->reply, "the key did not reach the page");
            return;
        }
        call_function<input_settled, input_settled_anyway>(std::move(p), "return 0;", nullptr, kInputWorld);
    }

    void mouse(std::unique_ptr<Pending> p)
    {
        std::string type = p->params.value("type", "");
        GdkEventType kind = type == "mouseMoved" ? GDK_MOTION_NOTIFY
            : type == "mousePressed"             ? GDK_BUTTON_PRESS
            : type == "mouseReleased"            ? GDK_BUTTON_RELEASE
                                                 : GDK_NOTHING;
        if (kind == GDK_NOTHING) {
            p->refuse("unknown mouse event type \"" + type + "\"", kInvalidParams);
            return;
        }
        double x = 0, y = 0;
        GdkWindow* win = input_window(p->view, p->params, x, y);
        if (!win) {
            not_taken(p->reply, "the tile is not on screen");
            return;
        }
        std::string button = p->params.value("button", kind == GDK_MOTION_NOTIFY ? "none" : "left");
        if (button != "left" && button != "right" && button != "middle" && button != "none") {
            p->refuse("no mouse button called \"" + button + "\" is passed on", kInvalidParams);
            return;
        }
        if (button == "none" && kind != GDK_MOTION_NOTIFY) {
            p->refuse("a press or release needs a button", kInvalidParams);
            return;
        }
        guint number = button == "right" ? 3 : button == "middle" ? 2 : 1;
        guint mask = number == 3 ? GDK_BUTTON3_MASK : number == 2 ? GDK_BUTTON2_MASK : GDK_BUTTON1_MASK;
        gint root_x = 0, root_y = 0;
        gdk_window_get_root_coords(win, static_cast<gint>(x), static_cast<gint>(y), &root_x, &root_y);
        GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(win)));

        GdkEvent* event = gdk_event_new(kind);
        event->any.window = GDK_WINDOW(g_object_ref(win));
        event->any.send_event = FALSE;
        if (kind == GDK_MOTION_NOTIFY) {
            event->motion.time = event_time();
            event->motion.x = x;
            event->motion.y = y;
            event->motion.x_root = root_x;
            event->motion.y_root = root_y;
            // Never with a button held: a move that drags would start the engine's own drag, which
            // takes the person's pointer. Remote input clicks, and does not drag.
            event->motion.state = 0;
        } else {
            event->button.time = event_time();
            event->button.x = x;
            event->button.y = y;
            event->button.x_root = root_x;
            event->button.y_root = root_y;
            event->button.button = number;
            // While released the button is still down in the state, as the X server reports it.
            event->button.state = kind == GDK_BUTTON_RELEASE ? mask : 0;
        }
        gdk_event_set_device(event, pointer);
        dispatch(std::move(p), event);
    }

    guint keyval_of(const std::string& key)
    {
        static const std::pair<const char*, guint> named[] = {
            { "Enter", GDK_KEY_Return },
            { "Tab", GDK_KEY_Tab },
            { "Space", GDK_KEY_space },
            { "Escape", GDK_KEY_Escape },
            { "Backspace", GDK_KEY_BackSpace },
            { "Delete", GDK_KEY_Delete },
            { "ArrowUp", GDK_KEY_Up },
            { "ArrowDown", GDK_KEY_Down },
            { "ArrowLeft", GDK_KEY_Left },
            { "ArrowRight", GDK_KEY_Right },
            { "Home", GDK_KEY_Home },
            { "End", GDK_KEY_End },
            { "PageUp", GDK_KEY_Page_Up },
            { "PageDown", GDK_KEY_Page_Down },
        };
        for (const auto& [name, keyval] : named)
            if (key == name)
                return keyval;
        // One character: its own key.
        const char* end = nullptr;
        if (key.empty() || !g_utf8_validate(key.c_str(), static_cast<gssize>(key.size()), &end))
            return 0;
        if (g_utf8_strlen(key.c_str(), -1) != 1)
            return 0;
        gunichar c = g_utf8_get_char(key.c_str());
        if (c == '\r' || c == '\n')
            return GDK_KEY_Return;
        if (c == '\t')
            return GDK_KEY_Tab;
        return gdk_unicode_to_keyval(c);
    }

    void key(std::unique_ptr<Pending> p)
    {
        std::string type = p->params.value("type", "");
        if (type == "char") {
            // The text arrives with the key press itself.
            p->answer(Json::object());
            return;
        }
        GdkEventType kind = type == "keyDown" || type == "rawKeyDown" ? GDK_KEY_PRESS
            : type == "keyUp"                                         ? GDK_KEY_RELEASE
                                                                      : GDK_NOTHING;
        if (kind == GDK_NOTHING) {
            p->refuse("unknown key event type \"" + type + "\"", kInvalidParams);
            return;
        }
        std::string name = p->params.value("key", "");
        guint keyval = keyval_of(name);
        if (!keyval)
            keyval = keyval_of(p->params.value("text", ""));
        if (!keyval) {
            p->refuse("no key is known as \"" + name + "\"", kInvalidParams);
            return;
        }
        double x = 0, y = 0;
        GdkWindow* win = input_window(p->view, Json::object(), x, y);
        if (!win) {
            not_taken(p->reply, "the tile is not on screen");
            return;
        }
        GdkDisplay* display = gdk_window_get_display(win);
        GdkDevice* keyboard = gdk_seat_get_keyboard(gdk_display_get_default_seat(display));
        GdkEvent* event = gdk_event_new(kind);
        event->key.window = GDK_WINDOW(g_object_ref(win));
        event->key.send_event = FALSE;
        event->key.time = event_time();
        event->key.keyval = keyval;
        event->key.state = 0;
        GdkKeymapKey* keys = nullptr;
        gint count = 0;
        if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys, &count)
            && count > 0) {
            event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
            event->key.group = static_cast<guint8>(keys[0].group);
            if (keys[0].level == 1)
                event->key.state = GDK_SHIFT_MASK;
        }
        g_free(keys);
        gunichar c = gdk_keyval_to_unicode(keyval);
        char text[8] = {};
        if (c >= 0x20 && c != 0x7f)
            g_unichar_to_utf8(c, text);
        event->key.string = g_strdup(text);
        event->key.length = static_cast<gint>(strlen(text));
        gdk_event_set_device(event, keyboard);
        dispatch(std::move(p), event);
    }
} // namespace

void run_devtools_method(void* view_ptr, const std::string& method, const std::string& params, Reply reply)
{
    auto* view = static_cast<WebKitWebView*>(view_ptr);
    if (!view) {
        reply(fail("the tile has no page yet (no web view)"));
        return;
    }
    auto parsed = parse_json_lenient(params);
    if (!parsed || !parsed->is_object()) {
        not_taken(reply, "the parameters are not a JSON object");
        return;
    }
    // Every method runs in the page as a gesture of the platform's, never of the person's.
    remote_input::touched_from_afar();
    auto p = std::make_unique<Pending>(view, method, std::move(*parsed), std::move(reply));
    if (method == "Runtime.evaluate")
        evaluate(std::move(p));
    else if (method == "Page.getLayoutMetrics")
        call_function<answer_metrics>(std::move(p), kLayoutMetrics);
    else if (method == "Page.captureScreenshot")
        capture(std::move(p));
    else if (method == "Input.dispatchMouseEvent")
        mouse(std::move(p));
    else if (method == "Input.dispatchKeyEvent")
        key(std::move(p));
    else if (method == "Page.reload") {
        // The engine's own reload, answered once the new load has begun. `byPerson`: the
        // person's own reload from the canvas, whose prompts are theirs to answer.
        bool by_person = p->params.value("byPerson", false);
        load_afresh(view, std::nullopt, !by_person, std::move(p->reply));
    }
    else
        p->refuse(
            "method not found", dump_json(Json { { "code", -32601 }, { "message", "'" + method + "' wasn't found" } }));
}

} // namespace qv::desktop
