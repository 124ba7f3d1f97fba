#include "shell/pending_ops.hpp"

#include "core/encode.hpp"
#include "core/fs.hpp"
#include "shell/config.hpp"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qv {

namespace {

    constexpr std::string_view kJournalSuffix = ".op";
    constexpr std::string_view kNewSuffix = ".new";
    constexpr std::string_view kPartSuffix = ".part";

    std::mutex running_mutex;
    std::condition_variable running_changed;
    std::size_t running = 0;

    std::atomic<StallHook> stall_hook { nullptr };

    std::optional<std::string> journal_folder()
    {
        auto dir = data_dir();
        if (!dir)
            return std::nullopt;
        std::string folder = (*dir / "pending-ops").native();
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
            return std::nullopt;
        return folder;
    }

    std::string in_folder(const std::string& folder, const std::string& name)
    {
        if (folder.empty())
            return name;
        return folder.back() == '/' ? folder + name : folder + "/" + name;
    }

    bool is_hex(std::string_view s)
    {
        for (char c : s)
            if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
                return false;
        return true;
    }

    // One record: a kind letter, then its fields, each ended by a NUL (names hold anything but
    // NUL).
    std::string record(char kind, const std::string& a, const std::string& b)
    {
        std::string r(1, kind);
        r += '\0';
        r += a;
        r += '\0';
        r += b;
        r += '\0';
        return r;
    }

    // A record cut short by the death of its writer is dropped: what it was about to name was
    // not made yet.
    std::vector<PendingRecord> parse(const std::string& text)
    {
        std::vector<PendingRecord> out;
        std::size_t at = 0;
        for (;;) {
            std::size_t a = text.find('\0', at);
            if (a == std::string::npos || a != at + 1)
                break;
            std::size_t b = text.find('\0', a + 1);
            if (b == std::string::npos)
                break;
            std::size_t c = text.find('\0', b + 1);
            if (c == std::string::npos)
                break;
            out.push_back(PendingRecord { text[at], text.substr(a + 1, b - a - 1), text.substr(b + 1, c - b - 1) });
            at = c + 1;
        }
        return out;
    }

    std::vector<std::string> entries_of(int dir)
    {
        std::vector<std::string> out;
        int fd = ::dup(dir);
        if (fd < 0)
            return out;
        DIR* d = ::fdopendir(fd);
        if (!d) {
            ::close(fd);
            return out;
        }
        ::rewinddir(d);
        while (auto* e = ::readdir(d)) {
            std::string_view n = e->d_name;
            if (n != "." && n != "..")
                out.emplace_back(n);
        }
        ::closedir(d);
        return out;
    }

} // namespace

bool PendingRecord::names(const std::string& entry) const
{
    switch (kind) {
    case Partials:
        return entry.size() > name.size() + kPartSuffix.size() && entry.starts_with(name) && entry.ends_with(kPartSuffix);
    case Exact:
        return entry == name;
    case PartFiles: {
        // "<stem>.<8 hex>.part", the stem cut to fit a folder entry.
        constexpr std::size_t kTag = 1 + 8 + 5;
        if (entry.size() <= kTag || !entry.ends_with(kPartSuffix))
            return false;
        std::string_view e = entry;
        std::string_view tag = e.substr(e.size() - kTag);
        std::string_view stem = e.substr(0, e.size() - kTag);
        if (tag[0] != '.' || !is_hex(tag.substr(1, 8)) || stem.empty() || !std::string_view(name).starts_with(stem))
            return false;
        return stem.size() == name.size() || stem.size() + kTag + 4 >= NAME_MAX;
    }
    default:
        return false;
    }
}

struct PendingOp::Journal {
    std::string tag = secure_random_hex(8);
    std::string path; // empty until the first record, or when there is no data folder
    UniqueFd fd;
    bool tried = false;
    unsigned long long next = 0;
    std::set<std::string> folders;

    // Made under a name the sweep never reads, locked, and only then given its name: a sweep
    // never finds a journal whose writer has not taken its lock yet.
    bool open()
    {
        if (fd)
            return true;
        if (tried)
            return false;
        tried = true;
        auto folder = journal_folder();
        if (!folder)
            return false;
        std::string fresh = in_folder(*folder, tag + std::string(kNewSuffix));
        UniqueFd f(::open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_APPEND, 0600));
        if (!f)
            return false;
        std::string final_path = in_folder(*folder, tag + std::string(kJournalSuffix));
        if (::flock(f.get(), LOCK_EX) != 0 || ::rename(fresh.c_str(), final_path.c_str()) != 0) {
            ::unlink(fresh.c_str());
            return false;
        }
        path = final_path;
        fd = std::move(f);
        return true;
    }

    // On disk before the caller goes on: a partial item is never made before its record.
    void append(const std::string& r)
    {
        if (!open())
            return;
        (void)write_fully(fd.get(), r);
        ::fdatasync(fd.get());
    }
};

PendingOp::PendingOp(bool holds_quit)
    : m_journal(std::make_unique<Journal>())
    , m_holds_quit(holds_quit)
{
    if (!m_holds_quit)
        return;
    std::lock_guard lock(running_mutex);
    ++running;
}

PendingOp::~PendingOp()
{
    if (!m_journal->path.empty())
        ::unlink(m_journal->path.c_str());
    m_journal.reset();
    if (!m_holds_quit)
        return;
    {
        std::lock_guard lock(running_mutex);
        --running;
    }
    running_changed.notify_all();
}

std::string PendingOp::partial_in(const std::string& folder)
{
    Journal& j = *m_journal;
    std::string prefix = ".quorvane-" + j.tag + "-";
    if (j.folders.insert(folder).second)
        j.append(record(PendingRecord::Partials, folder, prefix));
    for (;;) {
        std::string p = in_folder(folder, prefix + std::to_string(++j.next) + std::string(kPartSuffix));
        struct stat st;
        if (::lstat(p.c_str(), &st) != 0 && errno == ENOENT)
            return p;
    }
}

void PendingOp::note_partial(const std::string& folder, const std::string& name)
{
    m_journal->append(record(PendingRecord::Exact, folder, name));
}

void PendingOp::note_part_files(const std::string& folder, const std::string& stem)
{
    m_journal->append(record(PendingRecord::PartFiles, folder, stem));
}

std::size_t for_each_abandoned_journal(const std::function<void(const std::vector<PendingRecord>&)>& recover)
{
    auto folder = journal_folder();
    if (!folder)
        return 0;
    UniqueFd dir(::open(folder->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir)
        return 0;
    std::size_t handled = 0;
    for (const auto& n : entries_of(dir.get())) {
        bool journal = n.ends_with(kJournalSuffix);
        if (!journal && !n.ends_with(kNewSuffix))
            continue;
        UniqueFd f(::openat(dir.get(), n.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
        if (!f)
            continue;
        // Held: its operation still runs (in another window of this data folder).
        if (::flock(f.get(), LOCK_EX | LOCK_NB) != 0)
            continue;
        struct stat st;
        if (::fstat(f.get(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        // A journal not yet named is empty, and its writer may be about to lock it: it goes
        // only once it is as old as an atomic write's leftover must be to go.
        if (!journal && std::time(nullptr) - st.st_mtim.tv_sec < kAtomicLeftoverAge.count())
            continue;
        if (journal) {
            auto text = read_fd_prefix(f.get(), 1 << 20);
            if (text)
                recover(parse(*text));
            ++handled;
        }
        ::unlinkat(dir.get(), n.c_str(), 0);
    }
    return handled;
}

std::size_t running_file_operations()
{
    std::lock_guard lock(running_mutex);
    return running;
}

void wait_for_file_operations(void (*waiting)(std::size_t running))
{
    std::unique_lock lock(running_mutex);
    while (running > 0) {
        if (running_changed.wait_for(lock, std::chrono::seconds(1)) == std::cv_status::timeout && waiting) {
            std::size_t n = running;
            lock.unlock();
            waiting(n);
            lock.lock();
        }
    }
}

void set_stall_hook(StallHook hook) { stall_hook.store(hook); }

void stall_point(const char* point)
{
    if (auto hook = stall_hook.load(std::memory_order_relaxed))
        hook(point);
}

} // namespace qv
