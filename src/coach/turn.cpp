#include "coach/turn.hpp"

#include "coach/briefing.hpp"
#include "coach/coaches.hpp"
#include "coach/screen_photo.hpp"
#include "core/encode.hpp"
#include "core/fs.hpp"
#include "core/json.hpp"
#include "core/pool.hpp"
#include "core/utf8.hpp"
#include "shell/app.hpp"
#include "shell/states.hpp"

#include <cerrno>
#include <future>
#include <unistd.h>

namespace qv::klyme {

namespace {

    using Clock = std::chrono::steady_clock;

    // Lines of the engine's standard output, through a buffer that lives for one turn.
    class TurnReader {
    public:
        enum class Got { Line, End, TimedOut, Aborted, Failed };

        TurnReader(int fd, int abort_fd)
            : m_fd(fd)
            , m_abort_fd(abort_fd)
        {
        }

        Got next(std::string& line, std::string& error, Clock::time_point deadline)
        {
            for (;;) {
                auto nl = m_buf.find('\n', m_scanned);
                if (nl != std::string::npos) {
                    line.assign(m_buf, 0, nl);
                    m_buf.erase(0, nl + 1);
                    m_scanned = 0;
                    return finish(line, error);
                }
                m_scanned = m_buf.size();
                if (m_buf.size() > kMaxReplyLine) {
                    error = "a line of more than " + std::to_string(kMaxReplyLine / (1024 * 1024)) + " MiB";
                    return Got::Failed;
                }
                if (m_eof) {
                    if (m_buf.empty())
                        return Got::End;
                    line = std::move(m_buf); // the last line, without a line feed
                    m_buf.clear();
                    m_scanned = 0;
                    return finish(line, error);
                }
                switch (wait_readable(m_fd, m_abort_fd, deadline)) {
                case WaitOutcome::TimedOut:
                    return Got::TimedOut;
                case WaitOutcome::Aborted:
                    return Got::Aborted;
                case WaitOutcome::Ready:
                    break;
                }
                char chunk[kChunk];
                ssize_t n = ::read(m_fd, chunk, sizeof chunk);
                if (n > 0)
                    m_buf.append(chunk, static_cast<std::size_t>(n));
                else if (n == 0)
                    m_eof = true;
                else if (errno != EINTR && errno != EAGAIN) {
                    error = last_os_error();
                    return Got::Failed;
                }
            }
        }

    private:
        static constexpr std::size_t kChunk = 8192;

        static Got finish(std::string& line, std::string& error)
        {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (!is_valid_utf8(line)) {
                error = "stream did not contain valid UTF-8";
                return Got::Failed;
            }
            return Got::Line;
        }

        int m_fd;
        int m_abort_fd;
        std::string m_buf;
        std::size_t m_scanned = 0;
        bool m_eof = false;
    };

    std::string exited_text(const std::string& why)
    {
        if (why.empty())
            return std::string(kExitedBeforeAnswering) + ".";
        return std::string(kExitedBeforeAnswering) + ": " + why;
    }

    // The engine was ended under the turn (a stop, a new start, the exit): it is reaped here, so
    // the coach is no longer listed as running once the turn has answered.
    Result<std::string> stopped(CoachSession& session)
    {
        kill_coach_session(session);
        return fail(kStopped);
    }

    Result<os::Screenshot> real_photo() { return capture_screen_jpeg(); }
    std::optional<std::string> real_digest(const CoachTiming& timing) { return current_briefing_digest(timing); }

    // What a turn brings along before it waits for its coach.
    struct Prepared {
        CoachTiming timing;
        std::optional<os::Screenshot> photo;
        std::optional<std::string> digest;
    };

    Prepared prepare_turn(App& app, bool screen)
    {
        Prepared p;
        // A copy: the turn reads its limits without touching the App again.
        p.timing = app.timings.get<CoachTiming>();
        TurnSources sources = turn_sources();
        if (screen && sources.photo) {
            try {
                auto shot = blocking_pool().run([&] { return sources.photo(); });
                if (shot)
                    p.photo = std::move(*shot);
            } catch (...) {
                // A failed photo only means this turn goes without one.
            }
        }
        if (sources.digest) {
            try {
                p.digest = sources.digest(p.timing);
            } catch (...) {
            }
        }
        return p;
    }

    // The turn once it is this coach's turn; the caller holds the session's lock.
    Result<std::string> turn_body(
        App& app, const std::string& id, const std::string& text, Prepared prepared, CoachSession& coach)
    {
        const CoachTiming& timing = prepared.timing;
        std::optional<os::Screenshot>& photo = prepared.photo;
        const std::optional<std::string>& digest = prepared.digest;
        CoachSession* session = &coach;
        if (!session->child)
            return fail(kNotRunning);
        std::shared_ptr<EngineProcess> proc = session->child;

        std::string message_text;
        if (photo)
            message_text += std::string(kScreenNote) + "\n\n";
        if (digest && (!session->last_digest || *session->last_digest != *digest)) {
            message_text += wrap_digest(*digest);
            session->last_digest = *digest;
        }
        message_text += text;
        std::string line = build_user_message(photo, message_text);

        if (!session->stdin_writer)
            return fail(kInputClosed);
        if (auto w = write_pipe(session->stdin_writer.get(), line, timing.write_limit, proc->abort_fd()); !w) {
            if (proc->aborted())
                return stopped(*session);
            std::string err = proc->take_stderr(timing.stderr_limit);
            kill_coach_session(*session);
            return fail(exited_text(err.empty() ? w.error().message : err));
        }

        UniqueFd out = proc->take_stdout();
        if (!out)
            return fail(kOutputUnavailable);

        std::string reply;
        std::optional<std::string> error_text;
        bool seen_result = false;
        {
            TurnReader reader(out.get(), proc->abort_fd());
            std::string got, why;
            bool reading = true;
            while (reading) {
                auto deadline = Clock::now() + timing.silence_limit;
                switch (reader.next(got, why, deadline)) {
                case TurnReader::Got::TimedOut:
                    out.reset();
                    kill_coach_session(*session);
                    return fail(kStoppedResponding);
                case TurnReader::Got::Failed:
                    return fail("Lost the coach's output: " + why); // the pipe is not given back
                case TurnReader::Got::Aborted:
                    out.reset();
                    return stopped(*session);
                case TurnReader::Got::End:
                    reading = false;
                    break;
                case TurnReader::Got::Line: {
                    ReplyLine r = read_reply_line(got);
                    if (r.kind == ReplyLine::Delta) {
                        reply += r.text;
                        emit_klyme_delta(app, id, r.text);
                    } else if (r.kind == ReplyLine::Result) {
                        if (r.is_error) {
                            error_text = r.has_result ? r.text : std::string(kReturnedError);
                        } else if (r.has_result && r.text.size() > reply.size()) {
                            // A cut inside a character moves on to the next whole one.
                            std::size_t cut = utf8_boundary_at_or_after(r.text, reply.size());
                            std::string tail = r.text.substr(cut);
                            if (!tail.empty())
                                emit_klyme_delta(app, id, tail);
                            reply = r.text;
                        }
                        seen_result = true;
                        reading = false;
                    }
                    break;
                }
                }
            }
        }
        if (session->child == proc)
            proc->give_back_stdout(std::move(out));
        if (error_text)
            return fail(*error_text);
        if (!seen_result) {
            if (proc->aborted()) // its output ended as it was being stopped
                return stopped(*session);
            std::string err = proc->take_stderr(timing.stderr_limit);
            kill_coach_session(*session);
            return fail(exited_text(err));
        }
        return reply;
    }

} // namespace

TurnSources& turn_sources()
{
    // Never destroyed: a turn on a worker thread may still use it while the process exits.
    static auto* sources = new TurnSources { real_photo, real_digest };
    return *sources;
}

void reset_turn_sources() { turn_sources() = TurnSources { real_photo, real_digest }; }

std::string build_user_message(const std::optional<os::Screenshot>& photo, const std::string& text)
{
    Json content = Json::array();
    if (photo) {
        content.push_back(Json {
            { "source",
                Json { { "data", base64_encode(photo->image) }, { "media_type", photo->mime }, { "type", "base64" } } },
            { "type", "image" } });
    }
    content.push_back(Json { { "text", text }, { "type", "text" } });
    Json message { { "message", Json { { "content", std::move(content) }, { "role", "user" } } }, { "type", "user" } };
    return dump_json(message) + "\n";
}

void emit_klyme_delta(App& app, const std::string& id, const std::string& text)
{
    try {
        app.emit("klyme-delta", OrderedJson { { "id", id }, { "text", text } });
    } catch (...) {
    }
}

namespace {

    void end_turn(App& app, const std::string& id, Result<std::string> result,
        const std::function<void(Result<std::string>)>& done)
    {
        if (result)
            emit_klyme_state(app, id, "idle");
        else
            emit_klyme_state(app, id, "error", result.error().message);
        done(std::move(result));
    }

} // namespace

void start_coach_turn(App& app, KlymeState& state, const std::string& id, const std::string& text, bool screen,
    std::function<void(Result<std::string>)> done)
{
    emit_klyme_state(app, id, "thinking");
    std::shared_ptr<CoachSession> session;
    std::optional<Prepared> prepared;
    try {
        prepared = prepare_turn(app, screen);
        session = find_session(state, id);
    } catch (const std::exception& e) {
        end_turn(app, id, fail(std::string("the coach's turn failed: ") + e.what()), done);
        return;
    }
    if (!session) {
        end_turn(app, id, fail(kNotStarted), done);
        return;
    }
    run_in_turn(session, [&app, session, id, text, prepared = std::move(*prepared), done = std::move(done)]() mutable {
        Result<std::string> result = fail("the coach's turn failed");
        // The lock is kept until the final state is out, so nothing of this coach's next
        // turn can come before it.
        std::unique_lock lock(session->mutex);
        try {
            result = turn_body(app, id, text, std::move(prepared), *session);
        } catch (const std::exception& e) {
            result = fail(std::string("the coach's turn failed: ") + e.what());
        }
        end_turn(app, id, std::move(result), done);
    });
}

Result<std::string> run_coach_turn(
    App& app, KlymeState& state, const std::string& id, const std::string& text, bool screen)
{
    auto ended = std::make_shared<std::promise<Result<std::string>>>();
    auto result = ended->get_future();
    start_coach_turn(app, state, id, text, screen, [ended](Result<std::string> r) { ended->set_value(std::move(r)); });
    return result.get();
}

} // namespace qv::klyme
