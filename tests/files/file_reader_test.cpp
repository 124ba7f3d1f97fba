// The content of a person's files is read by readers in child processes of the real program: a
// crafted file costs at most a reader's limits, the reader is killed at the first one it passes,
// and the command answers as for a file it cannot read, while ordinary reads go on.
#include "core/pool.hpp"
#include "crafted_files.hpp"
#include "files/file_reader.hpp"
#include "files/listing.hpp"
#include "files/search.hpp"
#include "files/thumbnail.hpp"
#include "fixtures.hpp"
#include "support/pdf_maker.hpp"
#include "shell/app.hpp"
#include "shell/dispatcher.hpp"
#include "shell/registry.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <future>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace qv;
using namespace qv::files;
using qvtest::TempDir;

namespace {

// Every command this test program runs in-process reads content through the real program's
// readers, as the application does.
const bool g_readers_are_the_program = (set_file_reader_program(QV_EXECUTABLE), true);

// A small ordinary document beside the crafted ones.
std::string small_docx(const std::string& words)
{
    return qvtest::make_zip({ { "[Content_Types].xml", "<Types/>" },
        { "word/document.xml", "<w:document><w:body><w:t>" + words + "</w:t></w:body></w:document>" } });
}

std::string readable_png()
{
    // The PNG of a 2 x 2 grey picture, by way of the large one's writer.
    return qvtest::large_grey_png(2);
}

std::uint64_t resident_bytes_of(pid_t pid)
{
    unsigned long long size = 0, resident = 0;
    FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/statm").c_str(), "r");
    if (!f)
        return 0;
    if (std::fscanf(f, "%llu %llu", &size, &resident) != 2)
        resident = 0;
    std::fclose(f);
    return resident * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

std::vector<std::string> links_of(pid_t pid)
{
    std::vector<std::string> out;
    std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    DIR* d = ::opendir(dir.c_str());
    if (!d)
        return out;
    while (dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        char target[4096];
        ssize_t n = ::readlink((dir + "/" + e->d_name).c_str(), target, sizeof target - 1);
        out.push_back(std::string(e->d_name) + " -> " + std::string(target, n > 0 ? static_cast<std::size_t>(n) : 0));
    }
    ::closedir(d);
    return out;
}

} // namespace

// Each crafted file of the audit, and each limit: what the reader answers, or which limit killed
// it. The bounded rows answer within limits that the unbounded readers passed.
TEST(FileReader, CraftedFilesCostAtMostTheirReadersLimits)
{
    TempDir t;
    qvtest::write_text(t / "forms.pdf", qvtest::nested_forms_pdf(5, 40));
    std::string text(64u << 20, 'a');
    qvtest::write_text(t / "huge-text.docx",
        qvtest::make_zip({ { "word/document.xml", "<w:t>first words " + text + "</w:t>" },
            { "word/footnotes.xml", "<w:t>" + text + "</w:t>" } }));
    text.clear();
    text.shrink_to_fit();
    std::string gif = qvtest::large_frame_gif(1, 1, 65535, 65535);
    qvtest::write_text(t / "frame.gif", gif);
    qvtest::write_text(t / "interlaced.gif", qvtest::large_frame_gif(1, 1, 65535, 65535, true));
    // A screen one pixel wide and as tall as the frame: every row lands on it.
    qvtest::write_text(t / "tall.gif", qvtest::large_frame_gif(1, 65535, 65535, 65535));
    qvtest::write_text(t / "gifs.docx",
        qvtest::make_zip({ { "word/media/image1.gif", gif, 0 }, { "word/media/image2.gif", gif, 0 },
            { "word/document.xml", "<w:t>pictures</w:t>" } }));
    qvtest::write_sparse_zip(t / "sparse.docx", kMaxDocumentFileBytes);
    qvtest::write_text(t / "large.png", qvtest::large_grey_png(12000));
    qvtest::write_text(t / "small.png", readable_png());

    // What a reader holds once it has made an ordinary thumbnail (more under the sanitizers),
    // and 64 MiB for a job beside it: less than any of the crafted files asked for unbounded.
    std::uint64_t resting = 0;
    {
        FileReaders one(QV_EXECUTABLE, {}, 1, 1);
        ASSERT_TRUE(one.thumbnail_jpeg(t / "small.png", 256));
        ASSERT_EQ(one.waiting().size(), 1u);
        resting = resident_bytes_of(one.waiting()[0]);
        ASSERT_GT(resting, 0u);
    }
    // Each row is read under one limit that it may pass, the others far off, so the limit named
    // is the one it passed; a row that answers does so with every limit tight.
    const auto second = std::chrono::milliseconds(1000);
    ReaderLimits tight { 60 * second, 1500 * second / 1000, resting + (64u << 20) };
    ReaderLimits cpu_only { 600 * second, tight.cpu, 8ull << 30, 8ull << 30 };
    ReaderLimits memory_only { 600 * second, 600 * second, tight.memory };
    FileReaders all_tight(QV_EXECUTABLE, tight, 1, 2), cpu_bound(QV_EXECUTABLE, cpu_only, 1, 2),
        memory_bound(QV_EXECUTABLE, memory_only, 1, 2);

    struct Row {
        const char* file;
        FileReaders& readers;
        const char* outcome; // "answers", or the limit named when the reader is killed
    } rows[] = {
        { "forms.pdf", cpu_bound, "CPU time limit" },
        { "forms.pdf", memory_bound, "memory limit" },
        { "huge-text.docx", all_tight, "answers" },
        { "frame.gif", all_tight, "answers" },
        { "interlaced.gif", all_tight, "answers" },
        { "tall.gif", cpu_bound, "CPU time limit" },
        { "gifs.docx", all_tight, "answers" },
        { "sparse.docx", all_tight, "answers" },
        { "large.png", memory_bound, "memory limit" },
    };
    for (const auto& row : rows) {
        auto thumb = row.readers.thumbnail_jpeg(t / row.file, 256);
        if (std::string(row.outcome) == "answers") {
            EXPECT_TRUE(thumb) << row.file << ": " << thumb.error().message;
        } else {
            ASSERT_FALSE(thumb) << row.file;
            EXPECT_EQ(thumb.error().message.rfind("cannot read " + t / row.file + ": the file reader stopped: ", 0), 0u)
                << thumb.error().message;
            EXPECT_NE(thumb.error().message.find(row.outcome), std::string::npos)
                << row.file << ": " << thumb.error().message;
        }
    }
    // No reader is left behind by the ones killed.
    for (FileReaders* r : { &all_tight, &cpu_bound, &memory_bound }) {
        EXPECT_TRUE(r->running().empty());
        EXPECT_LE(r->waiting().size(), 1u);
    }
}

// The deadline holds a reader that never answers, however it came to that; one stopped by a
// signal is as stuck as any can be.
TEST(FileReader, AStuckReaderIsKilledAtItsDeadline)
{
    TempDir t;
    qvtest::write_text(t / "a.png", readable_png());
    ReaderLimits limits;
    limits.wall = std::chrono::milliseconds(3000);
    FileReaders readers(QV_EXECUTABLE, limits, 1, 2);
    // A reader's first job also loads the reading code, which on a machine busy with other
    // sanitizer builds can itself pass the deadline: such a read is tried again, in a new reader.
    auto read_within_deadline = [&] {
        Result<std::string> got = readers.thumbnail_jpeg(t / "a.png", 64);
        for (int i = 0; i < 4 && !got && got.error().message.find("passed its deadline") != std::string::npos; ++i)
            got = readers.thumbnail_jpeg(t / "a.png", 64);
        return got;
    };
    auto warm = read_within_deadline();
    ASSERT_TRUE(warm) << warm.error().message;
    auto idle = readers.waiting();
    ASSERT_EQ(idle.size(), 1u);
    ASSERT_EQ(::kill(idle[0], SIGSTOP), 0);
    auto thumb = readers.thumbnail_jpeg(t / "a.png", 64);
    ASSERT_FALSE(thumb);
    EXPECT_NE(thumb.error().message.find("passed its deadline of 3000 ms"), std::string::npos) << thumb.error().message;
    EXPECT_NE(::kill(idle[0], 0), 0) << "the stuck reader is gone";
    auto again = read_within_deadline();
    EXPECT_TRUE(again) << "a new reader takes its place: " << again.error().message;
}

// While a reader is stuck, an ordinary thumbnail and a folder listing answer; giving up the read
// kills its reader.
TEST(FileReader, OrdinaryReadsAnswerBesideAStuckReader)
{
    TempDir t;
    qvtest::write_text(t / "a.png", readable_png());
    qvtest::write_text(t / "b.docx", small_docx("plain words"));
    ReaderLimits limits;
    limits.wall = std::chrono::milliseconds(600000);
    FileReaders readers(QV_EXECUTABLE, limits, 1, 4);
    // The warm reader, stopped: the next job goes to it and hangs.
    ASSERT_TRUE(readers.thumbnail_jpeg(t / "a.png", 64));
    auto idle = readers.waiting();
    ASSERT_EQ(idle.size(), 1u);
    ASSERT_EQ(::kill(idle[0], SIGSTOP), 0);
    ReadCancel cancel { false };
    auto stuck = std::async(std::launch::async, [&] { return readers.thumbnail_jpeg(t / "a.png", 64, &cancel); });
    while (readers.running().empty())
        std::this_thread::yield();

    auto card = readers.thumbnail_jpeg(t / "b.docx", 64);
    EXPECT_TRUE(card) << card.error().message;
    auto listing = list_folder(t.path(), ListOptions {});
    ASSERT_TRUE(listing);
    EXPECT_EQ(listing->files.size(), 2u);
    EXPECT_EQ(stuck.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "the stuck read still waits";

    cancel = true;
    auto r = stuck.get();
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message.find("the read was given up"), std::string::npos) << r.error().message;
    EXPECT_NE(::kill(idle[0], 0), 0) << "the reader given up is gone";
}

// A reader holds no descriptor of this process but its pipe and, during a job, the one file:
// not even one opened without close-on-exec.
TEST(FileReader, InheritsNoDescriptorButItsPipeAndTheFile)
{
    TempDir t;
    qvtest::write_text(t / "forms.pdf", qvtest::nested_forms_pdf(5, 40));
    int leak[2];
    ASSERT_EQ(::pipe(leak), 0); // deliberately without O_CLOEXEC
    ReaderLimits limits;
    limits.cpu = std::chrono::milliseconds(600000);
    limits.wall = std::chrono::milliseconds(600000);
    FileReaders readers(QV_EXECUTABLE, limits, 1, 1);
    ReadCancel cancel { false };
    auto job = std::async(std::launch::async, [&] { return readers.thumbnail_jpeg(t / "forms.pdf", 64, &cancel); });
    while (readers.running().empty())
        std::this_thread::yield();
    pid_t pid = readers.running()[0];
    // The reader is busy with the file once its descriptor shows among its own.
    std::vector<std::string> fds;
    for (bool holds = false; !holds && job.wait_for(std::chrono::milliseconds(1)) == std::future_status::timeout;) {
        fds = links_of(pid);
        for (const auto& f : fds)
            holds = holds || f.find(t / "forms.pdf") != std::string::npos;
    }
    cancel = true;
    EXPECT_FALSE(job.get());
    ::close(leak[0]);
    ::close(leak[1]);
    std::set<std::string> kinds;
    for (const auto& f : fds) {
        auto target = f.substr(f.find(" -> ") + 4);
        if (f.rfind("0 -> socket:", 0) == 0)
            kinds.insert("its pipe");
        else if (f.rfind("1 -> /dev/null", 0) == 0 || f.rfind("2 -> /dev/null", 0) == 0)
            kinds.insert("no output");
        else if (target == t / "forms.pdf")
            kinds.insert("the file");
        else if (target.rfind("/memfd:quorvane-", 0) == 0)
            kinds.insert("its own libraries");
        // A system library the reader is loading itself at that moment (the PDF reader's fonts).
        else if ((target.rfind("/usr/lib/", 0) == 0 || target.rfind("/lib/", 0) == 0)
            && target.find(".so") != std::string::npos)
            kinds.insert("its own libraries");
        else
            ADD_FAILURE() << "the reader holds " << f;
    }
    EXPECT_TRUE(kinds.count("its pipe") && kinds.count("the file") && kinds.count("no output"))
        << ::testing::PrintToString(fds);
}

// Several jobs at once over fewer readers: each answer is its own file's.
TEST(FileReader, JobsAtOnceGetTheirOwnAnswers)
{
    TempDir t;
    std::vector<std::string> names;
    for (int i = 0; i < 12; ++i) {
        names.push_back("doc" + std::to_string(i) + ".docx");
        qvtest::write_text(t / names.back(), small_docx("words of document " + std::to_string(i)));
    }
    FileReaders readers(QV_EXECUTABLE, {}, 2, 3);
    std::vector<std::future<Result<std::string>>> jobs;
    for (const auto& n : names)
        jobs.push_back(std::async(std::launch::async, [&, n] { return readers.thumbnail_jpeg(t / n, 128); }));
    for (std::size_t i = 0; i < names.size(); ++i) {
        auto got = jobs[i].get();
        ASSERT_TRUE(got) << got.error().message;
        EXPECT_EQ(*got, *thumbnail_jpeg(t / names[i], 128)) << names[i];
    }
    EXPECT_LE(readers.waiting().size(), 2u);
}

// Search reads documents through the readers: a crafted one is passed over, the rest are found,
// and a non-regular file named like a document is never handed to a reader.
TEST(FileReader, SearchPassesOverWhatAReaderCannotRead)
{
    TempDir t;
    qvtest::write_text(t / "forms.pdf", qvtest::nested_forms_pdf(5, 40));
    qvtest::write_text(t / "match.docx", small_docx("the quarterly ledger"));
    qvtest::write_text(t / "other.docx", small_docx("nothing here"));
    qvtest::write_text(t / "notes.txt", "quarterly notes");
    ASSERT_EQ(::mkfifo((t / "pipe.pdf").c_str(), 0600), 0);
    ReaderLimits limits;
    limits.cpu = std::chrono::milliseconds(1000);
    FileReaders readers(QV_EXECUTABLE, limits, 1, 2);
    auto found = search_walk(t.path(), "Quarterly", 100, &readers);
    ASSERT_TRUE(found) << found.error().message;
    std::set<std::string> names;
    for (const auto& e : *found)
        names.insert(e.name);
    EXPECT_EQ(names, (std::set<std::string> { "match.docx", "notes.txt" }));
}

// A page that goes away gives up the reads it asked for: the thumbnail one window's page asked
// for answers as given up once that page is gone, and its reader is killed.
TEST(FileReader, APageThatGoesAwayGivesUpItsReads)
{
    TempDir t;
    qvtest::write_text(t / "a.png", readable_png());
    App app;
    register_files_commands(app.commands);
    Json ask { { "path", t / "a.png" }, { "maxSize", 64 } };
    ASSERT_TRUE(invoke_blocking(app, "files_thumbnail", ask, "main"));
    // Every reader waiting now is stopped, so the next read hangs in one of them.
    auto idle = file_readers().waiting();
    ASSERT_FALSE(idle.empty());
    for (pid_t pid : idle)
        ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    auto asked = std::async(std::launch::async, [&] { return invoke_blocking(app, "files_thumbnail", ask, "main"); });
    while (file_readers().running().empty())
        std::this_thread::yield();
    pid_t hung = file_readers().running()[0];
    page_gone("main");
    auto answer = asked.get();
    // Readers that took no job go on for the other tests.
    for (pid_t pid : idle)
        ::kill(pid, SIGCONT);
    ASSERT_FALSE(answer);
    EXPECT_NE(answer.error().message.find("the read was given up"), std::string::npos) << answer.error().message;
    EXPECT_NE(::kill(hung, 0), 0) << "the reader is gone";
}

// With every reader busy, a read waits for one; given up meanwhile, it never starts.
TEST(FileReader, AReadWaitingForAReaderCanBeGivenUp)
{
    TempDir t;
    qvtest::write_text(t / "a.png", readable_png());
    ReaderLimits limits;
    limits.wall = std::chrono::milliseconds(600000);
    FileReaders readers(QV_EXECUTABLE, limits, 1, 1);
    ASSERT_TRUE(readers.thumbnail_jpeg(t / "a.png", 64));
    auto idle = readers.waiting();
    ASSERT_EQ(idle.size(), 1u);
    ASSERT_EQ(::kill(idle[0], SIGSTOP), 0);
    ReadCancel first { false }, second { true };
    auto stuck = std::async(std::launch::async, [&] { return readers.thumbnail_jpeg(t / "a.png", 64, &first); });
    while (readers.running().empty())
        std::this_thread::yield();
    auto waiting = readers.thumbnail_jpeg(t / "a.png", 64, &second);
    ASSERT_FALSE(waiting);
    EXPECT_EQ(waiting.error().message, "cannot read " + t / "a.png" + ": the read was given up");
    EXPECT_EQ(readers.running(), idle) << "no other reader was started";
    first = true;
    EXPECT_FALSE(stuck.get());
}

namespace {

// Answers of jobs that were queued without waiting, as they come.
struct Answers {
    std::mutex mutex;
    std::condition_variable came;
    std::map<std::string, std::vector<Result<std::string>>> by_tag;

    std::function<void(Result<std::string>)> slot(const std::string& tag)
    {
        return [this, tag](Result<std::string> r) {
            std::lock_guard lock(mutex);
            by_tag[tag].push_back(std::move(r));
            came.notify_all();
        };
    }
    std::size_t count(const std::string& tag)
    {
        std::lock_guard lock(mutex);
        return by_tag[tag].size();
    }
    // Waits (a backstop of minutes, never a measure) for `n` answers under tag.
    bool wait(const std::string& tag, std::size_t n)
    {
        std::unique_lock lock(mutex);
        return came.wait_for(lock, std::chrono::minutes(3), [&] { return by_tag[tag].size() >= n; });
    }
};

// Copies of one file, each its own file (a failure is remembered per file).
std::vector<std::string> copies(const TempDir& t, const std::string& stem, const std::string& ext,
    const std::string& content, int n)
{
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) {
        out.push_back(t / (stem + std::to_string(i) + "." + ext));
        qvtest::write_text(out.back(), content);
    }
    return out;
}

// A reader of `readers` that is stopped, holding a job that never ends until `cancel` is set:
// what comes after it waits in the queue.
pid_t stop_the_only_reader(FileReaders& readers, const std::string& png, ReadCancel& cancel,
    std::future<Result<std::string>>& stuck)
{
    EXPECT_TRUE(readers.thumbnail_jpeg(png, 64));
    auto idle = readers.waiting();
    EXPECT_EQ(idle.size(), 1u);
    ::kill(idle[0], SIGSTOP);
    stuck = std::async(std::launch::async, [&readers, png, &cancel] { return readers.thumbnail_jpeg(png, 64, &cancel); });
    while (readers.running().empty())
        std::this_thread::yield();
    return idle[0];
}

} // namespace

// A flood of thumbnail requests, of ordinary photos and of crafted documents, waits in the
// readers' own queue: a listing, properties and a job of the blocking pool (as the pages' file
// addresses are served) answer while nearly all of it is still queued, and a small thumbnail
// passes it. Before, each request held a thread of the blocking pool while it waited for a reader,
// and a listing came after most of the flood.
TEST(FileReaderQueue, FloodsLeaveTheFileCommandsAnswering)
{
    TempDir t;
    qvtest::write_text(t / "small.png", readable_png());
    qvtest::write_text(t / "photo.png", qvtest::large_grey_png(1500));
    App app;
    register_files_commands(app.commands);
    struct Row {
        const char* flood;
        std::vector<std::string> files;
    } rows[] = {
        { "ordinary photos", std::vector<std::string>(1500, t / "photo.png") },
        { "crafted PDFs", copies(t, "forms", "pdf", qvtest::nested_forms_pdf(5, 40), 1500) },
    };
    for (auto& row : rows) {
        SCOPED_TRACE(row.flood);
        Answers answers;
        for (const auto& f : row.files) {
            Invocation inv;
            inv.command = "files_thumbnail";
            inv.payload = OrderedJson { { "path", f }, { "maxSize", 256 } };
            inv.window = "flood";
            auto slot = answers.slot("flood");
            dispatch(app, std::move(inv), [slot](CommandResult r) {
                slot(r ? Result<std::string>("") : Result<std::string>(tl::unexpected(r.error())));
            });
        }
        auto listing = invoke_blocking(app, "files_list", OrderedJson { { "dir", t.path() } }, "other");
        ASSERT_TRUE(listing) << listing.error().message;
        auto properties = invoke_blocking(app, "files_properties", OrderedJson { { "path", t / "small.png" } }, "other");
        ASSERT_TRUE(properties) << properties.error().message;
        EXPECT_EQ(blocking_pool().run([] { return 42; }), 42);
        auto small = invoke_blocking(app, "files_thumbnail", OrderedJson { { "path", t / "small.png" }, { "maxSize", 64 } },
            "other");
        ASSERT_TRUE(small) << small.error().message;
        // Ordering, not time: with a thread held per waiting request, at least the 988 requests
        // beyond the pool's 512 threads had answered before the listing started.
        EXPECT_LT(answers.count("flood"), 500u) << "the commands answered behind the flood";
        page_gone("flood");
        ASSERT_TRUE(answers.wait("flood", row.files.size()));
    }
}

// Cheap jobs pass costly ones queued before them: a small picture's thumbnail answers while the
// flood ahead of it is still unanswered, whether the flood is of crafted documents (the costly
// lane never takes the cheap lane's readers), of small crafted pictures (a cheap job that turns
// out costly moves to the costly lane) or of ordinary photos (the newest cheap job goes first).
TEST(FileReaderQueue, CheapJobsPassQueuedCostlyOnes)
{
    TempDir t;
    qvtest::write_text(t / "small.png", readable_png());
    qvtest::write_text(t / "photo.png", qvtest::large_grey_png(1500));
    ReaderLimits limits;
    limits.cpu = std::chrono::milliseconds(4000);
    struct Row {
        const char* flood;
        std::vector<std::string> files;
    } rows[] = {
        { "crafted PDFs", copies(t, "forms", "pdf", qvtest::nested_forms_pdf(5, 40), 12) },
        { "small crafted GIFs", copies(t, "tall", "gif", qvtest::large_frame_gif(1, 46000, 46000, 46000), 12) },
        { "ordinary photos", std::vector<std::string>(300, t / "photo.png") },
    };
    for (auto& row : rows) {
        SCOPED_TRACE(row.flood);
        FileReaders readers(QV_EXECUTABLE, limits, 2, 4);
        Answers answers;
        for (const auto& f : row.files)
            read_thumbnail_async(f, 256, readers, "flood", answers.slot("flood"));
        read_thumbnail_async(t / "small.png", 64, readers, "other", answers.slot("small"));
        ASSERT_TRUE(answers.wait("small", 1));
        EXPECT_TRUE(answers.by_tag["small"][0]) << answers.by_tag["small"][0].error().message;
        EXPECT_LT(answers.count("flood"), row.files.size() / 2) << "the small thumbnail waited for the flood";
        readers.give_up_window("flood");
        ASSERT_TRUE(answers.wait("flood", row.files.size()));
    }
}

// A page that goes away takes its queued jobs with it at once, without a reader started for any;
// another page's job stays queued and is read once a reader is free.
TEST(FileReaderQueue, APageGoingAwayDropsItsQueuedJobs)
{
    TempDir t;
    qvtest::write_text(t / "a.png", readable_png());
    ReaderLimits limits;
    limits.wall = std::chrono::milliseconds(600000);
    FileReaders readers(QV_EXECUTABLE, limits, 1, 1);
    ReadCancel cancel { false };
    std::future<Result<std::string>> stuck;
    stop_the_only_reader(readers, t / "a.png", cancel, stuck);
    Answers answers;
    for (int i = 0; i < 50; ++i)
        read_thumbnail_async(t / "a.png", 64, readers, "gone", answers.slot("gone"));
    read_thumbnail_async(t / "a.png", 64, readers, "stays", answers.slot("stays"));
    ASSERT_EQ(readers.queued(), 51u);
    const auto started = readers.jobs_started();

    page_gone("gone");
    // Answered within the call: nothing of them was left to a reader.
    ASSERT_EQ(answers.count("gone"), 50u);
    for (auto& r : answers.by_tag["gone"]) {
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().message.find("the read was given up"), std::string::npos) << r.error().message;
    }
    EXPECT_EQ(readers.queued(), 1u);
    EXPECT_EQ(answers.count("stays"), 0u);

    cancel = true;
    EXPECT_FALSE(stuck.get());
    ASSERT_TRUE(answers.wait("stays", 1));
    EXPECT_TRUE(answers.by_tag["stays"][0]);
    EXPECT_EQ(readers.jobs_started(), started + 1) << "only the job of the page that stayed was read";
}

// A newer search of the same tile gives the older one up: its walk ends and its queued document
// read goes; searches under another key or of another window go on.
TEST(FileReaderQueue, ANewerSearchReplacesTheOlderOne)
{
    TempDir t;
    qvtest::write_text(t / "a.png", readable_png());
    std::filesystem::create_directory(t / "docs");
    qvtest::write_text(t / "docs/report.pdf", qvtest::small_pdf("the ledger"));
    ReaderLimits limits;
    limits.wall = std::chrono::milliseconds(600000);
    FileReaders readers(QV_EXECUTABLE, limits, 1, 1);
    ReadCancel cancel { false };
    std::future<Result<std::string>> stuck;
    stop_the_only_reader(readers, t / "a.png", cancel, stuck);

    auto older = std::make_unique<PageSearch>("main", "tile-1");
    PageSearch other_key("main", "tile-2"), other_window("float", "tile-1");
    auto walk = std::async(std::launch::async, [&] {
        return search_walk(t / "docs", "ledger", 100, &readers, older->cancel());
    });
    while (readers.queued() == 0)
        std::this_thread::yield();

    PageSearch newer("main", "tile-1");
    auto found = walk.get();
    ASSERT_TRUE(found) << found.error().message;
    EXPECT_TRUE(found->empty());
    EXPECT_EQ(readers.queued(), 0u) << "the older search's read left the queue";
    EXPECT_TRUE(older->cancel()->load());
    EXPECT_FALSE(newer.cancel()->load());
    EXPECT_FALSE(other_key.cancel()->load());
    EXPECT_FALSE(other_window.cancel()->load());
    older.reset();
    EXPECT_FALSE(newer.cancel()->load()) << "the older one ending leaves the newer one's place";

    cancel = true;
    EXPECT_FALSE(stuck.get());
    auto again = search_walk(t / "docs", "ledger", 100, &readers, newer.cancel());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->size(), 1u);
}

// All readers share one memory budget: a reader is held to it even when its own limit is larger,
// and a costly job does not start while the readers at work leave it too little room.
TEST(FileReaderQueue, ReadersShareOneMemoryBudget)
{
    TempDir t;
    qvtest::write_text(t / "small.png", readable_png());
    qvtest::write_text(t / "large.png", qvtest::large_grey_png(12000));
    auto pdfs = copies(t, "forms", "pdf", qvtest::nested_forms_pdf(5, 40), 2);
    std::uint64_t resting = 0;
    {
        FileReaders one(QV_EXECUTABLE, {}, 1, 1);
        ASSERT_TRUE(one.thumbnail_jpeg(t / "small.png", 64));
        resting = resident_bytes_of(one.waiting()[0]);
    }
    const auto minutes = std::chrono::milliseconds(600000);
    {
        SCOPED_TRACE("a reader within its own limit but past the budget");
        ReaderLimits limits { minutes, minutes, 8ull << 30, resting + (64u << 20) };
        FileReaders readers(QV_EXECUTABLE, limits, 1, 4);
        auto thumb = readers.thumbnail_jpeg(t / "large.png", 256);
        ASSERT_FALSE(thumb);
        EXPECT_NE(thumb.error().message.find("memory limit of " + std::to_string(limits.budget >> 20) + " MiB"),
            std::string::npos)
            << thumb.error().message;
    }
    {
        SCOPED_TRACE("a costly job waits for room");
        ReaderLimits limits { minutes, std::chrono::milliseconds(1500), 8ull << 30, resting + (64u << 20) };
        FileReaders readers(QV_EXECUTABLE, limits, 1, 4);
        Answers answers;
        for (const auto& f : pdfs)
            read_thumbnail_async(f, 64, readers, "main", answers.slot("pdf"));
        std::size_t most_at_once = 0;
        while (answers.count("pdf") < pdfs.size()) {
            most_at_once = std::max(most_at_once, readers.running().size());
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_EQ(most_at_once, 1u);
    }
}

// A document or picture whose name is not UTF-8, anywhere under the folder searched, is read like
// any other (the reader is told the kind of file, never its name), and no one file ends a search.
TEST(FileReaderQueue, NamesThatAreNotUtf8NeverEndASearch)
{
    TempDir t;
    std::filesystem::create_directory(t / "deep");
    struct Row {
        std::string name;
        std::string content;
    } rows[] = {
        { "\xff\xfe.pdf", qvtest::small_pdf("the ledger") },
        { "deep/caf\xe9.docx", small_docx("the ledger") },
        { "deep/r\xc3.pdf", qvtest::small_pdf("nothing") },
        { "plain.docx", small_docx("the ledger") },
    };
    for (auto& row : rows)
        qvtest::write_text(t / row.name, row.content);
    qvtest::write_text(t / "\xff.png", readable_png());
    App app;
    register_files_commands(app.commands);
    auto found = invoke_blocking(
        app, "files_search", OrderedJson { { "dir", t.path() }, { "query", "ledger" }, { "maxResults", 100 } });
    ASSERT_TRUE(found) << found.error().message;
    EXPECT_EQ(found->size(), 3u) << found->dump();

    FileReaders readers(QV_EXECUTABLE, {}, 1, 2);
    auto thumb = read_thumbnail(t / "\xff.png", 64, readers);
    EXPECT_TRUE(thumb) << thumb.error().message;
    auto contains = readers.document_contains(AT_FDCWD, t / "\xff\xfe.pdf", "the file", false, "ledger");
    ASSERT_TRUE(contains) << contains.error().message;
    EXPECT_TRUE(*contains);
}

// A name that is a folder at one moment and a picture the next is opened once and judged by what
// was opened: this process never reads a picture's content, whichever it got.
TEST(FileReaderQueue, AFolderSwappedForAPictureIsNeverReadHere)
{
    TempDir t;
    std::filesystem::create_directory(t / "x.png");
    qvtest::write_text(t / "pic", qvtest::large_grey_png(3000));
    FileReaders readers(QV_EXECUTABLE, {}, 2, 4);
    std::atomic<bool> stop { false };
    std::thread swapper([&] {
        while (!stop)
            ::renameat2(AT_FDCWD, (t / "x.png").c_str(), AT_FDCWD, (t / "pic").c_str(), RENAME_EXCHANGE);
    });
    const auto reads_before = thumbnail_content_reads();
    int pictures = 0, folders = 0;
    for (int i = 0; i < 200; ++i) {
        auto thumb = read_thumbnail(t / "x.png", 64, readers);
        if (thumb)
            ++pictures;
        else if (thumb.error().message.find("not a regular file") != std::string::npos)
            ++folders;
        else
            ADD_FAILURE() << thumb.error().message;
    }
    stop = true;
    swapper.join();
    EXPECT_EQ(thumbnail_content_reads(), reads_before) << "a picture was decoded in the application";
    EXPECT_EQ(pictures + folders, 200);
}

// A failed read is remembered for the file's identity: the next visit answers the same at no cost
// (no reader job), under another name of the same file too, until the file changes.
TEST(FileReaderQueue, AFailedReadIsRememberedForTheFile)
{
    TempDir t;
    qvtest::write_text(t / "forms.pdf", qvtest::nested_forms_pdf(5, 40));
    qvtest::write_text(t / "broken.png", "not a picture at all");
    std::filesystem::create_directory(t / "docs");
    qvtest::write_text(t / "docs/forms.pdf", qvtest::nested_forms_pdf(5, 40));
    ReaderLimits limits;
    limits.cpu = std::chrono::milliseconds(1000);
    FileReaders readers(QV_EXECUTABLE, limits, 1, 2);
    struct Row {
        const char* what;
        std::string file;
        std::function<std::string(const std::string&)> read; // the error, or "" when it answered
    } rows[] = {
        { "a crafted PDF's thumbnail (CPU time)", t / "forms.pdf",
            [&](const std::string& f) {
                auto r = read_thumbnail(f, 64, readers);
                return r ? std::string() : r.error().message;
            } },
        { "a picture that does not decode", t / "broken.png",
            [&](const std::string& f) {
                auto r = read_thumbnail(f, 64, readers);
                return r ? std::string() : r.error().message;
            } },
        { "a crafted PDF searched", t / "docs/forms.pdf",
            [&](const std::string& f) {
                auto r = readers.document_contains(AT_FDCWD, f, f, false, "word");
                return r ? std::string() : r.error().message;
            } },
    };
    for (auto& row : rows) {
        SCOPED_TRACE(row.what);
        auto before = readers.jobs_started();
        auto first = row.read(row.file);
        ASSERT_FALSE(first.empty());
        EXPECT_EQ(readers.jobs_started(), before + 1);
        EXPECT_EQ(row.read(row.file), first);
        const std::string same = row.file.substr(0, row.file.rfind('/') + 1) + "same-" + row.file.substr(row.file.rfind('/') + 1);
        ASSERT_EQ(::link(row.file.c_str(), same.c_str()), 0);
        auto other_name = row.read(same);
        EXPECT_NE(other_name.find(same), std::string::npos) << other_name;
        EXPECT_EQ(readers.jobs_started(), before + 1) << "the second visits cost no reader";
        ::unlink(same.c_str());
        // Changed since: read again.
        timespec times[2] = { { 0, UTIME_OMIT }, { 1000, 0 } };
        ASSERT_EQ(::utimensat(AT_FDCWD, row.file.c_str(), times, 0), 0);
        EXPECT_FALSE(row.read(row.file).empty());
        EXPECT_EQ(readers.jobs_started(), before + 2);
    }
}
