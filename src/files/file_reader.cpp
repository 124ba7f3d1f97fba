#include "files/file_reader.hpp"

#include "core/encode.hpp"
#include "core/fs.hpp"
#include "core/json.hpp"
#include "files/path_text.hpp"
#include "files/reader_wire.hpp"
#include "files/thumbnail.hpp"
#include "files/unique_fd.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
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

FileReaders::FileReaders(std::string program, ReaderLimits limits, std::size_t warm, std::size_t most)
    : m_program(std::move(program))
    , m_limits(limits)
    , m_warm(warm)
    , m_most(std::max<std::size_t>(most, 1))
{
}

FileReaders::~FileReaders()
{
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

Result<FileReaders::Reader> FileReaders::take(const ReadCancel* cancel)
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        while (!m_idle.empty()) {
            Reader r = std::move(m_idle.back());
            m_idle.pop_back();
            if (still_there(r.sock.get())) {
                m_busy.push_back(r.pid);
                return r;
            }
            --m_live;
            end_reader(r.pid);
        }
        if (m_live < m_most)
            break;
        // A read given up while it waits for a reader never starts.
        if (cancel && cancel->load())
            return fail("the read was given up");
        m_freed.wait_for(lock, kReaderCheckEvery * 10);
    }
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
        m_freed.notify_one();
        return tl::unexpected(started.error());
    }
    m_busy.push_back(started->first);
    return Reader { started->first, std::move(started->second) };
}

void FileReaders::give_back(Reader reader, bool healthy)
{
    std::unique_lock lock(m_mutex);
    m_busy.erase(std::remove(m_busy.begin(), m_busy.end(), reader.pid), m_busy.end());
    if (healthy && m_idle.size() < m_warm) {
        m_idle.push_back(std::move(reader));
    } else {
        --m_live;
        lock.unlock();
        reader.sock.reset();
        end_reader(reader.pid);
        lock.lock();
    }
    m_freed.notify_one();
}

Result<std::string> FileReaders::run(
    int file_fd, const std::string& job, const std::string& shown, const ReadCancel* cancel)
{
    auto taken = take(cancel);
    if (!taken)
        return fail("cannot read " + shown + ": " + taken.error().message);
    Reader reader = std::move(*taken);
    const auto start = Clock::now();
    const auto cpu_start = cpu_time(reader.pid).value_or(std::chrono::milliseconds(0));
    // Why the reader was stopped, said in the answer and in the log.
    auto stop = [&](const std::string& why) -> Result<std::string> {
        std::fprintf(stderr, "file reader: %s: %s\n", shown.c_str(), why.c_str());
        give_back(std::move(reader), false);
        return fail("cannot read " + shown + ": the file reader stopped: " + why);
    };
    if (auto sent = reader_wire::send_frame(reader.sock.get(), job, file_fd); !sent)
        return stop("cannot hand it the job: " + sent.error().message);
    std::string got;
    for (;;) {
        if (got.size() >= 4) {
            std::size_t want = reader_wire::frame_length(got);
            if (want > reader_wire::kMaxAnswerFrame || want == 0)
                return stop("its answer is not one");
            if (got.size() - 4 >= want) {
                if (got.size() - 4 > want)
                    return stop("it said more than its answer");
                give_back(std::move(reader), true);
                std::string_view body = std::string_view(got).substr(4);
                if (body[0] == 'o')
                    return std::string(body.substr(1));
                return fail(std::string(body.substr(1)));
            }
        }
        if (cancel && cancel->load())
            return stop("the read was given up");
        auto now = Clock::now();
        if (now - start >= m_limits.wall)
            return stop("it passed its deadline of " + std::to_string(m_limits.wall.count()) + " ms");
        if (auto cpu = cpu_time(reader.pid); cpu && *cpu - cpu_start > m_limits.cpu)
            return stop("it passed its CPU time limit of " + std::to_string(m_limits.cpu.count()) + " ms");
        if (auto rss = resident_bytes(reader.pid); rss && *rss > m_limits.memory)
            return stop("it passed its memory limit of " + std::to_string(m_limits.memory >> 20) + " MiB");
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(m_limits.wall - (now - start));
        pollfd p { reader.sock.get(), POLLIN, 0 };
        int ready
            = ::poll(&p, 1, static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, kReaderCheckEvery.count())));
        if (ready < 0 && errno != EINTR)
            return stop("cannot wait for it: " + last_os_error());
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
            std::fprintf(stderr, "file reader: %s: %s\n", shown.c_str(), why.c_str());
            {
                std::lock_guard lock(m_mutex);
                --m_live;
                m_busy.erase(std::remove(m_busy.begin(), m_busy.end(), reader.pid), m_busy.end());
            }
            m_freed.notify_one();
            return fail("cannot read " + shown + ": the file reader stopped: " + why);
        }
        got.append(buf, static_cast<std::size_t>(n));
    }
}

Result<std::string> FileReaders::thumbnail_jpeg(
    const std::string& path, std::uint32_t max_size, const ReadCancel* cancel)
{
    // Opened without waiting: a named pipe may have taken the regular file's place.
    struct stat st;
    if (has_nul(path))
        return fail("cannot read " + path + ": " + os_error_text(EINVAL));
    auto fd = open_regular(AT_FDCWD, path.c_str(), true, &st);
    if (!fd)
        return fail("cannot read " + path + ": " + fd.error().message);
    Json job { { "op", "thumbnail" }, { "path", path }, { "max", max_size }, { "cpu", m_limits.cpu.count() } };
    return run(fd->get(), job.dump(), path, cancel);
}

Result<bool> FileReaders::document_contains(int dirfd, const std::string& name, const std::string& shown, bool follow,
    const std::string& lowered_query, const ReadCancel* cancel)
{
    auto fd = open_regular(dirfd, name.c_str(), follow);
    if (!fd)
        return fail("cannot read " + shown + ": " + fd.error().message);
    Json job { { "op", "contains" }, { "name", name }, { "query", lowered_query }, { "cpu", m_limits.cpu.count() } };
    auto answer = TRY(run(fd->get(), job.dump(), shown, cancel));
    return answer == "1";
}

namespace {
    struct PageReads {
        std::mutex mutex;
        std::multimap<std::string, ReadCancel*> pending;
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

void page_gone(const std::string& window)
{
    auto& reads = page_reads();
    std::lock_guard lock(reads.mutex);
    auto [from, to] = reads.pending.equal_range(window);
    for (auto it = from; it != to; ++it)
        it->second->store(true);
}

Result<std::string> read_thumbnail(
    const std::string& path, std::uint32_t max_size, FileReaders& readers, const ReadCancel* cancel)
{
    struct stat st;
    if (!has_nul(path) && ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        return make_thumbnail(path, max_size);
    auto jpeg = readers.thumbnail_jpeg(path, max_size, cancel);
    if (!jpeg)
        return tl::unexpected(jpeg.error());
    return "data:image/jpeg;base64," + base64_encode(*jpeg);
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
