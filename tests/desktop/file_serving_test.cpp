// Local files served to the app's own pages: which requests are refused, content types, byte
// ranges, and the stream that hands a range to the web view.
#include "core/encode.hpp"
#include "core/page_path.hpp"
#include "desktop/file_serving.hpp"
#include "desktop/file_stream.hpp"
#include "desktop_support.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace qv;
using namespace qv::desktop;

namespace {

const std::string kSecret(64, 'a');

std::string address(const std::string& path, const std::string& token = kSecret)
{
    return "token=" + token + "&path=" + percent_encode(path, "-._~/");
}

void write(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

std::string body_of(ServedFile& f)
{
    std::string out(f.length, '\0');
    EXPECT_EQ(
        ::pread(f.fd.get(), out.data(), out.size(), static_cast<off_t>(f.offset)), static_cast<ssize_t>(f.length));
    return out;
}

std::string header(const ServedFile& f, const std::string& name)
{
    for (const auto& [n, v] : f.headers)
        if (n == name)
            return v;
    return {};
}

} // namespace

TEST(FileServing, Ranges)
{
    using K = RangeRequest::Kind;
    struct Case {
        const char* header;
        std::uint64_t size;
        K kind;
        std::uint64_t first;
        std::uint64_t length;
    } cases[] = {
        { "", 100, K::Whole, 0, 0 },
        { "bytes=0-", 100, K::Part, 0, 100 },
        { "bytes=10-19", 100, K::Part, 10, 10 },
        { " Bytes=10-19 ", 100, K::Part, 10, 10 },
        { "bytes=90-500", 100, K::Part, 90, 10 },
        { "bytes=99-99", 100, K::Part, 99, 1 },
        { "bytes=-30", 100, K::Part, 70, 30 },
        { "bytes=-500", 100, K::Part, 0, 100 },
        { "bytes=100-", 100, K::Unsatisfiable, 0, 0 },
        { "bytes=-0", 100, K::Unsatisfiable, 0, 0 },
        { "bytes=0-", 0, K::Unsatisfiable, 0, 0 },
        // Not honoured: the whole file answers them.
        { "bytes=20-10", 100, K::Whole, 0, 0 },
        { "bytes=0-1,5-6", 100, K::Whole, 0, 0 },
        { "items=0-1", 100, K::Whole, 0, 0 },
        { "bytes=a-b", 100, K::Whole, 0, 0 },
        { "bytes=+1-2", 100, K::Whole, 0, 0 },
        { "bytes=5", 100, K::Whole, 0, 0 },
        { "bytes=99999999999999999999999-", 100, K::Whole, 0, 0 },
    };
    for (const auto& c : cases) {
        auto r = parse_range(c.header, c.size);
        EXPECT_EQ(r.kind, c.kind) << c.header;
        if (c.kind == K::Part) {
            EXPECT_EQ(r.first, c.first) << c.header;
            EXPECT_EQ(r.length, c.length) << c.header;
        }
    }
}

TEST(FileServing, ContentTypes)
{
    struct Case {
        const char* path;
        const char* type;
    } cases[] = {
        { "/a/report.pdf", "application/pdf" },
        { "/a/CLIP.MP4", "video/mp4" },
        { "/a/clip.webm", "video/webm" },
        { "/a/clip.mov", "video/quicktime" },
        { "/a/song.mp3", "audio/mpeg" },
        { "/a/song.flac", "audio/flac" },
        { "/a/song.wav", "audio/wav" },
        { "/a/pic.png", "image/png" },
        { "/a/pic.JPEG", "image/jpeg" },
        { "/a/pic.svg", "image/svg+xml" },
        // Everything else is an opaque download, never a page or a script.
        { "/a/page.html", "application/octet-stream" },
        { "/a/notes.txt", "application/octet-stream" },
        { "/a/script.js", "application/octet-stream" },
        { "/a/.png", "application/octet-stream" },
        { "/a.png/noext", "application/octet-stream" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(served_content_type(c.path), c.type) << c.path;
}

TEST(FileServing, RefusesAnythingButAnAbsolutePathToARegularFile)
{
    std::string dir = test::temp_dir();
    write(dir + "/ok.png", "png");
    ASSERT_EQ(::mkfifo((dir + "/pipe.mp4").c_str(), 0600), 0);
    ASSERT_EQ(::symlink((dir + "/sub").c_str(), (dir + "/link-to-dir").c_str()), 0);
    ASSERT_EQ(::mkdir((dir + "/sub").c_str(), 0700), 0);
    struct Case {
        std::string query;
        int status;
    } cases[] = {
        { address(dir + "/ok.png", "wrong"), 403 },
        { "path=" + percent_encode(dir + "/ok.png", "/"), 403 },
        { address(dir + "/ok.png", kSecret + "0"), 403 },
        { "token=" + kSecret, 400 },
        { address(dir + "/ok.png") + "&path=%2Fetc%2Fpasswd", 400 },
        { "token=" + kSecret + "&path=ok.png", 400 },
        { "token=" + kSecret + "&path=", 400 },
        { "token=" + kSecret + "&path=%2", 400 },
        { "token=" + kSecret + "&path=%zz", 400 },
        { "token=" + kSecret + "&path=%2Ftmp%00x", 400 },
        { address(dir + "/missing.png"), 404 },
        { address(dir + "/ok.png/inside"), 404 },
        { address(dir), 403 },
        { address(dir + "/link-to-dir"), 403 },
        { address("/dev/null"), 403 },
        // A pipe is refused at once, without blocking on it.
        { address(dir + "/pipe.mp4"), 403 },
    };
    for (const auto& c : cases) {
        auto f = serve_file(c.query, "", kSecret);
        EXPECT_EQ(f.status, c.status) << c.query << ": " << f.message;
        EXPECT_FALSE(f.fd) << c.query;
        EXPECT_EQ(f.content_type, "text/plain; charset=utf-8") << c.query;
    }
    // No secret configured: nothing is served.
    EXPECT_EQ(serve_file(address(dir + "/ok.png", ""), "", "").status, 403);

    if (::geteuid() != 0) {
        write(dir + "/locked.png", "x");
        ::chmod((dir + "/locked.png").c_str(), 0);
        EXPECT_EQ(serve_file(address(dir + "/locked.png"), "", kSecret).status, 403);
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}

TEST(FileServing, ServesWholeFilesAndRanges)
{
    std::string dir = test::temp_dir();
    std::string bytes;
    for (int i = 0; i < 1000; ++i)
        bytes += static_cast<char>('a' + i % 26);
    // A name that survives exactly one decoding: "%41" must stay "%41", '+' stays '+'.
    std::string name = dir + "/clip %41+ é.webm";
    write(name, bytes);

    auto whole = serve_file(address(name), "", kSecret);
    ASSERT_EQ(whole.status, 200) << whole.message;
    EXPECT_EQ(whole.content_type, "video/webm");
    EXPECT_EQ(whole.offset, 0u);
    EXPECT_EQ(whole.length, 1000u);
    EXPECT_EQ(body_of(whole), bytes);
    EXPECT_EQ(header(whole, "Accept-Ranges"), "bytes");
    EXPECT_EQ(header(whole, "X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(header(whole, "Content-Range"), "");

    auto part = serve_file(address(name), "bytes=100-199", kSecret);
    ASSERT_EQ(part.status, 206);
    EXPECT_EQ(header(part, "Content-Range"), "bytes 100-199/1000");
    EXPECT_EQ(body_of(part), bytes.substr(100, 100));

    auto tail = serve_file(address(name), "bytes=-10", kSecret);
    ASSERT_EQ(tail.status, 206);
    EXPECT_EQ(header(tail, "Content-Range"), "bytes 990-999/1000");
    EXPECT_EQ(body_of(tail), bytes.substr(990));

    auto past = serve_file(address(name), "bytes=1000-", kSecret);
    EXPECT_EQ(past.status, 416);
    EXPECT_FALSE(past.fd);
    EXPECT_EQ(header(past, "Content-Range"), "bytes */1000");

    // Links are followed to the file they name.
    ASSERT_EQ(::symlink(name.c_str(), (dir + "/link.webm").c_str()), 0);
    EXPECT_EQ(serve_file(address(dir + "/link.webm"), "", kSecret).status, 200);

    // Pictures in SVG are kept from running scripts if framed.
    write(dir + "/p.svg", "<svg/>");
    EXPECT_EQ(header(serve_file(address(dir + "/p.svg"), "", kSecret), "Content-Security-Policy"), "sandbox");
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}

// The pages address files by the paths the file commands gave them, in page form: a name that
// is not UTF-8, or one that holds what looks like its escape, is served as the very file.
TEST(FileServing, NamesThatAreNotUtf8AreServedByTheirPageForm)
{
    std::string dir = test::temp_dir();
    for (std::string name : { "caf\xE9 \xFF.png", "look \xF4\x8F\xBE\x80.png" }) {
        write(dir + "/" + name, name);
        auto f = serve_file(address(path_to_page(dir + "/" + name)), "", kSecret);
        ASSERT_EQ(f.status, 200) << f.message;
        EXPECT_EQ(f.content_type, "image/png");
        EXPECT_EQ(body_of(f), name);
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}

TEST(FileServing, RangeStreamEndsWithItsRange)
{
    std::string dir = test::temp_dir();
    std::string bytes(300000, 'x');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 7 % 251);
    write(dir + "/big.bin", bytes);
    for (auto [offset, length] :
        { std::pair<std::uint64_t, std::uint64_t> { 0, 300000 }, { 12345, 200000 }, { 299999, 1 }, { 5, 0 } }) {
        int fd = ::open((dir + "/big.bin").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        GInputStream* s = file_range_stream_new(UniqueFd(fd), offset, length);
        std::string got;
        char buf[8192];
        for (;;) {
            GError* err = nullptr;
            gssize n = g_input_stream_read(s, buf, sizeof buf, nullptr, &err);
            ASSERT_GE(n, 0) << (err ? err->message : "");
            if (n == 0)
                break;
            got.append(buf, static_cast<std::size_t>(n));
        }
        EXPECT_EQ(got, bytes.substr(offset, length)) << offset << "+" << length;
        EXPECT_TRUE(g_input_stream_close(s, nullptr, nullptr));
        g_object_unref(s);
    }

    // A file cut short under the reader fails the read instead of ending early.
    int fd = ::open((dir + "/big.bin").c_str(), O_RDONLY | O_CLOEXEC);
    GInputStream* s = file_range_stream_new(UniqueFd(fd), 0, 300000);
    ASSERT_EQ(::truncate((dir + "/big.bin").c_str(), 1000), 0);
    char buf[4096];
    gssize total = 0, n = 0;
    GError* err = nullptr;
    while ((n = g_input_stream_read(s, buf, sizeof buf, nullptr, &err)) > 0)
        total += n;
    EXPECT_EQ(n, -1);
    EXPECT_EQ(total, 1000);
    ASSERT_NE(err, nullptr);
    g_error_free(err);
    g_object_unref(s);
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}
