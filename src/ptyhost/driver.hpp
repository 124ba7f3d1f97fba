// The session driver (brings the agent up and pastes the prompt), the output reader, the
// bracketed paste and the one-time outcome report.
#pragma once

#include "ptyhost/host_state.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace qv::ptyhost {

inline constexpr const char* kDoneMarkerClean = "__TBX_DONE_0__";
inline constexpr const char* kDoneMarkerError = "__TBX_DONE_1__";
inline constexpr const char* kOutcomeClean = "finished cleanly";
inline constexpr const char* kOutcomeError = "stopped: the agent exited with an error";
inline constexpr const char* kOutcomeEnded = "the session ended";
inline constexpr std::size_t kMarkerWindow = 4096;
inline constexpr std::size_t kPromptWindow = 60000;
inline constexpr std::size_t kProbeLength = 24;
inline constexpr std::size_t kCursorQueryMaxOffset = 256;
inline constexpr std::size_t kReadChunk = 8192;
// Output lines of one session gathered into one write while output keeps arriving.
inline constexpr std::size_t kOutputBatchBytes = 64 * 1024;

// The line typed into the shell to start the agent (without the final CR). The markers are
// split by an empty quoted string so that the terminal's echo of the line does not contain
// them, while what echo prints does.
std::string start_command(std::string_view agent_command, const std::optional<fs::path>& settings_file);

void drive_agent_start(PtyHostState& state, std::string agent_command, std::string prompt,
    std::optional<fs::path> settings_file, std::shared_ptr<HostSession> session);
void pump_pty_output(PtyHostState& state, std::shared_ptr<HostSession> session, std::unique_ptr<os::PtyReader> reader);
void pty_paste_body(PtyHostState& state, HostSession& session, const std::string& text);
bool answer_cursor_query(HostSession& session);
// Marker-search normalisation: escape sequences, white space and controls dropped, lower case.
std::string plain_tail(std::string_view text);
// The last n + 1 characters of a UTF-8 text (the whole text when it is shorter).
std::string_view char_window(std::string_view text, std::size_t n);
void finish_session(PtyHostState& state, HostSession& session, std::string_view outcome);

// Incremental UTF-8 decoding of terminal output: valid text comes out up to the first invalid
// sequence, which becomes U+FFFD; the bytes after it, or an incomplete character at the end,
// wait in the carry for the next read (what is left when the output ends is dropped). A carry
// longer than one read is decoded on at once, so it never grows past that.
std::string decode_output(std::string& carry, std::string_view bytes);

} // namespace qv::ptyhost
