// Helpers the transfer commands share: dialogs on the blocking pool and file body sources.
#pragma once

#include "core/json.hpp"
#include "core/pool.hpp"
#include "core/result.hpp"
#include "os/stream_files.hpp"
#include "shell/app.hpp"
#include "shell/http.hpp"

#include <exception>
#include <optional>
#include <string>
#include <string_view>

namespace qv::transfers {

// Shows a dialog through the window layer on the blocking pool and waits for it. nullopt when
// the person closed it; a failing dialog task fails with its text.
template <class T, class F> Result<std::optional<T>> run_dialog(App& app, F&& show)
{
    if (!app.desktop)
        return std::optional<T> {};
    auto desktop = app.desktop;
    try {
        return blocking_pool().run([&]() -> std::optional<T> { return show(*desktop); });
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}

// A body source over a file opened for sending; pieces of at most max_piece bytes when not 0.
BodySource file_source(const std::shared_ptr<os::FileReader>& reader, std::size_t max_piece = 0);

} // namespace qv::transfers
