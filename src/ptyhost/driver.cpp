#include "ptyhost/driver.hpp"

#include "core/utf8.hpp"
#include "core/white_space.hpp"
#include "hostproto/protocol.hpp"
#include "ptyhost/host.hpp"
#include "ptyhost/sessions.hpp"

#include <clocale>
#include <cstring>
#include <cwctype>
#include <locale.h>
#include <system_error>
#include <thread>

namespace qv::ptyhost {

using namespace hostproto;

namespace {

    constexpr const char* kReadyMarkers[]
        = { "bypasspermissions", "forshortcuts", "/help", "welcometoclaude", "claudecodev" };
    constexpr std::string_view kCursorQuestion = "\x1b[6n";
    constexpr std::string_view kCursorAnswer = "\x1b[1;1R";
    constexpr std::string_view kPasteOpen = "\x1b[200~";
    constexpr std::string_view kPasteClose = "\x1b[201~";

    char32_t next_cp(std::string_view s, std::size_t& i)
    {
        auto d = decode_utf8_char(s, i);
        i += d.length;
        return d.code_point;
    }

    locale_t utf8_locale()
    {
        static locale_t loc = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
        return loc;
    }

    void put_lower(std::string& out, char32_t c)
    {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
            return;
        }
        if (c == 0x130) { // capital I with dot: lower case is two characters
            out += "i\xCC\x87";
            return;
        }
        if (auto loc = utf8_locale())
            c = static_cast<char32_t>(::towlower_l(static_cast<wint_t>(c), loc));
        append_utf8(out, c);
    }

    bool sleep_until_or_dead(HostSession& s, Millis d)
    {
        std::this_thread::sleep_for(d);
        return s.alive.load();
    }

    std::string normalised_window(HostSession& s, std::size_t n)
    {
        return s.scrollback.with([&](std::string& sb) { return plain_tail(char_window(sb, n)); });
    }

} // namespace

namespace {
    // One decoding step over the carry: the valid text up to the first invalid sequence (which
    // becomes one U+FFFD and ends the step) or up to an incomplete character at the end.
    void decode_step(std::string& carry, std::string& out)
    {
        std::size_t i = 0;
        while ((i = ascii_run_end(carry, i)) < carry.size()) {
            auto step = utf8_step(carry, i);
            if (step.kind == Utf8Step::Char) {
                i += step.length;
                continue;
            }
            out.append(carry, 0, i);
            if (step.kind == Utf8Step::Incomplete) {
                carry.erase(0, i);
                return;
            }
            out.append(kReplacementChar);
            carry.erase(0, i + step.length);
            return;
        }
        out.append(carry);
        carry.clear();
    }
} // namespace

std::string decode_output(std::string& carry, std::string_view bytes)
{
    carry.append(bytes);
    std::string out;
    // The bytes after an invalid sequence wait for the next read. Output that is mostly invalid
    // would make them pile up, so a carry longer than one read is decoded on at once.
    do {
        std::size_t before = carry.size();
        decode_step(carry, out);
        if (carry.size() == before)
            break; // only an incomplete character is left
    } while (carry.size() > kReadChunk);
    return out;
}

std::string_view char_window(std::string_view text, std::size_t n) { return utf8_suffix_chars(text, n + 1); }

std::string plain_tail(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        char32_t c = next_cp(text, i);
        if (c == 0x1B) {
            if (i >= text.size())
                break;
            char next = text[i];
            if (next == '[') {
                ++i;
                while (i < text.size()) {
                    char32_t d = next_cp(text, i);
                    if (d == '~' || (d >= 'a' && d <= 'z') || (d >= 'A' && d <= 'Z'))
                        break;
                }
                continue;
            }
            if (next == ']') {
                ++i;
                while (i < text.size()) {
                    char32_t d = next_cp(text, i);
                    if (d == 0x07 || d == '\\')
                        break;
                }
                continue;
            }
            continue; // the ESC alone is dropped
        }
        if (is_unicode_white_space(c) || c < 32 || (c >= 127 && c <= 159))
            continue;
        put_lower(out, c);
    }
    return out;
}

std::string start_command(std::string_view agent_command, const std::optional<fs::path>& settings_file)
{
    std::string line(agent_command);
    line += " --dangerously-skip-permissions";
    if (settings_file)
        line += " --settings " + os::shell_quote(settings_file->string());
    line += " && echo __TBX''_DONE_0__ || echo __TBX''_DONE_1__";
    return line;
}

bool answer_cursor_query(HostSession& session)
{
    bool asked = session.scrollback.with([](std::string& sb) {
        auto pos = sb.find(kCursorQuestion);
        return pos != std::string::npos && pos <= kCursorQueryMaxOffset;
    });
    if (!asked)
        return false;
    (void)pty_write(session, kCursorAnswer);
    return true;
}

void finish_session(PtyHostState& state, HostSession& session, std::string_view outcome)
{
    if (session.finished.exchange(true))
        return;
    if (ptyhost_send_to_launcher(state, done_message(session.sid, outcome)) == 0)
        state.reports.lock()->emplace_back(session.sid, std::string(outcome));
}

namespace {
    // Characters in a UTF-8 text: its bytes less its continuation bytes (10xxxxxx), counted
    // eight at a time.
    std::size_t utf8_char_count(std::string_view s)
    {
        std::size_t continuation = 0, i = 0;
        for (; i + 8 <= s.size(); i += 8) {
            std::uint64_t w;
            std::memcpy(&w, s.data() + i, 8);
            // Bit 7 of each byte set, bit 6 (moved up into bit 7) clear; the multiplication adds
            // the eight flags up in the top byte.
            std::uint64_t flags = (w & ~(w << 1) & 0x8080808080808080ull) >> 7;
            continuation += static_cast<std::size_t>((flags * 0x0101010101010101ull) >> 56);
        }
        for (; i < s.size(); ++i)
            continuation += (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80;
        return s.size() - continuation;
    }

    // The part of the scrollback (which ends with `added`, just appended) where an end marker
    // may lie that was not there before: the window of kMarkerWindow characters, cut to the
    // bytes that overlap the new text. The markers are ASCII, so the cut may fall inside a
    // character.
    std::string_view new_marker_window(std::string_view sb, std::size_t added)
    {
        std::size_t overlap = std::min(sb.size(), added + std::string_view(kDoneMarkerClean).size() - 1);
        std::string_view tail = sb.substr(sb.size() - overlap);
        // Bytes holding no more characters than the window has lie wholly inside it; counting
        // the characters of the new text is quicker than stepping back over them one by one.
        if (overlap <= kMarkerWindow + 1)
            return tail;
        // The last N + 1 bytes, when they are ASCII, are the window (the usual case).
        auto last = sb.substr(sb.size() - (kMarkerWindow + 1));
        if (ascii_run_end(last, 0) == last.size())
            return last;
        if (utf8_char_count(tail) <= kMarkerWindow + 1)
            return tail;
        auto w = char_window(sb, kMarkerWindow);
        if (w.size() > overlap)
            w.remove_prefix(w.size() - overlap);
        return w;
    }
}

namespace {
    // Sends what has gathered (the output's lock is held).
    void send_gathered(PtyHostState& state, GatheredOutput& output)
    {
        if (output.frames.empty())
            return;
        ptyhost_send_output(state, std::make_shared<const std::string>(std::move(output.frames)));
        output.frames = std::string();
    }
}

OutputFlusher::~OutputFlusher()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_cv.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

bool OutputFlusher::watch(PtyHostState& state, const std::shared_ptr<GatheredOutput>& output)
{
    std::lock_guard lock(m_mutex);
    if (m_stop)
        return false;
    if (!m_thread.joinable()) {
        try {
            m_thread = std::thread([this, &state] { run(state); });
        } catch (const std::system_error&) {
            return false;
        }
    }
    m_watched.push_back(output);
    if (m_watched.size() == 1)
        m_cv.notify_one();
    return true;
}

void OutputFlusher::run(PtyHostState& state)
{
    std::unique_lock lock(m_mutex);
    std::vector<std::shared_ptr<GatheredOutput>> watched;
    while (!m_stop) {
        if (m_watched.empty()) {
            m_cv.wait(lock);
            continue;
        }
        m_cv.wait_for(lock, state.timing.output_flush_every);
        if (m_stop)
            break;
        watched.swap(m_watched);
        lock.unlock();
        // What is due goes out; what has nothing left is let go (its reader watches it again
        // when output gathers there next).
        auto now = Clock::now();
        std::erase_if(watched, [&](const std::shared_ptr<GatheredOutput>& output) {
            std::lock_guard g(output->mutex);
            if (output->due <= now)
                send_gathered(state, *output);
            output->watched = !output->frames.empty();
            return !output->watched;
        });
        lock.lock();
        m_watched.insert(m_watched.end(), watched.begin(), watched.end());
        watched.clear();
    }
}

void pump_pty_output(PtyHostState& state, std::shared_ptr<HostSession> session, std::unique_ptr<os::PtyReader> reader)
{
    std::string carry;
    std::string decoded;
    std::vector<char> buf(kReadChunk, 0);
    // Output read but not yet broadcast: each read is its own "data" frame, and the reads
    // gathered below go out together in one write.
    auto gathered = std::make_shared<GatheredOutput>();
    auto broadcast = [&] {
        std::lock_guard g(gathered->mutex);
        send_gathered(state, *gathered);
    };
    // One read's bytes: into the scrollback, the marker search and the gathered output (due at
    // `due` when they begin it). How much has gathered and when it is due; with `watch`, whether
    // the caller must hand it to the flusher, which is not yet looking after it.
    struct Taken {
        std::size_t gathered = 0;
        Clock::time_point due;
        bool must_watch = false;
    };
    auto take = [&](std::size_t n, Clock::time_point due, bool watch) -> Taken {
        std::string_view bytes(buf.data(), n);
        // Nearly every read is whole, valid text: it goes on straight from the buffer.
        std::string_view text = bytes;
        if (!carry.empty() || !is_valid_utf8(bytes)) {
            decoded = decode_output(carry, bytes);
            text = decoded;
        }
        const char* outcome = nullptr;
        if (!text.empty()) {
            session->last_output_ms.store(now_millis());
            session->scrollback.with([&](std::string& sb) {
                append_scrollback_unlocked(sb, text);
                if (session->finished.load())
                    return;
                // A marker that lay wholly in older output was seen when that output arrived, so
                // only the window's part that overlaps the new text needs looking at.
                auto w = new_marker_window(sb, text.size());
                if (w.find(kDoneMarkerClean) != std::string_view::npos)
                    outcome = kOutcomeClean;
                else if (w.find(kDoneMarkerError) != std::string_view::npos)
                    outcome = kOutcomeError;
            });
        }
        if (outcome) {
            // The outcome goes out after the output before this read and before this read's.
            broadcast();
            finish_session(state, *session, outcome);
        }
        std::lock_guard g(gathered->mutex);
        if (!text.empty()) {
            if (gathered->frames.empty())
                gathered->due = due;
            append_data_frame(gathered->frames, session->sid, text);
        }
        Taken t;
        t.gathered = gathered->frames.size();
        t.due = gathered->due;
        if (watch && t.gathered > 0 && !gathered->watched)
            t.must_watch = gathered->watched = true;
        return t;
    };
    const auto& T = state.timing;
    // When output was last read: output after a longer pause than output_quiet is a lone piece.
    std::optional<Clock::time_point> last_output;
    for (bool end = false; !end;) {
        auto r = reader->read(buf.data(), buf.size());
        if (!r || *r == 0)
            break;
        auto now = Clock::now();
        bool flood = last_output && now - *last_output < T.output_quiet;
        last_output = now;
        if (flood) {
            // In a flood (a build log) output gathers for a while, so that each write to the
            // launchers carries many reads instead of the few lines one read finds. The reader
            // goes straight back to reading, so the program that prints is never held up; when
            // the output stops, the flusher sends what gathered.
            auto t = take(*r, now + T.output_gather, true);
            bool watched = true;
            if (t.must_watch && !state.flusher.watch(state, gathered)) {
                // No flusher: nothing may wait.
                std::lock_guard g(gathered->mutex);
                gathered->watched = watched = false;
            }
            if (watched && t.gathered < kOutputBatchBytes && now < t.due)
                continue;
            broadcast();
            continue;
        }
        // A lone piece (an echoed keystroke, a prompt) goes out at once with only what is
        // already waiting.
        auto t = take(*r, now, false);
        while (t.gathered < kOutputBatchBytes) {
            auto more = reader->read_available(buf.data(), buf.size());
            if (more && !*more)
                break;
            if (!more || **more == 0) {
                end = true;
                break;
            }
            last_output = Clock::now();
            t = take(**more, *last_output, false);
        }
        broadcast();
    }
    broadcast();
    session->alive.store(false);
}

void pty_paste_body(PtyHostState& state, HostSession& session, const std::string& text)
{
    std::string block;
    block.reserve(text.size() + 12);
    block.append(kPasteOpen).append(text).append(kPasteClose);
    (void)pty_write(session, block);
    std::this_thread::sleep_for(state.timing.paste_settle);
    (void)pty_write(session, "\r");
}

void drive_agent_start(PtyHostState& state, std::string agent_command, std::string prompt,
    std::optional<fs::path> settings_file, std::shared_ptr<HostSession> session)
{
    const auto& T = state.timing;
    HostSession& s = *session;
    const auto t0 = Clock::now();
    bool answered = false;

    while (Clock::now() - t0 < T.shell_wait) {
        if (!session_alive(s))
            return;
        if (answer_cursor_query(s)) {
            answered = true;
            break;
        }
        std::this_thread::sleep_for(T.shell_poll);
    }
    auto since = Clock::now() - t0;
    if (since < T.earliest_typing)
        std::this_thread::sleep_for(T.earliest_typing - since);

    if (!pty_write(s, start_command(agent_command, settings_file) + "\r"))
        return;

    if (prompt.empty()) {
        if (answered)
            return;
        while (Clock::now() - t0 < T.no_prompt_tail) {
            if (!session_alive(s) || answer_cursor_query(s))
                return;
            std::this_thread::sleep_for(T.agent_poll);
        }
        return;
    }

    const auto deadline = Clock::now() + T.agent_wait;
    for (;;) {
        if (!session_alive(s))
            return;
        if (!answered)
            answered = answer_cursor_query(s);
        std::string w = normalised_window(s, kMarkerWindow);
        bool ready = false;
        for (const char* m : kReadyMarkers)
            if (w.find(m) != std::string::npos)
                ready = true;
        if (!ready) {
            std::uint64_t now = now_millis(), last = s.last_output_ms.load();
            std::uint64_t quiet = now > last ? now - last : 0;
            if (quiet > static_cast<std::uint64_t>(T.quiet_output.count()) && Clock::now() - t0 > T.quiet_since_start)
                ready = true;
            else if (Clock::now() >= deadline)
                ready = true;
        }
        if (ready)
            break;
        std::this_thread::sleep_for(T.agent_poll);
    }

    std::string normal = plain_tail(prompt);
    std::string probe(utf8_prefix_chars(normal, kProbeLength));

    std::string block;
    block.append(kPasteOpen).append(prompt).append(kPasteClose);
    for (int attempt = 1; attempt <= 3; ++attempt) {
        (void)pty_write(s, block);
        std::this_thread::sleep_for(T.driver_paste_settle);
        (void)pty_write(s, "\r");
        if (probe.empty())
            return;
        const auto check_start = Clock::now();
        while (Clock::now() - check_start < T.prompt_check) {
            if (!session_alive(s))
                return;
            if (normalised_window(s, kPromptWindow).find(probe) != std::string::npos)
                return;
            std::this_thread::sleep_for(T.prompt_poll);
        }
        if (attempt == 3)
            return;
        if (!sleep_until_or_dead(s, T.prompt_retry_pause))
            return;
    }
}

} // namespace qv::ptyhost
