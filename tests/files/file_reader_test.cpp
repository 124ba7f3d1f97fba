// The content of a person's files is read by readers in child processes of the real program: a
// crafted file costs at most a reader's limits, the reader is killed at the first one it passes,
// and the command answers as for a file it cannot read, while ordinary reads go on.
#include "crafted_files.hpp"
#include "files/file_reader.hpp"
#include "files/listing.hpp"
#include "files/search.hpp"
#include "files/thumbnail.hpp"
#include "fixtures.hpp"
#include "shell/app.hpp"
#include "shell/dispatcher.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <future>
#include <set>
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
    ReaderLimits cpu_only { 600 * second, tight.cpu, 8ull << 30 };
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
    limits.wall = std::chrono::milliseconds(500);
    FileReaders readers(QV_EXECUTABLE, limits, 1, 2);
    ASSERT_TRUE(readers.thumbnail_jpeg(t / "a.png", 64));
    auto idle = readers.waiting();
    ASSERT_EQ(idle.size(), 1u);
    ASSERT_EQ(::kill(idle[0], SIGSTOP), 0);
    auto thumb = readers.thumbnail_jpeg(t / "a.png", 64);
    ASSERT_FALSE(thumb);
    EXPECT_NE(thumb.error().message.find("passed its deadline of 500 ms"), std::string::npos) << thumb.error().message;
    EXPECT_NE(::kill(idle[0], 0), 0) << "the stuck reader is gone";
    EXPECT_TRUE(readers.thumbnail_jpeg(t / "a.png", 64)) << "a new reader takes its place";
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
