#include "os/pty.hpp"

#include "core/fs.hpp"
#include "core/unique_fd.hpp"
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <utmp.h>

extern char** environ;

#ifndef CLOSE_RANGE_CLOEXEC
#define CLOSE_RANGE_CLOEXEC (1U << 2)
#endif

namespace qv::os {

namespace {

    Result<UniqueFd> dup_cloexec(int fd)
    {
        int d = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (d < 0)
            return fail_os(errno);
        return UniqueFd(d);
    }

    int status_code(int st)
    {
        if (WIFEXITED(st))
            return WEXITSTATUS(st);
        if (WIFSIGNALED(st))
            return 128 + WTERMSIG(st);
        return -1;
    }

    // Shared between a Child and the background thread that finishes killing it.
    struct ChildState {
        pid_t pid = -1;
        UniqueFd master; // to find the terminal's foreground process group when killing
        std::mutex mutex;
        bool reaped = false;
        int code = -1;
        bool killing = false;

        // Records an exit seen by waitpid; ECHILD means someone else reaped it.
        void note_reaped(int st, bool known)
        {
            std::lock_guard g(mutex);
            if (!reaped) {
                reaped = true;
                code = known ? status_code(st) : -1;
            }
        }
    };

    void finish_kill(std::shared_ptr<ChildState> st, pid_t fg)
    {
        auto deadline = std::chrono::steady_clock::now() + kKillGrace;
        while (std::chrono::steady_clock::now() < deadline) {
            siginfo_t info {};
            int r = ::waitid(P_PID, static_cast<id_t>(st->pid), &info, WEXITED | WNOHANG | WNOWAIT);
            if (r != 0 || info.si_pid != 0)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        {
            std::lock_guard g(st->mutex);
            // While the leader is not reaped its group id cannot be reused, so this cannot hit a
            // stranger; stragglers of the group go with it.
            if (!st->reaped)
                ::kill(-st->pid, SIGKILL);
        }
        if (fg > 0)
            ::kill(-fg, SIGKILL);
        int status = 0;
        pid_t r;
        do
            r = ::waitpid(st->pid, &status, 0);
        while (r < 0 && errno == EINTR);
        st->note_reaped(status, r == st->pid);
    }

    class UnixChild final : public Child {
    public:
        explicit UnixChild(std::shared_ptr<ChildState> st)
            : m_st(std::move(st))
        {
        }
        ~UnixChild() override
        {
            bool reaped;
            {
                std::lock_guard g(m_st->mutex);
                reaped = m_st->reaped || m_st->killing;
            }
            if (!reaped)
                kill();
        }

        int pid() const override { return m_st->pid; }

        Result<std::optional<int>> try_wait() override
        {
            {
                std::lock_guard g(m_st->mutex);
                if (m_st->reaped)
                    return std::optional<int>(m_st->code);
                if (m_st->killing) {
                    // The killer thread reaps it; only look without reaping.
                    siginfo_t info {};
                    if (::waitid(P_PID, static_cast<id_t>(m_st->pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
                        return std::optional<int>(-1);
                    if (info.si_pid == 0)
                        return std::optional<int>();
                    return std::optional<int>(info.si_code == CLD_EXITED ? info.si_status : 128 + info.si_status);
                }
            }
            int status = 0;
            pid_t r = ::waitpid(m_st->pid, &status, WNOHANG);
            if (r == 0)
                return std::optional<int>();
            if (r < 0) {
                if (errno != ECHILD)
                    return fail_os(errno);
                m_st->note_reaped(0, false);
            } else {
                m_st->note_reaped(status, true);
            }
            std::lock_guard g(m_st->mutex);
            return std::optional<int>(m_st->code);
        }

        Result<int> wait() override
        {
            for (;;) {
                auto r = try_wait();
                if (!r)
                    return tl::unexpected(r.error());
                if (*r)
                    return **r;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }

        void kill() override
        {
            pid_t fg = -1;
            {
                std::lock_guard g(m_st->mutex);
                if (m_st->reaped || m_st->killing)
                    return;
                m_st->killing = true;
                if (m_st->master)
                    fg = ::tcgetpgrp(m_st->master.get());
                if (fg == m_st->pid)
                    fg = -1;
                ::kill(-m_st->pid, SIGHUP);
                if (fg > 0)
                    ::kill(-fg, SIGHUP);
            }
            try {
                std::thread(finish_kill, m_st, fg).detach();
            } catch (...) {
                finish_kill(m_st, fg);
            }
        }

    private:
        std::shared_ptr<ChildState> m_st;
    };

    class UnixReader final : public PtyReader {
    public:
        explicit UnixReader(UniqueFd fd)
            : m_fd(std::move(fd))
        {
        }
        Result<std::size_t> read(char* buf, std::size_t len) override
        {
            for (;;) {
                ssize_t n = ::read(m_fd.get(), buf, len);
                if (n >= 0)
                    return static_cast<std::size_t>(n);
                if (errno == EINTR)
                    continue;
                if (errno == EIO) // every slave descriptor is closed: end of output
                    return std::size_t { 0 };
                return fail_os(errno);
            }
        }
        Result<std::optional<std::size_t>> read_available(char* buf, std::size_t len) override
        {
            // A poll of a terminal with nothing taken in yet first waits for the kernel to pass
            // on what the program has written, a sleep each time; the count of bytes taken in
            // costs no wait. At the end of output it is 0 too: the next read() reports the end.
            int taken_in = 0;
            if (::ioctl(m_fd.get(), FIONREAD, &taken_in) == 0) {
                if (taken_in <= 0)
                    return std::optional<std::size_t>();
                return read(buf, len);
            }
            pollfd p { m_fd.get(), POLLIN, 0 };
            int r = ::poll(&p, 1, 0);
            if (r < 0 && errno != EINTR)
                return fail_os(errno);
            if (r <= 0)
                return std::optional<std::size_t>();
            // Ready (or hung up, which read() reports as the end).
            return read(buf, len);
        }

    private:
        UniqueFd m_fd;
    };

    class UnixWriter final : public PtyWriter {
    public:
        explicit UnixWriter(UniqueFd fd)
            : m_fd(std::move(fd))
        {
        }
        Result<void> write_all(std::string_view bytes) override { return write_fully(m_fd.get(), bytes); }

    private:
        UniqueFd m_fd;
    };

    class UnixMaster final : public MasterPty {
    public:
        explicit UnixMaster(UniqueFd fd)
            : m_fd(std::move(fd))
        {
        }
        Result<void> resize(PtySize size) override
        {
            if (size.rows == 0 || size.cols == 0)
                return {};
            winsize ws {};
            ws.ws_row = size.rows;
            ws.ws_col = size.cols;
            if (::ioctl(m_fd.get(), TIOCSWINSZ, &ws) != 0)
                return fail_os(errno);
            return {};
        }
        Result<PtySize> size() const override
        {
            winsize ws {};
            if (::ioctl(m_fd.get(), TIOCGWINSZ, &ws) != 0)
                return fail_os(errno);
            return PtySize { ws.ws_row, ws.ws_col };
        }
        Result<std::unique_ptr<PtyReader>> try_clone_reader() override
        {
            auto d = TRY(dup_cloexec(m_fd.get()));
            return std::unique_ptr<PtyReader>(new UnixReader(std::move(d)));
        }
        Result<std::unique_ptr<PtyWriter>> take_writer() override
        {
            auto d = TRY(dup_cloexec(m_fd.get()));
            return std::unique_ptr<PtyWriter>(new UnixWriter(std::move(d)));
        }

    private:
        UniqueFd m_fd;
    };

    // Everything the child needs, prepared before fork.
    struct Prepared {
        std::string program;
        std::vector<std::string> argv_store;
        std::vector<std::string> envp_store;
        std::vector<char*> argv;
        std::vector<char*> envp;
        std::string cwd;
    };

    Result<Prepared> prepare(const CommandBuilder& cmd)
    {
        Prepared p;
        std::optional<std::string> path_override;
        for (auto& [k, v] : cmd.env)
            if (k == "PATH")
                path_override = v;
        if (cmd.program.find('/') != std::string::npos) {
            p.program = cmd.program;
        } else {
            const char* saved = std::getenv("PATH");
            std::string search = path_override ? *path_override : (saved ? saved : "/usr/bin:/bin");
            std::optional<std::string> found;
            std::size_t start = 0;
            while (start <= search.size()) {
                auto end = search.find(':', start);
                if (end == std::string::npos)
                    end = search.size();
                std::string dir = search.substr(start, end - start);
                std::string cand = (std::filesystem::path(dir.empty() ? std::string(".") : dir) / cmd.program).string();
                struct stat st;
                if (::stat(cand.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(cand.c_str(), X_OK) == 0) {
                    found = cand;
                    break;
                }
                start = end + 1;
            }
            if (!found)
                return fail_os(ENOENT);
            p.program = *found;
        }
        p.argv_store.push_back(cmd.program);
        for (auto& a : cmd.args)
            p.argv_store.push_back(a);
        for (char** e = environ; e && *e; ++e) {
            std::string_view entry(*e);
            auto eq = entry.find('=');
            std::string_view key = entry.substr(0, eq);
            bool overridden = false;
            for (auto& [k, v] : cmd.env)
                if (k == key)
                    overridden = true;
            if (!overridden)
                p.envp_store.emplace_back(entry);
        }
        for (std::size_t i = 0; i < cmd.env.size(); ++i) {
            bool later = false;
            for (std::size_t j = i + 1; j < cmd.env.size(); ++j)
                if (cmd.env[j].first == cmd.env[i].first)
                    later = true;
            if (!later)
                p.envp_store.push_back(cmd.env[i].first + "=" + cmd.env[i].second);
        }
        for (auto& s : p.argv_store)
            p.argv.push_back(s.data());
        p.argv.push_back(nullptr);
        for (auto& s : p.envp_store)
            p.envp.push_back(s.data());
        p.envp.push_back(nullptr);
        p.cwd = cmd.cwd;
        return p;
    }

    class UnixSlave final : public SlavePty {
    public:
        UnixSlave(UniqueFd slave, UniqueFd master)
            : m_slave(std::move(slave))
            , m_master(std::move(master))
        {
        }

        Result<std::unique_ptr<Child>> spawn_command(const CommandBuilder& cmd) override
        {
            if (!m_slave)
                return fail("the terminal's slave side is already in use");
            auto prepared = TRY(prepare(cmd));
            int pipefd[2];
            if (::pipe2(pipefd, O_CLOEXEC) != 0)
                return fail_os(errno);
            UniqueFd err_read(pipefd[0]);
            UniqueFd err_write(pipefd[1]);

            struct sigaction dfl { };
            dfl.sa_handler = SIG_DFL;
            sigemptyset(&dfl.sa_mask);
            sigset_t empty;
            sigemptyset(&empty);
            const char* program = prepared.program.c_str();
            const char* cwd = prepared.cwd.empty() ? nullptr : prepared.cwd.c_str();
            char** argv = prepared.argv.data();
            char** envp = prepared.envp.data();
            int slave = m_slave.get();
            int errw = err_write.get();
            // For the marking below where the system has no close_range with that flag.
            long open_max = ::sysconf(_SC_OPEN_MAX);
            int last_fd = static_cast<int>(open_max > 0 && open_max < (1 << 20) ? open_max - 1 : (1 << 16) - 1);

            pid_t pid = ::fork();
            if (pid < 0)
                return fail_os(errno);
            if (pid == 0) {
                // Child: async-signal-safe calls only.
                for (int sig = 1; sig < NSIG; ++sig)
                    ::sigaction(sig, &dfl, nullptr); // ignored signals (SIGPIPE) must not leak into the shell
                ::sigprocmask(SIG_SETMASK, &empty, nullptr);
                // Nothing of ours but the terminal reaches the program.
                if (::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) != 0)
                    for (int fd = 3; fd <= last_fd; ++fd)
                        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
                int stage_err = 0;
                if (::login_tty(slave) != 0)
                    stage_err = errno;
                else if (cwd && ::chdir(cwd) != 0)
                    stage_err = errno;
                else
                    ::execve(program, argv, envp);
                if (stage_err == 0)
                    stage_err = errno;
                ssize_t ignored = ::write(errw, &stage_err, sizeof stage_err);
                (void)ignored;
                ::_exit(127);
            }
            err_write.reset();
            m_slave.reset();
            int child_err = 0;
            ssize_t n;
            do
                n = ::read(err_read.get(), &child_err, sizeof child_err);
            while (n < 0 && errno == EINTR);
            if (n > 0) {
                int st;
                while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) { }
                return fail_os(child_err);
            }
            auto state = std::make_shared<ChildState>();
            state->pid = pid;
            state->master = std::move(m_master);
            return std::unique_ptr<Child>(new UnixChild(std::move(state)));
        }

    private:
        UniqueFd m_slave;
        UniqueFd m_master;
    };

    class UnixPtySystem final : public PtySystem {
    public:
        Result<PtyPair> openpty(PtySize size) override
        {
            UniqueFd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
            if (!master)
                return fail_os(errno);
            if (::grantpt(master.get()) != 0 || ::unlockpt(master.get()) != 0)
                return fail_os(errno);
            char name[128];
            if (int e = ::ptsname_r(master.get(), name, sizeof name); e != 0)
                return fail_os(e);
            UniqueFd slave(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
            if (!slave)
                return fail_os(errno);
            termios t {};
            if (::tcgetattr(slave.get(), &t) == 0) {
                t.c_iflag |= IUTF8;
                ::tcsetattr(slave.get(), TCSANOW, &t);
            }
            auto master_copy = TRY(dup_cloexec(master.get()));
            auto m = std::make_unique<UnixMaster>(std::move(master));
            TRYV(m->resize(size));
            PtyPair pair;
            pair.master = std::move(m);
            pair.slave = std::make_unique<UnixSlave>(std::move(slave), std::move(master_copy));
            return pair;
        }
    };

} // namespace

PtySystem& native_pty_system()
{
    static UnixPtySystem sys;
    return sys;
}

std::string shell_quote(std::string_view text)
{
    std::string out = "'";
    for (char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out.push_back(c);
    }
    out.push_back('\'');
    return out;
}

std::optional<std::string> find_on_path(std::string_view name)
{
    CommandBuilder cmd;
    cmd.program = std::string(name);
    auto p = prepare(cmd);
    if (!p)
        return std::nullopt;
    return p->program;
}

} // namespace qv::os
