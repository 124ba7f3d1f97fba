#include "transfers/stream.hpp"

#include <charconv>

namespace qv::transfers {
namespace {

    // Error bodies are short texts; a server that sends megabytes gets its first ones read.
    constexpr std::size_t kMaxErrorBody = 1 << 20;

} // namespace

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
    request.on_data = [&](std::string_view chunk) {
        if (!streaming) {
            if (a.response.body.size() < kMaxErrorBody)
                a.response.body.append(chunk.substr(0, kMaxErrorBody - a.response.body.size()));
            return true;
        }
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
    return a;
}

} // namespace qv::transfers
