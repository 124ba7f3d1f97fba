#include "files/file_reader.hpp"

#include "core/encode.hpp"
#include "core/fs.hpp"
#include "core/json.hpp"
#include "core/utf8.hpp"
#include "files/path_text.hpp"
#include "files/reader_wire.hpp"
#include "files/search.hpp"
#include "files/thumbnail.hpp"
#include "files/unique_fd.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace qv::files {

struct FileReaders::Reader {
    pid_t pid = -1;
    UniqueFd sock;
};

namespace {
    using Clock = std::chrono::steady_clock;

    // A small file of the system's process tree; none once the process is gone.
    std::optional<std::string> read_proc_file(const std::string& path)
    {
        UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        if (!fd)
            return std::nullopt;
        char buf[1024];
        ssize_t n;
        do
            n = ::read(fd.get(), buf, sizeof buf - 1);
        while (n < 0 && errno == EINTR);
        if (n <= 0)
            return std::nullopt;
        return std::string(buf, static_cast<std::size_t>(n));
    }

    // CPU time a process has spent, from its own figures; none once it is gone.
    std::optional<std::chrono::milliseconds> cpu_time(pid_t pid)
    {
        auto stat = read_proc_file("/proc/" + std::to_string(pid) + "/stat");
        if (!stat)
            return std::nullopt;
        // The fields after the command name, which may hold anything, end with ')'.
        auto close = stat->rfind(')');
        if (close == std::string::npos)
            return std::nullopt;
        // utime and stime are the 14th and 15th fields; the state, the 3rd, comes first here.
        std::size_t at = close + 2;
        unsigned long long ticks = 0;
        for (int field = 3; field <= 15 && at < stat->size(); ++field) {
            std::size_t end = stat->find(' ', at);
            if (end == std::string::npos)
                end = stat->size();
            if (field >= 14)
                ticks += std::strtoull(stat->c_str() + at, nullptr, 10);
            at = end + 1;
        }
        static const long per_second = ::sysconf(_SC_CLK_TCK);
        return std::chrono::milliseconds(ticks * 1000 / static_cast<unsigned long long>(per_second));
    }

    std::optional<std::uint64_t> resident_bytes(pid_t pid)
    {
        auto statm = read_proc_file("/proc/" + std::to_string(pid) + "/statm");
        if (!statm)
            return std::nullopt;
        unsigned long long size = 0, resident = 0;
        if (std::sscanf(statm->c_str(), "%llu %llu", &size, &resident) != 2)
            return std::nullopt;
        static const long page = ::sysconf(_SC_PAGESIZE);
        return resident * static_cast<std::uint64_t>(page);
    }

    std::string how_it_ended(int status)
    {
        if (WIFEXITED(status))
            return "it ended with exit code " + std::to_string(WEXITSTATUS(status));
        if (WIFSIGNALED(status)) {
            int sig = WTERMSIG(status);
            if (sig == SIGXCPU)
                return "it passed its CPU time limit";
            return std::string("it was ended by signal ") + std::to_string(sig) + " (" + strsignal(sig) + ")";
        }
        return "it ended";
    }

    void end_reader(pid_t pid)
    {
        ::kill(pid, SIGKILL);
        int status;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
    }

    Result<std::pair<pid_t, UniqueFd>> start_reader(const std::string& program)
    {
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
            return fail_os(errno);
        UniqueFd ours(pair[0]), theirs(pair[1]);
        // The reader gets its end of the pipe as its standard input, /dev/null for its other
        // streams, and no other descriptor of ours, whether or not it was opened close-on-exec.
        posix_spawn_file_actions_t actions;
        posix_spawnattr_t attr;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawnattr_init(&attr);
        ::posix_spawn_file_actions_adddup2(&actions, theirs.get(), 0);
        ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
        sigset_t all, none;
        sigfillset(&all);
        sigemptyset(&none);
        ::posix_spawnattr_setsigdefault(&attr, &all);
        ::posix_spawnattr_setsigmask(&attr, &none);
        ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
        std::string flag = kFileReaderFlag;
        char* argv[] = { const_cast<char*>(program.c_str()), flag.data(), nullptr };
        pid_t pid = -1;
        int err = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv, environ);
        ::posix_spawn_file_actions_destroy(&actions);
        ::posix_spawnattr_destroy(&attr);
        if (err != 0)
            return fail("cannot start the file reader: " + os_error_text(err));
        return std::pair<pid_t, UniqueFd>(pid, std::move(ours));
    }

    // Waits for a reader's first frame, "r", which it sends once it has loaded.
    Result<void> wait_until_ready(int sock)
    {
        std::string got;
        auto until = Clock::now() + kReaderStartDeadline;
        while (got.size() < 5) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
            if (left.count() <= 0)
                return fail("it did not start within " + std::to_string(kReaderStartDeadline.count()) + " ms");
            pollfd p { sock, POLLIN, 0 };
            int ready = ::poll(&p, 1, static_cast<int>(left.count()));
            if (ready < 0 && errno != EINTR)
                return fail_os(errno);
            if (ready <= 0)
                continue;
            char buf[8];
            ssize_t n = ::read(sock, buf, 5 - got.size());
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return fail("it ended as it started");
            got.append(buf, static_cast<std::size_t>(n));
        }
        if (got != std::string("\x01\0\0\0r", 5))
            return fail("it did not start as a reader");
        return {};
    }

    // A reader waiting between jobs says nothing: a pipe that reads as ready has ended.
    bool still_there(int sock)
    {
        pollfd p { sock, POLLIN, 0 };
        return ::poll(&p, 1, 0) == 0;
    }
}

std::uint64_t machine_reader_budget()
{
    const long pages = ::sysconf(_SC_PHYS_PAGES), page = ::sysconf(_SC_PAGESIZE);
    const std::uint64_t machine
        = pages > 0 && page > 0 ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page) : 4ull << 30;
    return std::clamp<std::uint64_t>(machine / 8, 512ull << 20, 2ull << 30);
}

FileIdentity identity_of(const struct stat& st)
{
    return { st.st_dev, st.st_ino, st.st_size,
        static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec };
}

namespace {
    // Every set of readers, so that a page going away reaches the jobs of each.
    struct Instances {
        std::mutex mutex;
        std::vector<FileReaders*> all;
    };
    Instances& instances()
    {
        static Instances* i = new Instances;
        return *i;
    }

    // A reader names the file by a mark (it never gets the name): the name goes in here.
    std::string named(std::string text, const std::string& shown)
    {
        const std::string mark = reader_wire::kShownMark;
        for (std::size_t at = 0; (at = text.find(mark, at)) != std::string::npos; at += shown.size())
            text.replace(at, mark.size(), shown);
        return text;
    }
    std::string marked(std::string text, const std::string& shown)
    {
        if (shown.empty())
            return text;
        const std::string mark = reader_wire::kShownMark;
        for (std::size_t at = 0; (at = text.find(shown, at)) != std::string::npos; at += mark.size())
            text.replace(at, shown.size(), mark);
        return text;
    }

    Result<std::string> given_up(const std::string& shown)
    {
        return fail("cannot read " + shown + ": the read was given up");
    }
}

FileReaders::FileReaders(std::string program, ReaderLimits limits, std::size_t warm, std::size_t most)
    : m_program(std::move(program))
    , m_limits(limits)
    , m_warm(warm)
    , m_most(std::max<std::size_t>(most, 1))
    , m_costly_most(m_most >= 4 ? m_most - kCheapLaneReaders : m_most >= 2 ? m_most - 1 : m_most)
{
    for (std::size_t i = 0; i < m_most; ++i)
        m_drivers.emplace_back([this] { drive(); });
    auto& in = instances();
    std::lock_guard lock(in.mutex);
    in.all.push_back(this);
}

FileReaders::~FileReaders()
{
    {
        auto& in = instances();
        std::lock_guard lock(in.mutex);
        in.all.erase(std::remove(in.all.begin(), in.all.end(), this), in.all.end());
    }
    std::vector<Pending> dropped;
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        for (auto* q : { &m_cheap, &m_costly })
            for (auto& p : *q)
                dropped.push_back(std::move(p));
        m_cheap.clear();
        m_costly.clear();
        for (auto& [seq, p] : m_running_jobs)
            p->given_up->store(true);
    }
    m_work.notify_all();
    for (auto& p : dropped)
        p.job.done(given_up(p.job.shown));
    for (auto& d : m_drivers)
        d.join();
    std::lock_guard lock(m_mutex);
    for (auto& r : m_idle)
        end_reader(r.pid);
}

std::vector<pid_t> FileReaders::running()
{
    std::lock_guard lock(m_mutex);
    return m_busy;
}

std::vector<pid_t> FileReaders::waiting()
{
    std::lock_guard lock(m_mutex);
    std::vector<pid_t> out;
    for (auto& r : m_idle)
        out.push_back(r.pid);
    return out;
}

std::size_t FileReaders::queued()
{
    std::lock_guard lock(m_mutex);
    return m_cheap.size() + m_costly.size();
}

std::uint64_t FileReaders::jobs_started()
{
    std::lock_guard lock(m_mutex);
    return m_started;
}

std::uint64_t FileReaders::submit(ReadJob job)
{
    std::unique_lock lock(m_mutex);
    if (auto it = m_failed.find({ job.op, job.id }); it != m_failed.end()) {
        // Read before and failed: the same file fails the same way, at no cost.
        std::string text = named(it->second, job.shown);
        lock.unlock();
        job.done(fail(text));
        return 0;
    }
    if (m_stopping) {
        lock.unlock();
        job.done(given_up(job.shown));
        return 0;
    }
    Pending p { ++m_seq, std::move(job), std::make_shared<std::atomic<bool>>(false) };
    std::uint64_t seq = p.seq;
    (p.job.cost == ReadCost::Cheap ? m_cheap : m_costly).push_back(std::move(p));
    lock.unlock();
    m_work.notify_all();
    return seq;
}

Result<std::string> FileReaders::run_and_wait(ReadJob job, const ReadCancel* cancel)
{
    auto promise = std::make_shared<std::promise<Result<std::string>>>();
    auto answer = promise->get_future();
    job.cancel = cancel;
    job.done = [promise](Result<std::string> r) { promise->set_value(std::move(r)); };
    std::uint64_t seq = submit(std::move(job));
    while (answer.wait_for(kReaderCheckEvery * 2) == std::future_status::timeout)
        if (cancel && cancel->load()) {
            // Still queued, it goes at once; running, its driver sees the same flag.
            withdraw(seq);
            break;
        }
    return answer.get();
}

void FileReaders::withdraw(std::uint64_t seq)
{
    std::optional<Pending> out;
    {
        std::lock_guard lock(m_mutex);
        for (auto* q : { &m_cheap, &m_costly })
            for (auto it = q->begin(); it != q->end(); ++it)
                if (it->seq == seq) {
                    out = std::move(*it);
                    q->erase(it);
                    break;
                }
    }
    if (out)
        out->job.done(given_up(out->job.shown));
}

void FileReaders::give_up_window(const std::string& window)
{
    std::vector<Pending> dropped;
    {
        std::lock_guard lock(m_mutex);
        for (auto* q : { &m_cheap, &m_costly })
            for (auto it = q->begin(); it != q->end();) {
                if (it->job.window == window) {
                    dropped.push_back(std::move(*it));
                    it = q->erase(it);
                } else {
                    ++it;
                }
            }
        for (auto& [seq, p] : m_running_jobs)
            if (p->job.window == window)
                p->given_up->store(true);
    }
    for (auto& p : dropped)
        p.job.done(given_up(p.job.shown));
}

std::uint64_t FileReaders::resident_at_work() const
{
    std::uint64_t total = 0;
    for (auto& [pid, bytes] : m_resident)
        total += bytes;
    return total;
}

bool FileReaders::next_job(Pending& out, std::vector<Pending>& dropped)
{
    auto gone = [](const Pending& p) { return p.given_up->load() || (p.job.cancel && p.job.cancel->load()); };
    for (auto* q : { &m_cheap, &m_costly })
        for (auto it = q->begin(); it != q->end();) {
            if (gone(*it)) {
                dropped.push_back(std::move(*it));
                it = q->erase(it);
            } else {
                ++it;
            }
        }
    // The newest cheap job first: a person scrolling looks at what they asked for last.
    if (!m_cheap.empty()) {
        out = std::move(m_cheap.back());
        m_cheap.pop_back();
        return true;
    }
    // Costly jobs in turn, leaving the cheap lane its readers and the budget room: each costly
    // job at work counts for the room it may still take beside what its reader holds now (a
    // reader just started has not been measured yet).
    if (!m_costly.empty() && m_costly_running < m_costly_most
        && (m_costly_running == 0
            || resident_at_work() + kCostlyStartRoom * (m_costly_running + 1) <= m_limits.budget)) {
        out = std::move(m_costly.front());
        m_costly.pop_front();
        return true;
    }
    return false;
}

void FileReaders::drive()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        Pending p;
        std::vector<Pending> dropped;
        bool got = false;
        for (;;) {
            if (m_stopping)
                return;
            got = next_job(p, dropped);
            if (got || !dropped.empty())
                break;
            m_work.wait(lock);
        }
        if (!dropped.empty()) {
            lock.unlock();
            for (auto& d : dropped)
                d.job.done(given_up(d.job.shown));
            lock.lock();
            if (!got)
                continue;
        }
        const bool costly = p.job.cost == ReadCost::Costly;
        m_running_jobs[p.seq] = &p;
        if (costly)
            ++m_costly_running;
        lock.unlock();
        Outcome o = execute(p);
        lock.lock();
        m_running_jobs.erase(p.seq);
        if (costly)
            --m_costly_running;
        if (o.to_costly) {
            if (!m_stopping) {
                p.job.cost = ReadCost::Costly;
                m_costly.push_back(std::move(p));
                m_work.notify_all();
                continue;
            }
            o.answer = given_up(p.job.shown);
        }
        if (!o.answer && o.remember) {
            auto key = std::make_tuple(p.job.op, p.job.id);
            if (m_failed.emplace(key, marked(o.answer.error().message, p.job.shown)).second) {
                m_failed_order.push_back(key);
                if (m_failed_order.size() > kRememberedFailures) {
                    m_failed.erase(m_failed_order.front());
                    m_failed_order.pop_front();
                }
            }
        }
        m_work.notify_all();
        lock.unlock();
        try {
            p.job.done(std::move(o.answer));
        } catch (...) {
            // A caller's callback reports its own failures.
        }
        lock.lock();
    }
}

Result<FileReaders::Reader> FileReaders::take()
{
    std::unique_lock lock(m_mutex);
    while (!m_idle.empty()) {
        Reader r = std::move(m_idle.back());
        m_idle.pop_back();
        if (still_there(r.sock.get())) {
            m_busy.push_back(r.pid);
            m_resident[r.pid] = 0;
            return r;
        }
        --m_live;
        end_reader(r.pid);
    }
    // One driver runs one reader at a time, so there is always room for one more.
    ++m_live;
    lock.unlock();
    auto started = start_reader(m_program);
    if (started) {
        if (auto ready = wait_until_ready(started->second.get()); !ready) {
            end_reader(started->first);
            started = fail("cannot start the file reader: " + ready.error().message);
        }
    }
    lock.lock();
    if (!started) {
        --m_live;
        return tl::unexpected(started.error());
    }
    m_busy.push_back(started->first);
    m_resident[started->first] = 0;
    return Reader { started->first, std::move(started->second) };
}

void FileReaders::forget_reader(pid_t pid)
{
    m_busy.erase(std::remove(m_busy.begin(), m_busy.end(), pid), m_busy.end());
    m_resident.erase(pid);
}

void FileReaders::give_back(Reader reader, bool healthy)
{
    std::unique_lock lock(m_mutex);
    forget_reader(reader.pid);
    if (healthy && !m_stopping && m_idle.size() < m_warm) {
        m_idle.push_back(std::move(reader));
    } else {
        --m_live;
        lock.unlock();
        reader.sock.reset();
        end_reader(reader.pid);
    }
}

FileReaders::Outcome FileReaders::execute(Pending& p)
{
    const ReadJob& job = p.job;
    const std::string& shown = job.shown;
    auto cancelled = [&] { return p.given_up->load() || (job.cancel && job.cancel->load()); };
    if (cancelled())
        return { given_up(shown) };
    auto taken = take();
    if (!taken)
        return { fail("cannot read " + shown + ": " + taken.error().message) };
    Reader reader = std::move(*taken);
    {
        std::lock_guard lock(m_mutex);
        ++m_started;
    }
    const auto start = Clock::now();
    const auto cpu_start = cpu_time(reader.pid).value_or(std::chrono::milliseconds(0));
    const std::uint64_t memory = std::min(m_limits.memory, m_limits.budget);
    // A cheap job is one that stays cheap: past its allowance it goes to the costly lane.
    const bool cheap = job.cost == ReadCost::Cheap && m_limits.cpu > kCheapCpu;
    // Why the reader was stopped, said in the answer and in the log. remember: the file itself
    // brought it about (not the machine's load nor the caller).
    auto stop = [&](const std::string& why, bool remember) -> Outcome {
        std::fprintf(stderr, "file reader: %s: %s\n", to_valid_utf8(shown).c_str(), why.c_str());
        give_back(std::move(reader), false);
        return { fail("cannot read " + shown + ": the file reader stopped: " + why), remember };
    };
    if (auto sent = reader_wire::send_frame(reader.sock.get(), job.body, job.file.get()); !sent)
        return stop("cannot hand it the job: " + sent.error().message, false);
    std::string got;
    for (;;) {
        if (got.size() >= 4) {
            std::size_t want = reader_wire::frame_length(got);
            if (want > reader_wire::kMaxAnswerFrame || want == 0)
                return stop("its answer is not one", true);
            if (got.size() - 4 >= want) {
                if (got.size() - 4 > want)
                    return stop("it said more than its answer", true);
                give_back(std::move(reader), true);
                std::string_view body = std::string_view(got).substr(4);
                if (body[0] == 'o')
                    return { std::string(body.substr(1)) };
                // The reader's own failure: the file's content, the same at each read.
                return { fail(named(std::string(body.substr(1)), shown)), true };
            }
        }
        if (cancelled())
            return stop("the read was given up", false);
        auto now = Clock::now();
        if (now - start >= m_limits.wall)
            return stop("it passed its deadline of " + std::to_string(m_limits.wall.count()) + " ms", false);
        if (auto cpu = cpu_time(reader.pid)) {
            if (cheap && *cpu - cpu_start > kCheapCpu) {
                std::fprintf(stderr, "file reader: %s: read again with the costly jobs\n", to_valid_utf8(shown).c_str());
                give_back(std::move(reader), false);
                return { fail("moved"), false, true };
            }
            if (*cpu - cpu_start > m_limits.cpu)
                return stop("it passed its CPU time limit of " + std::to_string(m_limits.cpu.count()) + " ms", true);
        }
        if (auto rss = resident_bytes(reader.pid)) {
            if (*rss > memory)
                return stop("it passed its memory limit of " + std::to_string(memory >> 20) + " MiB", true);
            bool over = false;
            {
                std::lock_guard lock(m_mutex);
                m_resident[reader.pid] = *rss;
                // Past the budget the largest reader goes; the others go on.
                if (resident_at_work() > m_limits.budget) {
                    over = true;
                    for (auto& [pid, bytes] : m_resident)
                        over = over && (pid == reader.pid || bytes <= *rss);
                }
            }
            if (over)
                return stop("the readers passed their shared memory budget of "
                        + std::to_string(m_limits.budget >> 20) + " MiB",
                    false);
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(m_limits.wall - (now - start));
        pollfd pf { reader.sock.get(), POLLIN, 0 };
        int ready
            = ::poll(&pf, 1, static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, kReaderCheckEvery.count())));
        if (ready < 0 && errno != EINTR)
            return stop("cannot wait for it: " + last_os_error(), false);
        if (ready <= 0)
            continue;
        char buf[64 * 1024];
        ssize_t n = ::read(reader.sock.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // Gone before it answered: how it ended is what the log needs.
            int status = 0;
            ::kill(reader.pid, SIGKILL);
            while (::waitpid(reader.pid, &status, 0) < 0 && errno == EINTR) { }
            std::string why = how_it_ended(status);
            std::fprintf(stderr, "file reader: %s: %s\n", to_valid_utf8(shown).c_str(), why.c_str());
            {
                std::lock_guard lock(m_mutex);
                --m_live;
                forget_reader(reader.pid);
            }
            return { fail("cannot read " + shown + ": the file reader stopped: " + why), true };
        }
        got.append(buf, static_cast<std::size_t>(n));
    }
}

namespace {
    std::string thumbnail_body(const std::optional<std::string>& ext, std::uint32_t max_size, const ReaderLimits& limits)
    {
        Json job { { "op", "thumbnail" }, { "max", max_size }, { "cpu", limits.cpu.count() } };
        job["ext"] = ext ? Json(*ext) : Json(nullptr);
        return job.dump();
    }

    // A thumbnail made without a reader (a file that is not a regular one: nothing of it is
    // read), or the job for a reader.
    struct ThumbnailStart {
        std::optional<Result<std::string>> now;
        ReadJob job;
    };
    ThumbnailStart start_thumbnail(const std::string& path, std::uint32_t max_size, const ReaderLimits& limits)
    {
        ThumbnailStart out;
        if (has_nul(path)) {
            out.now = fail("cannot read " + path + ": " + os_error_text(EINVAL));
            return out;
        }
        // Opened once, without waiting (a named pipe may have taken a file's place), and judged
        // by what was opened: the name may lead elsewhere by the next look.
        struct stat st;
        auto fd = open_no_wait(AT_FDCWD, path.c_str(), true, st);
        if (!fd) {
            out.now = fail("cannot read " + path + ": " + fd.error().message);
            return out;
        }
        const auto ext = thumbnail_extension(path);
        if (!S_ISREG(st.st_mode)) {
            out.now = thumbnail_card_jpeg(max_size, ext, path);
            return out;
        }
        out.job.file = std::move(*fd);
        out.job.id = identity_of(st);
        out.job.body = thumbnail_body(ext, max_size, limits);
        out.job.op = "thumbnail";
        out.job.shown = path;
        const bool small_picture = thumbnail_is_picture(ext) && static_cast<std::uint64_t>(st.st_size) <= kCheapFileBytes;
        const bool other = !thumbnail_is_picture(ext) && !thumbnail_is_document(ext);
        out.job.cost = small_picture || other ? ReadCost::Cheap : ReadCost::Costly;
        return out;
    }

    Result<std::string> data_url(Result<std::string> jpeg)
    {
        if (!jpeg)
            return tl::unexpected(jpeg.error());
        return "data:image/jpeg;base64," + base64_encode(*jpeg);
    }
}

Result<std::string> FileReaders::thumbnail_jpeg(
    const std::string& path, std::uint32_t max_size, const ReadCancel* cancel)
{
    auto start = start_thumbnail(path, max_size, m_limits);
    if (start.now)
        return std::move(*start.now);
    return run_and_wait(std::move(start.job), cancel);
}

Result<bool> FileReaders::document_contains(int dirfd, const std::string& name, const std::string& shown, bool follow,
    const std::string& lowered_query, const ReadCancel* cancel)
{
    struct stat st;
    auto fd = open_regular(dirfd, name.c_str(), follow, &st);
    if (!fd)
        return fail("cannot read " + shown + ": " + fd.error().message);
    // The kind of document, not its name: a name need not be text.
    const auto kind = content_kind(name);
    if (kind != ContentKind::Pdf && kind != ContentKind::Office)
        return fail("cannot read " + shown + ": not a document");
    ReadJob job;
    job.file = std::move(*fd);
    job.id = identity_of(st);
    Json body { { "op", "contains" }, { "kind", kind == ContentKind::Pdf ? "pdf" : "office" },
        { "query", to_valid_utf8(lowered_query) }, { "cpu", m_limits.cpu.count() } };
    job.body = body.dump();
    // Remembered per query: another query may stop before the place this one failed at.
    job.op = "contains " + lowered_query;
    job.shown = shown;
    job.cost = ReadCost::Costly;
    auto answer = TRY(run_and_wait(std::move(job), cancel));
    return answer == "1";
}

namespace {
    struct PageReads {
        std::mutex mutex;
        std::multimap<std::string, ReadCancel*> pending;
        std::map<std::pair<std::string, std::string>, std::shared_ptr<ReadCancel>> searches;
    };
    PageReads& page_reads()
    {
        static PageReads* reads = new PageReads;
        return *reads;
    }
}

PageRead::PageRead(std::string window)
    : m_window(std::move(window))
{
    auto& reads = page_reads();
    std::lock_guard lock(reads.mutex);
    reads.pending.emplace(m_window, &m_cancel);
}

PageRead::~PageRead()
{
    auto& reads = page_reads();
    std::lock_guard lock(reads.mutex);
    auto [from, to] = reads.pending.equal_range(m_window);
    for (auto it = from; it != to; ++it)
        if (it->second == &m_cancel) {
            reads.pending.erase(it);
            break;
        }
}

PageSearch::PageSearch(std::string window, std::string key)
    : m_window(std::move(window))
    , m_key(std::move(key))
    , m_cancel(std::make_shared<ReadCancel>(false))
    , m_page(m_window)
{
    if (m_key.empty())
        return;
    auto& reads = page_reads();
    std::lock_guard lock(reads.mutex);
    auto& slot = reads.searches[{ m_window, m_key }];
    if (slot)
        slot->store(true);
    slot = m_cancel;
}

PageSearch::~PageSearch()
{
    if (m_key.empty())
        return;
    auto& reads = page_reads();
    std::lock_guard lock(reads.mutex);
    auto it = reads.searches.find({ m_window, m_key });
    if (it != reads.searches.end() && it->second == m_cancel)
        reads.searches.erase(it);
}

void page_gone(const std::string& window)
{
    {
        auto& reads = page_reads();
        std::lock_guard lock(reads.mutex);
        auto [from, to] = reads.pending.equal_range(window);
        for (auto it = from; it != to; ++it)
            it->second->store(true);
        for (auto& [key, cancel] : reads.searches)
            if (key.first == window)
                cancel->store(true);
    }
    auto& in = instances();
    std::lock_guard lock(in.mutex);
    for (auto* readers : in.all)
        readers->give_up_window(window);
}

void read_thumbnail_async(const std::string& path, std::uint32_t max_size, FileReaders& readers,
    const std::string& window, std::function<void(Result<std::string>)> done)
{
    auto start = start_thumbnail(path, max_size, readers.limits());
    if (start.now) {
        done(data_url(std::move(*start.now)));
        return;
    }
    start.job.window = window;
    start.job.done = [done = std::move(done)](Result<std::string> jpeg) { done(data_url(std::move(jpeg))); };
    readers.submit(std::move(start.job));
}

Result<std::string> read_thumbnail(
    const std::string& path, std::uint32_t max_size, FileReaders& readers, const ReadCancel* cancel)
{
    auto start = start_thumbnail(path, max_size, readers.limits());
    if (start.now)
        return data_url(std::move(*start.now));
    return data_url(readers.run_and_wait(std::move(start.job), cancel));
}

Result<std::string> read_thumbnail(const std::string& path, std::uint32_t max_size)
{
    return read_thumbnail(path, max_size, file_readers());
}

namespace {
    // Function statics: a test program names its reader from its own static initializers.
    std::mutex& program_mutex()
    {
        static std::mutex m;
        return m;
    }
    std::string& program_setting()
    {
        static std::string program;
        return program;
    }
}

void set_file_reader_program(std::string program)
{
    std::lock_guard lock(program_mutex());
    program_setting() = std::move(program);
}

FileReaders& file_readers()
{
    // Never destroyed: jobs may still be running on other threads while the program ends; the
    // readers waiting between jobs see their pipe end with this process and leave.
    static FileReaders* readers = [] {
        std::lock_guard lock(program_mutex());
        std::string program = program_setting();
        // The running program's own file, even when an update has replaced it on disk since.
        if (program.empty())
            program = "/proc/self/exe";
        return new FileReaders(program);
    }();
    return *readers;
}

} // namespace qv::files
