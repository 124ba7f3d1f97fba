#include "transfers/stream.hpp"

#include <charconv>

namespace qv::transfers {

std::uint64_t declared_length(const HttpResponse& head)
{
    auto value = head.header("content-length");
    if (!value)
        return 0;
    std::uint64_t n = 0;
    auto [ptr, ec] = std::from_chars(value->data(), value->data() + value->size(), n);
    return ec == std::errc() && ptr == value->data() + value->size() ? n : 0;
}

StreamedAnswer stream_answer(HttpRequest request, const StreamHooks& hooks)
{
    StreamedAnswer a;
    bool streaming = false; // a successful head was accepted: its body goes to the hooks
    request.on_head = [&](const HttpResponse& head) {
        a.head_seen = true;
        a.response.status = head.status;
        a.response.headers = head.headers;
        if (!head.ok())
            return true;
        if (hooks.on_head) {
            if (auto r = hooks.on_head(head); !r) {
                a.stopped = r.error();
                return false;
            }
        }
        streaming = true;
        return true;
    };
    // Only a successful answer's body comes here; the client keeps what a failed one needs.
    request.on_data = [&](std::string_view chunk) {
        if (hooks.on_chunk) {
            if (auto r = hooks.on_chunk(chunk); !r) {
                a.stopped = r.error();
                return false;
            }
        }
        return true;
    };
    if (hooks.check) {
        request.keep_going = [&]() {
            if (!streaming || a.stopped)
                return true;
            if (auto r = hooks.check(); !r) {
                a.stopped = r.error();
                return false;
            }
            return true;
        };
    }
    auto sent = http_send(request);
    if (!sent) {
        if (!a.stopped)
            a.transport = sent.error();
        if (a.head_seen && !a.response.ok()) {
            // A failed answer whose body broke off: its text counts as unreadable.
            a.response.body.clear();
            a.response.body_error = true;
        }
        return a;
    }
    a.head_seen = true;
    a.response.status = sent->status;
    a.response.headers = std::move(sent->headers);
    if (!a.response.ok())
        a.response.body = std::move(sent->body);
    return a;
}

} // namespace qv::transfers
