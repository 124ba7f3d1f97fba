#include "desktop/page_scripts.hpp"

#include "core/json.hpp"
#include "desktop/file_serving.hpp"

namespace qv::desktop {

namespace {

    // Builds the frozen __QV__ object over a transport and answers its event delivery
    // function. send(cmd, args, then) resolves to then(envelope), the envelope being {ok, value |
    // blob | error}; undefined or null args stand for none.
    const char* kCore = R"JS(
const __qvMake = (transport, label, send, emitFn, fileBase) => {
  const handlers = new Map();
  const deliver = (event, payload) => {
    const set = handlers.get(event);
    if (!set) return;
    for (const h of Array.from(set)) {
      try { h({ event, payload }); } catch (e) { console.error(e); }
    }
  };
  const unwrap = (env) => {
    if (!env || !env.ok) throw (env && typeof env.error === "string") ? env.error : "no reply";
    if (typeof env.blob === "string") {
      return fetch(env.blob).then((res) => {
        if (!res.ok) throw "the reply's bytes could not be read";
        return res.arrayBuffer();
      });
    }
    return env.value === undefined ? null : env.value;
  };
  const api = {
    transport,
    label,
    invoke: (cmd, args) => send(String(cmd), args, unwrap),
    listen: (event, handler) => {
      const name = String(event);
      let set = handlers.get(name);
      if (!set) { set = new Set(); handlers.set(name, set); }
      const h = (e) => handler(e);
      set.add(h);
      return Promise.resolve(() => { set.delete(h); });
    },
    emit: (event, payload) => emitFn(String(event), payload === undefined ? null : payload),
    fileAddress: fileBase ? (path) => fileBase + encodeURIComponent(String(path)) : null,
  };
  Object.freeze(api);
  Object.defineProperty(window, "__QV__", { value: api, enumerable: false, configurable: false, writable: false });
  return deliver;
};
)JS";

} // namespace

std::string webview_bridge_script(
    const std::string& label, const std::string& key, const std::string& file_address_base)
{
    std::string s = "(function () {\nif (window.__QV__) return;\n";
    s += kCore;
    s += "const key = " + dump_json(Json(key)) + ";\nconst label = " + dump_json(Json(label)) + ";\n";
    s += "const fileBase = " + dump_json(Json(file_address_base)) + ";\n";
    s += R"JS(
const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.qv;
if (!handler) return;
// The message: the key, the arguments as JSON text, a line feed, the command name. Arguments
// JSON cannot write (a function) travel as none, as they would as a member of an object.
const send = (cmd, args, then) => {
  let text = "{}";
  if (args !== undefined && args !== null) {
    try { text = JSON.stringify(args); } catch (e) { return Promise.resolve({ ok: false, error: String(e) }).then(then); }
    if (text === undefined) text = "{}";
  }
  return handler.postMessage(key + text + "\n" + cmd).then((t) => then(JSON.parse(t)));
};
const emitFn = (event, payload) =>
  send("plugin:event|emit", { event, payload }, (env) => env).then(() => undefined, () => undefined);
const deliver = __qvMake("webview", label, send, emitFn, fileBase);
Object.defineProperty(window, "__QV_EVENT__", { value: deliver, enumerable: false, configurable: false, writable: false });
})();
)JS";
    return s;
}

std::string test_bridge_page_script()
{
    std::string s = "(function () {\nif (window.__QV__) return;\n";
    s += kCore;
    s += R"JS(
const q = new URLSearchParams(location.search);
const token = q.get("token") || "";
const label = q.get("label") || "main";
const lost = "the connection to the application was lost";
const ws = new WebSocket((location.protocol === "https:" ? "wss:" : "ws:") + "//" + location.host +
  "/ipc?token=" + encodeURIComponent(token) + "&label=" + encodeURIComponent(label));
let next = 1, open = false, closed = false;
const pending = new Map();
const queue = [];
let deliver = () => {};
ws.onopen = () => { open = true; for (const m of queue.splice(0)) ws.send(m); };
ws.onmessage = (e) => {
  let m;
  try { m = JSON.parse(e.data); } catch (_) { return; }
  if (typeof m.event === "string") { deliver(m.event, m.payload); return; }
  const p = pending.get(m.id);
  if (!p) return;
  pending.delete(m.id);
  if (m.ok && typeof m.blob === "string")
    p({ ok: true, blob: m.blob + (m.blob.includes("?") ? "&" : "?") + "token=" + encodeURIComponent(token) });
  else p(m);
};
ws.onclose = () => {
  closed = true;
  for (const p of pending.values()) p({ ok: false, error: lost });
  pending.clear();
};
const sendText = (text) => { if (open) ws.send(text); else queue.push(text); };
const send = (cmd, args, then) => new Promise((resolve) => {
  if (closed) { resolve({ ok: false, error: lost }); return; }
  let text;
  const id = next++;
  try { text = JSON.stringify({ id, cmd, args: args === undefined || args === null ? {} : args }); }
  catch (e) { resolve({ ok: false, error: String(e) }); return; }
  pending.set(id, resolve);
  sendText(text);
}).then(then);
const emitFn = (event, payload) => {
  try { if (!closed) sendText(JSON.stringify({ emit: event, payload })); } catch (_) {}
  return Promise.resolve();
};
)JS";
    s += "const fileBase = location.origin + " + dump_json(Json(std::string(kFileAddressPath) + "?token="))
        + " + encodeURIComponent(token) + \"&path=\";\n";
    s += R"JS(deliver = __qvMake("bridge", label, send, emitFn, fileBase);
})();
)JS";
    return s;
}

std::string opener_page_script()
{
    // Bubble phase on window: clicks the page already handled (defaultPrevented) are left.
    return R"JS((function () {
window.addEventListener("click", (e) => {
  if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
  const start = e.target instanceof Element ? e.target : (e.target && e.target.parentElement);
  const a = start && start.closest ? start.closest("a[href]") : null;
  if (!a) return;
  let url;
  try { url = new URL(a.href, location.href); } catch (_) { return; }
  if (!["http:", "https:", "mailto:", "tel:"].includes(url.protocol)) return;
  if (!(a.target === "_blank" || e.ctrlKey || e.shiftKey)) return;
  e.preventDefault();
  if (window.__QV__) window.__QV__.invoke("plugin:opener|open_url", { url: url.href }).catch(() => {});
});
})();
)JS";
}

std::string dialog_page_script()
{
    return R"JS((function () {
const text = (m) => (m === undefined ? "" : String(m));
window.alert = (m) => { if (window.__QV__) window.__QV__.invoke("dialog:alert", { message: text(m) }).catch(() => {}); };
window.confirm = (m) => window.__QV__
  ? window.__QV__.invoke("dialog:confirm", { message: text(m) }).then((v) => v === true, () => false)
  : Promise.resolve(false);
})();
)JS";
}

std::string notification_page_script()
{
    return R"JS((function () {
class Notification extends EventTarget {
  constructor(title, options) {
    super();
    const o = options || {};
    this.title = String(title);
    this.body = o.body === undefined ? "" : String(o.body);
    this.tag = o.tag === undefined ? "" : String(o.tag);
    this.data = o.data === undefined ? null : o.data;
    this.onshow = null; this.onerror = null; this.onclick = null; this.onclose = null;
    const fire = (type) => {
      const ev = new Event(type);
      const h = this["on" + type];
      if (typeof h === "function") { try { h.call(this, ev); } catch (e) { console.error(e); } }
      this.dispatchEvent(ev);
    };
    const call = window.__QV__
      ? window.__QV__.invoke("plugin:notification|notify", { title: this.title, body: this.body })
      : Promise.reject("no desktop");
    call.then(() => fire("show"), () => fire("error"));
  }
  close() {}
  static get permission() { return "granted"; }
  static requestPermission(cb) {
    if (typeof cb === "function") { try { cb("granted"); } catch (e) { console.error(e); } }
    return Promise.resolve("granted");
  }
}
Object.defineProperty(window, "Notification", { value: Notification, configurable: true, writable: true });
})();
)JS";
}

std::string event_delivery_script(const std::string& event, const std::string& payload_json)
{
    return "window.__QV_EVENT__ && window.__QV_EVENT__(" + dump_json(Json(event)) + ", " + payload_json + ");";
}

} // namespace qv::desktop
