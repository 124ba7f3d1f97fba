// One platform request whose successful body is handed over chunk by chunk as it arrives
// (downloads to disk), while a failed answer's body is kept for its error text.
#pragma once

#include "core/result.hpp"
#include "shell/http.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace qv::transfers {

struct StreamHooks {
    // A successful answer's head, before any of its body. A failure stops the transfer.
    std::function<Result<void>(const HttpResponse& head)> on_head;
    // Each chunk of a successful body, in order. A failure stops the transfer.
    std::function<Result<void>(std::string_view chunk)> on_chunk;
    // Polled while a successful body streams, also while no bytes come; an error stops it.
    std::function<Result<void>()> check;
};

struct StreamedAnswer {
    // Status and headers; `body` holds a failed answer's body only (a streamed one is never
    // kept).
    HttpResponse response;
    bool head_seen = false; // an answer came (even if its body then failed)
    std::optional<Error> stopped; // the hook failure that stopped the transfer
    std::optional<Error> transport; // the HTTP client's failure, when no hook stopped it

    bool ok() const { return head_seen && response.ok() && !stopped && !transport; }
};

StreamedAnswer stream_answer(HttpRequest request, const StreamHooks& hooks);

// The length an answer declares (Content-Length), 0 when it declares none.
std::uint64_t declared_length(const HttpResponse& head);

} // namespace qv::transfers
