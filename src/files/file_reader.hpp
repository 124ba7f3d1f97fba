// Reading the content of a person's files in a child process of this program: every parse of a
// file the person did not ask to run (thumbnails, text cards, document text for search) is done
// by a reader started as `quorvane --file-reader`. A reader inherits no descriptor of ours but
// its pipe; each job hands it the one file to read, already opened and checked here, with what
// kind of file it is (never its name). A reader that passes its CPU time, its memory, the
// readers' shared memory budget or a generous wall-clock backstop is killed, and the job answers
// as for an unreadable file.
//
// Jobs wait in the readers' own queue, not on a thread: a few driver threads of the readers run
// them and answer each through its callback, so a flood of jobs holds none of the threads that
// serve listings, properties and file addresses. Cheap jobs (small pictures) have a lane of their
// own that costly ones (documents, large pictures, search) never fill, the newest cheap job goes
// first (what a person scrolling to looks at now), and a cheap job that turns out costly moves to
// the costly lane. A failed read is remembered for the file's identity for the session.
#pragma once

#include "core/result.hpp"
#include "files/unique_fd.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <thread>
#include <tuple>
#include <vector>

namespace qv::files {

// What the readers together may hold in memory: an eighth of the machine's memory, within
// 512 MiB and 2 GiB.
std::uint64_t machine_reader_budget();

struct ReaderLimits {
    // From the job's start to its answer: only a backstop for a reader that waits on something
    // for ever. Readers are judged by their CPU time, so a busy machine alone fails no file.
    std::chrono::milliseconds wall { 120000 };
    // CPU time the reader spends on one job.
    std::chrono::milliseconds cpu { 10000 };
    // Resident memory of one reader (at most the budget). Checked by this process on the
    // reader's own figures (/proc/PID/statm) while it waits: a limit on address space would stop
    // a reader built with the address sanitizer, whose shadow reserves terabytes.
    std::uint64_t memory = 768u << 20;
    // Resident memory of all readers at work together. Past it the largest is stopped; a costly
    // job does not start while the readers at work leave less than kCostlyStartRoom of it for
    // each costly job at work and for itself.
    std::uint64_t budget = machine_reader_budget();
};

// A reader starting says when it is ready for jobs; one that takes longer than this is killed.
inline constexpr std::chrono::milliseconds kReaderStartDeadline { 30000 };
// How often a running job looks at its reader's time and memory.
inline constexpr std::chrono::milliseconds kReaderCheckEvery { 5 };
// Readers kept running between jobs, and running at most at once (further jobs wait).
inline constexpr std::size_t kWarmReaders = 3;
inline constexpr std::size_t kMostReaders = 8;
// Readers that only cheap jobs may use, when there are at least 4 (1 with 2 or 3).
inline constexpr std::size_t kCheapLaneReaders = 2;
// A thumbnail of a picture file up to this size starts as a cheap job...
inline constexpr std::uint64_t kCheapFileBytes = 4u << 20;
// ... and moves to the costly lane once its reader has spent this much CPU time on it.
inline constexpr std::chrono::milliseconds kCheapCpu { 1000 };
// Room in the shared budget a costly job needs to start.
inline constexpr std::uint64_t kCostlyStartRoom = 128u << 20;
// Failures remembered at most; the oldest go first.
inline constexpr std::size_t kRememberedFailures = 65536;

// The argument that starts this program as a reader, reading jobs from its standard input.
inline constexpr const char* kFileReaderFlag = "--file-reader";

// A job's caller sets this to give the job up; its reader is killed.
using ReadCancel = std::atomic<bool>;

// Who a file is: a failure is remembered for this, so a changed file is read again.
struct FileIdentity {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    std::int64_t mtime_ns = 0;
    auto operator<=>(const FileIdentity&) const = default;
};
FileIdentity identity_of(const struct stat& st);

enum class ReadCost { Cheap, Costly };

// One job for a reader. `body` is the job's JSON, which holds no name (a name need not be text).
struct ReadJob {
    UniqueFd file; // the regular file to read, opened and checked here
    FileIdentity id;
    std::string body;
    std::string op; // the kind of job, part of what a failure is remembered under
    std::string shown; // the file as messages name it
    ReadCost cost = ReadCost::Costly;
    std::string window; // the page that asked, if any: its jobs go when it goes
    const ReadCancel* cancel = nullptr; // the caller's, outliving the job, if any
    std::function<void(Result<std::string>)> done; // called once, on no thread of the caller's
};

class FileReaders {
public:
    // program: this program's file (started with kFileReaderFlag).
    FileReaders(std::string program, ReaderLimits limits = {}, std::size_t warm = kWarmReaders,
        std::size_t most = kMostReaders);
    ~FileReaders();
    FileReaders(const FileReaders&) = delete;
    FileReaders& operator=(const FileReaders&) = delete;

    // Queues a job; its callback gets the reader's answer, a remembered failure at once, or
    // "the read was given up" when its page goes or its caller gives it up first.
    // Answers the job's number (0 when it was answered at once).
    std::uint64_t submit(ReadJob job);
    // Submits a job and waits for its answer; once cancel is set, the job is given up.
    Result<std::string> run_and_wait(ReadJob job, const ReadCancel* cancel);

    // The JPEG bytes of the thumbnail of path (see thumbnail_jpeg), made by a reader; waits.
    Result<std::string> thumbnail_jpeg(
        const std::string& path, std::uint32_t max_size, const ReadCancel* cancel = nullptr);
    // Whether the text of the document `name` in dirfd (a PDF or Office file) holds the query,
    // already lower-cased; a link is followed only when follow is set. Waits.
    Result<bool> document_contains(int dirfd, const std::string& name, const std::string& shown, bool follow,
        const std::string& lowered_query, const ReadCancel* cancel = nullptr);

    // Gives up every job of the page of a window: queued ones answer at once, running ones have
    // their reader killed.
    void give_up_window(const std::string& window);

    // The readers running now and those waiting between jobs, for tests.
    std::vector<pid_t> running();
    std::vector<pid_t> waiting();
    // Jobs queued now, and jobs handed to a reader so far (tests).
    std::size_t queued();
    std::uint64_t jobs_started();
    const ReaderLimits& limits() const { return m_limits; }

private:
    struct Reader;
    struct Pending {
        std::uint64_t seq = 0;
        ReadJob job;
        std::shared_ptr<std::atomic<bool>> given_up;
    };
    struct Outcome {
        Result<std::string> answer;
        bool remember = false; // a failure of the file's own making
        bool to_costly = false; // a cheap job that turned out costly
    };
    void drive();
    bool next_job(Pending& out, std::vector<Pending>& dropped); // caller holds m_mutex
    Outcome execute(Pending& p);
    Result<Reader> take();
    void give_back(Reader reader, bool healthy);
    void forget_reader(pid_t pid); // caller holds m_mutex
    std::uint64_t resident_at_work() const; // caller holds m_mutex
    void withdraw(std::uint64_t seq);

    const std::string m_program;
    const ReaderLimits m_limits;
    const std::size_t m_warm, m_most, m_costly_most;
    std::mutex m_mutex;
    std::condition_variable m_work;
    std::vector<Reader> m_idle;
    std::vector<pid_t> m_busy;
    std::map<pid_t, std::uint64_t> m_resident; // of readers at work, as last seen
    std::size_t m_live = 0;
    std::deque<Pending> m_cheap, m_costly;
    std::map<std::uint64_t, Pending*> m_running_jobs;
    std::size_t m_costly_running = 0;
    std::uint64_t m_seq = 0, m_started = 0;
    std::map<std::tuple<std::string, FileIdentity>, std::string> m_failed;
    std::deque<std::tuple<std::string, FileIdentity>> m_failed_order;
    std::vector<std::thread> m_drivers;
    bool m_stopping = false;
};

// The readers every command uses, started from this program's own file unless
// set_file_reader_program named another before the first use (tests name the real program).
FileReaders& file_readers();
void set_file_reader_program(std::string program);

// The reads a page asked for, by the label of its window: when the page goes away (it reloads,
// is led elsewhere, or its window closes) they are given up and their readers killed.
class PageRead {
public:
    explicit PageRead(std::string window);
    ~PageRead();
    PageRead(const PageRead&) = delete;
    PageRead& operator=(const PageRead&) = delete;
    const ReadCancel* cancel() const { return &m_cancel; }

private:
    std::string m_window;
    ReadCancel m_cancel { false };
};

// The search a page is running under one key (its file tile): a newer search under the same key
// gives the older one up, with its queued reads, as the page wants only the newer one's answer.
// Without a key a search replaces none.
class PageSearch {
public:
    PageSearch(std::string window, std::string key);
    ~PageSearch();
    PageSearch(const PageSearch&) = delete;
    PageSearch& operator=(const PageSearch&) = delete;
    // Set once a newer search replaces this one or the page goes.
    const ReadCancel* cancel() const { return m_key.empty() ? m_page.cancel() : m_cancel.get(); }

private:
    std::string m_window, m_key;
    std::shared_ptr<ReadCancel> m_cancel;
    PageRead m_page;
};

// Said by the window layer when the page of a window goes away.
void page_gone(const std::string& window);

// make_thumbnail by a reader: the path is opened once, the opened file is checked, and only a
// regular file's content is read, by a reader handed that very file; a file of another kind gets
// its card without anything being read. `done` gets the data URL.
void read_thumbnail_async(const std::string& path, std::uint32_t max_size, FileReaders& readers,
    const std::string& window, std::function<void(Result<std::string>)> done);
Result<std::string> read_thumbnail(
    const std::string& path, std::uint32_t max_size, FileReaders& readers, const ReadCancel* cancel = nullptr);
Result<std::string> read_thumbnail(const std::string& path, std::uint32_t max_size);

// The reader's side: answers jobs from the pipe `sock` until it closes. Answers an exit code.
int file_reader_main(int sock);

} // namespace qv::files
