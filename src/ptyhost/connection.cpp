#include "ptyhost/connection.hpp"

#include "core/encode.hpp"
#include "hostproto/protocol.hpp"
#include "ptyhost/driver.hpp"
#include "ptyhost/host.hpp"
#include "ptyhost/sessions.hpp"

#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qv::ptyhost {

using namespace hostproto;

namespace {

    std::optional<Json> parse_object(const std::string& line)
    {
        auto j = parse_json_lenient(line);
        if (!j || !j->is_object())
            return std::nullopt;
        return j;
    }

    void serve_hook(PtyHostState& state, int socket, LineReader& reader)
    {
        (void)write_json_line(socket, hook_hello_message());
        for (;;) {
            auto line = reader.next_line();
            if (!line || !*line)
                return;
            auto j = parse_object(**line);
            if (!j || str_field(*j, "op") != op::hook)
                continue;
            std::uint64_t id = state.next_hook_id.fetch_add(1);
            auto slot = std::make_shared<OneShot>();
            ptyhost_register_pending_hook(state, id, slot);
            std::string sid = str_field(*j, "sid");
            Json payload = j->contains("payload") ? (*j)["payload"] : Json(nullptr);
            Json answer;
            if (ptyhost_send_to_launcher(state, hook_message(id, sid, payload)) > 0) {
                auto got = slot->wait_for(state.timing.hook_answer_wait);
                answer = got ? *got : hook_answer(false, kHookUnansweredText);
            } else {
                {
                    auto saved = state.saved_hooks.lock();
                    if (saved->size() < kMaxSavedHooks)
                        saved->emplace_back(sid, payload);
                }
                answer = hook_answer(false, kHookSavedText);
            }
            ptyhost_take_pending_hook(state, id);
            if (!write_json_line(socket, answer))
                return;
        }
    }

    void handle_launcher_line(PtyHostState& state, const Json& j)
    {
        std::string o = str_field(j, "op");
        std::string sid = str_field(j, "sid");
        if (o == op::spawn) {
            auto started = ptyhost_start_session(
                state, sid, opt_str_field(j, "name"), opt_str_field(j, "cwd"), str_field(j, "prompt"));
            if (!started)
                ptyhost_send_to_launcher(state, start_failed_message(sid, started.error().message));
        } else if (o == op::write) {
            auto s = ptyhost_find_session(state, sid);
            if (!s) {
                ptyhost_send_to_launcher(state, undelivered_message(sid, kNotRunningThatSession));
                return;
            }
            if (auto written = pty_write(*s, str_field(j, "data")); !written)
                ptyhost_send_to_launcher(state, undelivered_message(sid, written.error().message));
        } else if (o == op::paste) {
            if (auto s = ptyhost_find_session(state, sid))
                pty_paste(state, s, str_field(j, "data"));
        } else if (o == op::resize) {
            auto c = uint_field(j, "cols");
            auto r = uint_field(j, "rows");
            auto cols = static_cast<std::uint16_t>(c ? (*c & 0xFFFF) : 80);
            auto rows = static_cast<std::uint16_t>(r ? (*r & 0xFFFF) : 24);
            if (auto s = ptyhost_find_session(state, sid))
                pty_resize(*s, cols, rows);
        } else if (o == op::kill) {
            if (auto s = ptyhost_remove_session(state, sid)) {
                pty_kill(*s);
                s->finished.store(true);
                ptyhost_send_to_launcher(state, gone_message(sid));
            }
        } else if (o == op::owner) {
            ptyhost_set_owner(state, str_field(j, "fp"));
        } else if (o == op::snapshot) {
            auto s = ptyhost_find_session(state, sid);
            if (!s) {
                ptyhost_send_to_launcher(state, snapshot_missing_message(sid));
                return;
            }
            std::string data = s->scrollback.get();
            bool alive = session_alive(*s);
            std::uint64_t now = now_millis();
            std::uint64_t last = s->last_output_ms.load();
            ptyhost_send_to_launcher(state, snapshot_message(sid, data, alive, now > last ? now - last : 0));
        } else if (o == op::retire) {
            bool idle;
            {
                auto t = state.sessions.lock();
                idle = t->map.empty() && t->starting.empty();
            }
            if (idle)
                ptyhost_retire(state);
        } else if (o == op::hook_result) {
            auto id = uint_field(j, "id");
            if (!id)
                return;
            if (auto slot = ptyhost_take_pending_hook(state, *id))
                slot->send(hook_answer(bool_field(j, "ok"), str_field(j, "text")));
        }
    }

    void serve_launcher(PtyHostState& state, int socket, LineReader& reader, const Json& first)
    {
        ptyhost_set_owner(state, str_field(first, "fp"));
        std::uint64_t id = ptyhost_add_launcher(state, socket, bool_field(first, "frames"), [&] {
            Json sessions = ptyhost_sessions_json(state);
            std::vector<std::pair<std::string, std::string>> reports;
            std::vector<std::pair<std::string, Json>> hooks;
            reports.swap(*state.reports.lock());
            hooks.swap(*state.saved_hooks.lock());
            return hello_message(static_cast<std::int64_t>(::getpid()), sessions, ptyhost_reports_json(reports),
                ptyhost_saved_hooks_json(hooks));
        });
        for (;;) {
            auto line = reader.next_line();
            if (!line || !*line)
                break;
            if (auto j = parse_object(**line))
                handle_launcher_line(state, *j);
        }
        ptyhost_remove_launcher(state, id);
        ptyhost_touch(state);
    }

} // namespace

void ptyhost_serve_connection(PtyHostState& state, PresentedPeer peer)
{
    int socket = peer.socket.get();
    int one = 1;
    ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    LineReader reader(socket, kMaxLineBytes);
    reader.preload(std::move(peer.rest));
    if (bool_field(peer.hello, "hook"))
        serve_hook(state, socket, reader);
    else
        serve_launcher(state, socket, reader, peer.hello);
}

} // namespace qv::ptyhost
