#include "core/encode.hpp"
#include "core/fs.hpp"
#include "core/json.hpp"
#include "core/pool.hpp"
#include "core/utf8.hpp"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <fcntl.h>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <sys/stat.h>
#include <sys/wait.h>
#include <tuple>
#include <unistd.h>

using namespace qv;

TEST(StrictJson, AcceptsAndRefuses)
{
    struct Case {
        const char* text;
        bool ok;
        const char* error_part;
    };
    const Case cases[] = {
        { R"({"a":1,"b":[1,2,{"c":null}]})", true, "" },
        { " \t\r\n{\"a\":1}\n ", true, "" },
        { R"({"a":1,"a":2})", false, "duplicate key `a`" },
        { R"({"x":{"a":1,"a":2}})", false, "duplicate key `a`" },
        { R"([{"k":1},{"k":2}])", true, "" }, // same key in sibling objects is fine
        { "\xEF\xBB\xBF{}", false, "byte-order mark" },
        { R"({"a":1} x)", false, "" },
        { R"({"a":1,})", false, "" },
        { "", false, "" },
        { "{\"a\":\"\xff\"}", false, "" },
    };
    for (const auto& c : cases) {
        auto r = parse_json_strict(c.text);
        EXPECT_EQ(r.has_value(), c.ok) << c.text;
        if (!c.ok && !r.has_value()) {
            EXPECT_NE(r.error().message.find(c.error_part), std::string::npos) << r.error().message;
        }
    }
}

// A hostile text nested 100,000 levels deep would overflow the stack when the value is later
// copied or serialised; a NUL byte would end the text early and let what came before pass.
TEST(StrictJson, DeepNestingAndNulAreRefusedByEveryReader)
{
    constexpr std::size_t kMaxJsonDepth = 512;
    auto nest = [](std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); };
    std::string deep = nest(100000);
    std::string deep_objects;
    for (int i = 0; i < 100000; ++i)
        deep_objects += R"({"a":)";
    deep_objects += "1" + std::string(100000, '}');
    for (const std::string& text : { deep, deep_objects, R"({"op":"hook","sid":"x","payload":)" + deep + "}" }) {
        auto r = parse_json_strict(text);
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().message.find("nested deeper than 512"), std::string::npos) << r.error().message;
        EXPECT_FALSE(parse_json_strict_ordered(text));
        EXPECT_FALSE(parse_json_lenient(text));
    }
    auto limit = parse_json_strict(nest(kMaxJsonDepth));
    ASSERT_TRUE(limit) << limit.error().message;
    EXPECT_EQ(dump_json(*limit).size(), 2 * kMaxJsonDepth);
    EXPECT_TRUE(parse_json_lenient(nest(kMaxJsonDepth)));
    EXPECT_FALSE(parse_json_strict(nest(kMaxJsonDepth + 1)));
    EXPECT_FALSE(parse_json_lenient(nest(kMaxJsonDepth + 1)));

    for (std::string text : { std::string("1\0\xff", 3), std::string("{\"a\":1}\0{}", 10), std::string("\0", 1) }) {
        auto r = parse_json_strict(text);
        ASSERT_FALSE(r) << text.size();
        EXPECT_NE(r.error().message.find("NUL byte"), std::string::npos) << r.error().message;
        EXPECT_FALSE(parse_json_lenient(text));
    }
    EXPECT_EQ(*parse_json_lenient("[1,{\"b\":null}]"), Json::parse("[1,{\"b\":null}]"));
}

TEST(StrictJson, OrderedKeepsMemberOrder)
{
    auto r = parse_json_strict_ordered(R"({"z":1,"a":2})");
    ASSERT_TRUE(r);
    EXPECT_EQ(dump_json(*r), R"({"z":1,"a":2})");
}

TEST(Encode, PathSegment)
{
    EXPECT_EQ(encode_path_segment("release_2.0-b"), "release_2.0-b");
    EXPECT_EQ(encode_path_segment("a b/c~\xC3\xA9"), "a%20b%2Fc%7E%C3%A9");
    EXPECT_EQ(encode_path_segment(".."), "..");
    EXPECT_EQ(encode_path_segment(""), "");
    EXPECT_EQ(form_encode("a b*~"), "a+b*%7E");
    EXPECT_EQ(percent_encode(std::string("a b~*\0", 6), "~", true), "a+b~%2A%00");
    EXPECT_EQ(percent_encode("a b", ""), "a%20b");
}

TEST(Encode, PercentAndFormDecoding)
{
    EXPECT_EQ(percent_decode("/a%20b%2Fc+d"), "/a b/c+d");
    EXPECT_EQ(percent_decode("/bad%zzescape%4"), "/bad%zzescape%4");
    EXPECT_EQ(percent_decode("%41%"), "A%");
    EXPECT_EQ(form_decode("a+b%2B%c3%A9%FF"), "a b+\xC3\xA9\xFF"); // bytes as they are, not repaired
    using Fields = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(form_fields("v=a&&v=b+c&flag&k%3D=%3D&=x"),
        (Fields { { "v", "a" }, { "v", "b c" }, { "flag", "" }, { "k=", "=" }, { "", "x" } }));
    EXPECT_EQ(form_fields(""), Fields {});
}

TEST(Encode, Base64RoundTripAndErrors)
{
    for (const std::string& s :
        std::vector<std::string> { "", "f", "fo", "foo", "foob", "fooba", "foobar", std::string("\0\xff\x10", 3) }) {
        auto d = base64_decode(base64_encode(s));
        ASSERT_TRUE(d);
        EXPECT_EQ(*d, s);
    }
    EXPECT_EQ(base64_encode("foobar"), "Zm9vYmFy");
    EXPECT_FALSE(base64_decode("Zm9v!"));
    EXPECT_FALSE(base64_decode("Zg==Zg"));
}

TEST(Encode, HexShaRandom)
{
    EXPECT_EQ(hex_lower(std::string("\x00\xab\xff", 3)), "00abff");
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    auto a = secure_random_hex(12), b = secure_random_hex(12);
    EXPECT_EQ(a.size(), 24u);
    EXPECT_NE(a, b);
    EXPECT_TRUE(constant_time_equal("abc", "abc"));
    EXPECT_FALSE(constant_time_equal("abc", "abd"));
    EXPECT_FALSE(constant_time_equal("abc", "ab"));
}

TEST(Files, AtomicWriteReplacesAndKeepsNoTemporaries)
{
    fs::path dir = fs::temp_directory_path() / ("qv-core-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    auto p = dir / "x.json";
    ASSERT_TRUE(write_file_atomic(p, "one", 0600));
    ASSERT_TRUE(write_file_atomic(p, "two", 0644, /*keep_mode=*/true));
    EXPECT_EQ(*read_file(p), "two");
    struct stat st;
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator {}), 1);
    auto missing = write_file_atomic(dir / "no" / "such" / "f", "x");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().message.find("(os error 2)"), std::string::npos);
    bool trunc = false;
    EXPECT_EQ(*read_file_prefix(p, 2, &trunc), "tw");
    EXPECT_TRUE(trunc);
    fs::remove_all(dir);
}

namespace {

// A child process that lives until the returned pipe's write end is closed.
struct Child {
    pid_t pid = -1;
    int hold = -1;
};

Child live_child()
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return {};
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[1]);
        char c;
        (void)::read(fds[0], &c, 1);
        ::_exit(0);
    }
    ::close(fds[0]);
    return { pid, fds[1] };
}

void end_child(const Child& c)
{
    ::close(c.hold);
    ::waitpid(c.pid, nullptr, 0);
}

// The pid of a process that has come and gone.
pid_t gone_pid()
{
    pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
}

void age(const fs::path& p, std::chrono::seconds by)
{
    struct timespec times[2];
    ::clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= by.count();
    times[1] = times[0];
    ::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

} // namespace

// Leftovers of atomic writes: removed only when their writer is surely gone.
TEST(Files, AtomicWriteLeftoversOfGoneWritersAreRemoved)
{
    fs::path dir = fs::temp_directory_path() / ("qv-leftovers-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const Child living = live_child();
    ASSERT_GT(living.pid, 0);
    const pid_t gone = gone_pid();
    const std::string self = std::to_string(::getpid());
    struct Case {
        std::string name;
        std::chrono::seconds aged; // how long ago it was last written
        bool removed;
    };
    const Case cases[] = {
        { "config.json.tmp-" + std::to_string(gone) + "-123", std::chrono::hours(1), true },
        // Just written: its pid may be a writer's in another pid namespace sharing the folder.
        { "installs.json.tmp-" + std::to_string(gone) + "-124", std::chrono::seconds(0), false },
        // A living writer, started before it wrote.
        { "pty-host-v2.json.tmp-" + std::to_string(living.pid) + "-125", std::chrono::seconds(0), false },
        // That pid now belongs to a process that started after the file was written.
        { "client-id.tmp-" + std::to_string(living.pid) + "-126", std::chrono::hours(1), true },
        { "config.json.tmp-" + self + "-127", std::chrono::hours(1), false }, // this process's own
        // Not the temporary files of atomic writes.
        { "config.json", std::chrono::hours(1), false },
        { ".tmp-" + std::to_string(gone) + "-1", std::chrono::hours(1), false },
        { "a.tmp-" + std::to_string(gone) + "-", std::chrono::hours(1), false },
        { "a.tmp-x" + std::to_string(gone) + "-1", std::chrono::hours(1), false },
        { "a.tmp-" + std::to_string(gone) + "-1b", std::chrono::hours(1), false },
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(write_file_atomic(dir / c.name, "x"));
        age(dir / c.name, c.aged);
    }
    // Named like one, but a link (its target is not touched) and a folder.
    const std::string link_name = "linked.tmp-" + std::to_string(gone) + "-9";
    fs::create_symlink(dir / "config.json", dir / link_name);
    age(dir / link_name, std::chrono::hours(1));
    fs::create_directory(dir / ("folder.tmp-" + std::to_string(gone) + "-9"));

    EXPECT_EQ(remove_atomic_leftovers(dir), 2u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fs::exists(fs::symlink_status(dir / c.name)), !c.removed);
    }
    EXPECT_TRUE(fs::is_symlink(dir / link_name));
    EXPECT_TRUE(fs::is_directory(dir / ("folder.tmp-" + std::to_string(gone) + "-9")));
    end_child(living);
    fs::remove_all(dir);
}

// Two writers into one folder while a third process sweeps it without any age allowance: no
// write ever loses its temporary file to the sweep.
TEST(Files, SweepingNeverTakesALiveWritersFile)
{
    fs::path dir = fs::temp_directory_path() / ("qv-sweep-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    auto writer = [&](const char* name) {
        pid_t pid = ::fork();
        if (pid == 0) {
            for (int i = 0; i < 300; ++i) {
                if (!write_file_atomic(dir / name, std::string(4096, 'w')))
                    ::_exit(1);
            }
            ::_exit(0);
        }
        return pid;
    };
    const pid_t a = writer("config.json");
    const pid_t b = writer("pty-host-v2.json");
    pid_t sweeper = ::fork();
    if (sweeper == 0) {
        for (int i = 0; i < 2000; ++i)
            (void)remove_atomic_leftovers(dir, std::chrono::seconds(0));
        ::_exit(0);
    }
    for (pid_t pid : { a, b, sweeper }) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "pid " << pid;
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator {}), 2);
    fs::remove_all(dir);
}

TEST(Files, Utf8Repair)
{
    EXPECT_TRUE(is_valid_utf8("h\xC3\xA9llo"));
    EXPECT_FALSE(is_valid_utf8("\xC3"));
    EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80")); // surrogate
    EXPECT_EQ(to_valid_utf8("a\xFF"
                            "b"),
        "a\xEF\xBF\xBD"
        "b");
    // One U+FFFD per invalid sequence: a cut character is one, a byte that starts none is one.
    const std::pair<std::string, std::string> cases[] = {
        { "ab\xE2\x82", "ab\xEF\xBF\xBD" },
        { "\xF0\x9F\x98z", "\xEF\xBF\xBDz" },
        { "\xE2\x28\xA1", "\xEF\xBF\xBD(\xEF\xBF\xBD" },
        { "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD" }, // a surrogate starts no character
        { "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD" }, // nor does an overlong form
        { "\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD" },
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(to_valid_utf8(in), out);
}

TEST(Files, Utf8OneRuleForEveryReader)
{
    // The lead-byte rule: kind and length of the step at the start of each text.
    const std::tuple<std::string, Utf8Step::Kind, std::size_t> steps[] = {
        { "a", Utf8Step::Char, 1 },
        { "\xC3\xA9", Utf8Step::Char, 2 },
        { "\xC2\x80", Utf8Step::Char, 2 },
        { "\xC1\xBF", Utf8Step::Invalid, 1 }, // overlong
        { "\xE0\xA0\x80", Utf8Step::Char, 3 },
        { "\xE0\x9F\x80", Utf8Step::Invalid, 1 }, // overlong
        { "\xED\x9F\xBF", Utf8Step::Char, 3 },
        { "\xED\xA0\x80", Utf8Step::Invalid, 1 }, // surrogate
        { "\xEF\xBF\xBD", Utf8Step::Char, 3 },
        { "\xE2\x82", Utf8Step::Incomplete, 2 },
        { "\xE2\x82x", Utf8Step::Invalid, 2 },
        { "\xF0\x90\x80\x80", Utf8Step::Char, 4 },
        { "\xF0\x8F\xBF\xBF", Utf8Step::Invalid, 1 }, // overlong
        { "\xF4\x8F\xBF\xBF", Utf8Step::Char, 4 },
        { "\xF4\x90\x80\x80", Utf8Step::Invalid, 1 }, // past U+10FFFF
        { "\xF5\x80\x80\x80", Utf8Step::Invalid, 1 },
        { "\x80", Utf8Step::Invalid, 1 },
        { "\xF0\x9F\x98", Utf8Step::Incomplete, 3 },
    };
    for (const auto& [text, kind, length] : steps) {
        auto step = utf8_step(text, 0);
        EXPECT_EQ(step.kind, kind) << text;
        EXPECT_EQ(step.length, length) << text;
        auto one = decode_utf8_char(text, 0);
        EXPECT_EQ(one.valid, kind == Utf8Step::Char) << text;
        EXPECT_EQ(one.length, kind == Utf8Step::Char ? length : 1) << text;
    }
    EXPECT_EQ(decode_utf8_char("\xF0\x9F\x98\x80", 0).code_point, U'\U0001F600');
    EXPECT_EQ(decode_utf8_char("\xE2\x82\xAC", 0).code_point, U'\u20AC');
    EXPECT_EQ(decode_utf8_char("\xC3\xA9", 0).code_point, U'\u00E9');
    // Validation and JSON escaping look at eight bytes at a time: a byte that matters is found at
    // every place in and across those words.
    for (std::size_t at = 0; at < 19; ++at) {
        std::string t(19, 'x');
        t[at] = '\xFF';
        EXPECT_FALSE(is_valid_utf8(t)) << at;
        EXPECT_EQ(ascii_run_end(t, 0), at);
        t.replace(at, 1, "\xC3\xA9");
        EXPECT_TRUE(is_valid_utf8(t)) << at;
        for (char c : { '"', '\\', '\x1f', '\0', '\x7f' }) {
            std::string e(19, 'y');
            e[at] = c;
            std::string out;
            append_json_escaped(out, e);
            auto dumped = dump_json(Json(e));
            EXPECT_EQ(out, dumped.substr(1, dumped.size() - 2)) << at << " " << int(c);
        }
    }
}

TEST(Pool, RunsEverythingAndPropagatesResults)
{
    ThreadPool pool("t", 4);
    std::atomic<int> n { 0 };
    for (int i = 0; i < 100; ++i)
        pool.post([&] { ++n; });
    EXPECT_EQ(pool.run([] { return 42; }), 42);
    EXPECT_THROW(pool.run([]() -> int { throw std::runtime_error("x"); }), std::runtime_error);
    pool.shutdown();
    EXPECT_EQ(n.load(), 100);
}

// Jobs waiting on the network hand their slot over: with every slot taken by such waits, a job
// posted afterwards still runs at once; past max_waiting, a wait keeps its slot like any job.
TEST(Pool, JobsWaitingElsewhereLeaveTheirSlotsToOthers)
{
    struct Case {
        const char* what;
        std::size_t max_waiting;
        bool later_job_runs_during_the_waits;
    };
    const Case cases[] = {
        { "waits hand their slots over", ThreadPool::kMaxWaiting, true },
        { "past max_waiting a wait keeps its slot", 0, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ThreadPool pool("t", 2, c.max_waiting);
        std::mutex m;
        std::condition_variable cv;
        bool release = false;
        int waiting = 0;
        for (int i = 0; i < 2; ++i) {
            pool.post([&] {
                ThreadPool::WaitElsewhere wait;
                std::unique_lock lock(m);
                ++waiting;
                cv.notify_all();
                cv.wait(lock, [&] { return release; });
            });
        }
        {
            std::unique_lock lock(m);
            ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return waiting == 2; }));
        }
        std::promise<void> ran;
        auto later = ran.get_future();
        pool.post([&] { ran.set_value(); });
        // Without a free slot the later job cannot run before the waits end: a short look
        // tells the cases apart (it never makes the first case fail, which has no wait at all
        // beyond the job's own start).
        const bool ran_during = later.wait_for(c.later_job_runs_during_the_waits ? std::chrono::seconds(30)
                                                                                 : std::chrono::milliseconds(300))
            == std::future_status::ready;
        EXPECT_EQ(ran_during, c.later_job_runs_during_the_waits);
        {
            std::lock_guard lock(m);
            release = true;
        }
        cv.notify_all();
        later.wait();
        pool.shutdown();
        EXPECT_EQ(pool.threads(), 0u);
    }
    // On a thread of no pool it does nothing (and costs nothing).
    ThreadPool::WaitElsewhere outside;
}

// Started without a throw-away home (run directly, not through ctest), a test program starts
// itself again through scripts/isolated.sh before any test runs.
TEST(Isolation, TestsNeverSeeThePersonsHome)
{
    const char* report = std::getenv("QV_ISOLATION_REPORT");
    if (report) {
        // The inner run: say which home it was given.
        FILE* f = std::fopen(report, "w");
        ASSERT_NE(f, nullptr);
        std::fputs(std::getenv("HOME"), f);
        std::fclose(f);
        return;
    }
    const std::string root = std::getenv("QV_TEST_ROOT");
    ASSERT_EQ(std::string(std::getenv("HOME")).rfind(root + "/", 0), 0u);
    const std::string out = root + "/isolation-report";
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::unsetenv("QV_TEST_ROOT");
        ::setenv("HOME", "/home/somebody", 1);
        ::setenv("QV_ISOLATION_REPORT", out.c_str(), 1);
        ::execl("/proc/self/exe", "test_core", "--gtest_filter=Isolation.TestsNeverSeeThePersonsHome", nullptr);
        ::_exit(127);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    auto home = read_file(out);
    ASSERT_TRUE(home);
    EXPECT_NE(*home, "/home/somebody");
    EXPECT_EQ(home->rfind("/tmp/qv-test.", 0), 0u) << *home;
}
