// Crafted archives extracted by the real program through its test bridge: each answers a clear
// refusal (or, for one large member, succeeds in bounded memory) and nothing lands outside the
// destination folder.
#include "desktop_support.hpp"
#include "fixtures.hpp"
#include "support/live_files.hpp"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace qv;
using namespace std::chrono_literals;
using qvtest::TempDir;

namespace {

constexpr auto kLimit = 120s;

std::uint64_t status_kib(pid_t pid, const std::string& field)
{
    std::string s = qv::test::whole_text("/proc/" + std::to_string(pid) + "/status");
    auto at = s.find(field);
    return at == std::string::npos ? 0 : std::strtoull(s.c_str() + at + field.size(), nullptr, 10);
}

class ExtractBridge : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto c = test::Child::spawn({ QV_EXECUTABLE },
            { { "QUORVANE_HEADLESS", "1" }, { "QUORVANE_TEST_BRIDGE", t / "bridge.json" }, { "DISPLAY", "" } },
            t / "app.log");
        ASSERT_TRUE(c);
        child = std::move(*c);
        auto info = test::wait_for_bridge_file(t / "bridge.json", kLimit);
        ASSERT_TRUE(info) << "no bridge file";
        ASSERT_TRUE(ws.connect(info->port, info->token, "main"));
        qvtest::make_dirs(t / "dest");
        qvtest::make_dirs(t / "outside");
    }

    Json extract(const std::string& zip)
    {
        const int id = ++m_id;
        ws.send({ { "id", id }, { "cmd", "files_extract_zip" },
            { "args", { { "zipPath", zip }, { "destDir", t / "dest" } } } });
        for (;;) {
            auto m = ws.receive(kLimit);
            if (!m) {
                ADD_FAILURE() << "no reply for " << zip;
                return Json();
            }
            if (m->contains("id") && (*m)["id"] == id)
                return *m;
        }
    }

    // The folder holding dest and the archives gains nothing, and the folder beside dest stays
    // empty.
    void nothing_outside(const std::vector<std::string>& archives)
    {
        auto names = archives;
        for (const char* n : { "app.log", "bridge.json", "dest", "outside" })
            names.push_back(n);
        std::sort(names.begin(), names.end());
        auto got = qvtest::names_in(t.path());
        std::erase_if(got, [&](const std::string& n) { return n.rfind("bridge.json", 0) == 0 && n != "bridge.json"; });
        EXPECT_EQ(got, names);
        EXPECT_EQ(qvtest::names_in(t / "outside"), std::vector<std::string> {});
    }

    TempDir t;
    test::Child child;
    test::WsClient ws;

private:
    int m_id = 0;
};

} // namespace

TEST_F(ExtractBridge, CraftedArchivesAreRefusedOrStayInside)
{
    std::string deep;
    for (int i = 0; i < 32767; ++i)
        deep += "a/";
    std::uint32_t crc = 0;
    std::string shared = qvtest::deflate_zeros(10 << 20, crc);
    std::uint32_t small_crc = 0;
    std::string small = qvtest::deflate_zeros(1 << 20, small_crc);
    // The link stands where the new folder's name would go: extraction must take another name.
    ASSERT_EQ(::symlink("../outside", (t / "dest/link").c_str()), 0);

    struct Case {
        std::string name, archive, error;
    };
    const Case refused[] = {
        { "deep.zip", qvtest::make_zip({ { deep, "", 0 } }), "is longer than the system allows" },
        { "shared.zip", qvtest::zip_with_shared_record(shared, crc, 10 << 20, 100),
            "corrupt zip: the data of m1001.bin overlaps that of m1000.bin" },
        // A member that claims 4 GiB from a thousand bytes is a bomb by its ratio alone.
        { "claims.zip", qvtest::zip_with_shared_record(small, small_crc, 0xFFFFFFFFu, 1),
            "cannot extract claims.zip: its contents would take more than 2000 times its own size, which only a "
            "crafted archive does" },
    };
    std::vector<std::string> archives;
    for (const auto& c : refused) {
        qvtest::write_text(t / c.name, c.archive);
        archives.push_back(c.name);
        auto r = extract(t / c.name);
        EXPECT_EQ(r["ok"], false) << c.name;
        EXPECT_NE(r.value("error", "").find(c.error), std::string::npos) << c.name << ": " << dump_json(r);
    }
    EXPECT_EQ(qvtest::names_in(t / "dest"), std::vector<std::string> { "link" });

    const std::pair<std::string, std::string> accepted[] = {
        { "evil.zip",
            qvtest::make_zip({ { "../../evil.txt", "1" }, { "/abs/y", "2", 0 }, { "dir/", "" },
                { "dir/../../evil2.txt", "4" }, { "..", "5" } }) },
        { "link.zip", qvtest::make_zip({ { "x.txt", "through the link?" } }) },
    };
    for (const auto& [name, archive] : accepted) {
        qvtest::write_text(t / name, archive);
        archives.push_back(name);
    }
    auto evil = extract(t / "evil.zip");
    ASSERT_EQ(evil["ok"], true) << dump_json(evil);
    EXPECT_EQ(evil["value"], t / "dest/evil");
    EXPECT_EQ(qvtest::names_in(t / "dest/evil"), (std::vector<std::string> { "abs", "dir", "evil.txt" }));
    EXPECT_EQ(qvtest::read_text(t / "dest/evil/dir/evil2.txt"), "4");
    auto link = extract(t / "link.zip");
    ASSERT_EQ(link["ok"], true) << dump_json(link);
    EXPECT_EQ(link["value"], t / "dest/link (2)");
    EXPECT_EQ(qvtest::read_text(t / "dest/link (2)/x.txt"), "through the link?");
    nothing_outside(archives);
}

// One member of 1 GiB of zeros is inflated straight to disk: the program's peak memory grows by
// a small fraction of it.
TEST_F(ExtractBridge, AGibibyteMemberStreamsInBoundedMemory)
{
    constexpr std::uint64_t kSize = std::uint64_t(1) << 30;
    std::uint32_t crc = 0;
    {
        std::string data = qvtest::deflate_zeros(kSize, crc);
        qvtest::write_text(t / "zeros.zip", qvtest::zip_with_shared_record(data, crc, kSize, 1));
    }
    { // restarts the program's peak from its current size
        std::ofstream clear("/proc/" + std::to_string(child.pid()) + "/clear_refs");
        clear << "5";
    }
    std::uint64_t before = std::max(status_kib(child.pid(), "VmRSS:"), std::uint64_t(1));
    auto r = extract(t / "zeros.zip");
    std::uint64_t peak = status_kib(child.pid(), "VmHWM:");
    ASSERT_EQ(r["ok"], true) << dump_json(r);
    struct stat st { };
    ASSERT_EQ(::stat((t / "dest/zeros/m.bin").c_str(), &st), 0);
    EXPECT_EQ(static_cast<std::uint64_t>(st.st_size), kSize);
    ::unlink((t / "dest/zeros/m.bin").c_str());
    EXPECT_LT(peak - std::min(peak, before), 128u << 10) << "peak " << peak << " KiB, before " << before << " KiB";
    nothing_outside({ "zeros.zip" });
}
