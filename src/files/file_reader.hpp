// Reading the content of a person's files in a child process of this program: every parse of a
// file the person did not ask to run (thumbnails, text cards, document text for search) is done
// by a reader started as `quorvane --file-reader`. A reader inherits no descriptor of ours but
// its pipe; each job hands it the one file to read. A reader that passes its wall-clock
// deadline, its CPU time or its memory is killed, and the job answers as for an unreadable file.
// A few readers are kept warm between jobs, so an ordinary thumbnail costs about what it costs
// read here.
#pragma once

#include "core/result.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <vector>

namespace qv::files {

struct ReaderLimits {
    // From the job's start to its answer.
    std::chrono::milliseconds wall { 20000 };
    // CPU time the reader spends on one job.
    std::chrono::milliseconds cpu { 10000 };
    // Resident memory of the reader. Checked by this process on the reader's own figures
    // (/proc/PID/statm) while it waits: a limit on address space would stop a reader built with
    // the address sanitizer, whose shadow reserves terabytes.
    std::uint64_t memory = 768u << 20;
};

// A reader starting says when it is ready for jobs; one that takes longer than this is killed.
inline constexpr std::chrono::milliseconds kReaderStartDeadline { 30000 };
// How often a waiting job looks at its reader's time and memory.
inline constexpr std::chrono::milliseconds kReaderCheckEvery { 5 };
// Readers kept running between jobs, and running at most at once (further jobs wait).
inline constexpr std::size_t kWarmReaders = 3;
inline constexpr std::size_t kMostReaders = 8;

// The argument that starts this program as a reader, reading jobs from its standard input.
inline constexpr const char* kFileReaderFlag = "--file-reader";

// A job's caller sets this to give the job up; its reader is killed.
using ReadCancel = std::atomic<bool>;

class FileReaders {
public:
    // program: this program's file (started with kFileReaderFlag).
    FileReaders(std::string program, ReaderLimits limits = {}, std::size_t warm = kWarmReaders,
        std::size_t most = kMostReaders);
    ~FileReaders();
    FileReaders(const FileReaders&) = delete;
    FileReaders& operator=(const FileReaders&) = delete;

    // The JPEG bytes of the thumbnail of path (see thumbnail_jpeg), made by a reader.
    Result<std::string> thumbnail_jpeg(
        const std::string& path, std::uint32_t max_size, const ReadCancel* cancel = nullptr);
    // Whether the text of the document `name` in dirfd (a PDF or Office file) holds the query,
    // already lower-cased; a link is followed only when follow is set.
    Result<bool> document_contains(int dirfd, const std::string& name, const std::string& shown, bool follow,
        const std::string& lowered_query, const ReadCancel* cancel = nullptr);

    // The readers running now and those waiting between jobs, for tests.
    std::vector<pid_t> running();
    std::vector<pid_t> waiting();

private:
    struct Reader;
    Result<std::string> run(int file_fd, const std::string& job, const std::string& shown, const ReadCancel* cancel);
    Result<Reader> take(const ReadCancel* cancel);
    void give_back(Reader reader, bool healthy);

    const std::string m_program;
    const ReaderLimits m_limits;
    const std::size_t m_warm, m_most;
    std::mutex m_mutex;
    std::condition_variable m_freed;
    std::vector<Reader> m_idle;
    std::vector<pid_t> m_busy;
    std::size_t m_live = 0;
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
// Said by the window layer when the page of a window goes away.
void page_gone(const std::string& window);

// make_thumbnail by a reader: only a regular file's content is read, and by a reader; a file of
// another kind gets what make_thumbnail gives it without reading anything.
Result<std::string> read_thumbnail(
    const std::string& path, std::uint32_t max_size, FileReaders& readers, const ReadCancel* cancel = nullptr);
Result<std::string> read_thumbnail(const std::string& path, std::uint32_t max_size);

// The reader's side: answers jobs from the pipe `sock` until it closes. Answers an exit code.
int file_reader_main(int sock);

} // namespace qv::files
