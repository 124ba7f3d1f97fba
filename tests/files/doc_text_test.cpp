#include "core/fs.hpp"
#include "files/doc_text.hpp"
#include "files/search.hpp"
#include "fixtures.hpp"
#include "support/pdf_maker.hpp"

#include <algorithm>
#include <gtest/gtest.h>
#include <optional>
#include <sys/inotify.h>
#include <thread>
#include <unistd.h>

using namespace qv::files;
using qvtest::TempDir;

namespace {

std::string docx(const std::string& body_xml)
{
    return qvtest::make_zip({
        { "[Content_Types].xml", "<?xml version=\"1.0\"?><Types/>" },
        { "word/_rels/document.xml.rels", "<Relationships><Relationship Target=\"hidden words\"/></Relationships>" },
        { "word/document.xml",
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><w:document xmlns:w=\"w\"><w:body>" + body_xml
                + "</w:body></w:document>" },
    });
}

std::vector<std::string> hit_names(const std::vector<FileEntry>& v)
{
    std::vector<std::string> out;
    for (const auto& e : v)
        out.push_back(e.name);
    return out;
}
}

TEST(TextPreview, LimitsAndDecoding)
{
    TempDir t;
    qvtest::write_text(t / "ten", "0123456789");
    qvtest::write_text(t / "empty", "");
    qvtest::write_text(t / "utf8", "ab\xC3\xA9");
    qvtest::write_text(t / "euro", "ab\xE2\x82\xAC");
    qvtest::write_text(t / "bad", "a\xF0\x9F\x98z\xED\xA0\x80");
    struct Case {
        std::string file;
        std::uint64_t max;
        std::string text;
        bool truncated;
    };
    const Case cases[] = {
        { "ten", 0, "", true },
        { "empty", 0, "", false },
        { "ten", 10, "0123456789", false },
        { "ten", 9, "012345678", true },
        { "ten", ~0ull, "0123456789", false },
        { "utf8", 3, "ab\xEF\xBF\xBD", true },
        // One U+FFFD per invalid sequence, not per byte.
        { "euro", 4, "ab\xEF\xBF\xBD", true },
        { "bad", 100, "a\xEF\xBF\xBDz\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", false },
    };
    for (const auto& c : cases) {
        auto r = read_text_preview(t / c.file, c.max);
        ASSERT_TRUE(r) << c.file;
        EXPECT_EQ(r->text, c.text) << c.file << " " << c.max;
        EXPECT_EQ(r->truncated, c.truncated) << c.file << " " << c.max;
    }
    EXPECT_EQ(read_text_preview(t / "missing", 10).error().message,
        "cannot open " + t / "missing" + ": No such file or directory (os error 2)");
    EXPECT_EQ(
        read_text_preview(t.path(), 10).error().message, "cannot read " + t.path() + ": Is a directory (os error 21)");
    ASSERT_EQ(qvtest::sh("mkfifo '" + t / "fifo" + "'"), 0);
    auto fifo = read_text_preview(t / "fifo", 10); // answers at once instead of waiting for a writer
    ASSERT_TRUE(fifo);
    EXPECT_EQ(fifo->text, "");
}

TEST(OfficeText, WordsOfParts)
{
    EXPECT_EQ(office_part_text("<p><r><t>Fish &amp; chips</t></r></p>"), "Fish & chips ");
    EXPECT_EQ(office_part_text("<t>AT&amp;T</t><t>&amp;lt; &#65;</t>"), "AT&T &lt; &#65; ");
    EXPECT_EQ(office_part_text("<t>  </t>"), "");
    // Parts a parser would refuse still give their words.
    const std::pair<const char*, const char*> scanned[] = {
        { "<a><b>unclosed", "unclosed" },
        { "<t>one</x><t>two &nbsp; 3 > 2</t>", "one two &nbsp; 3  2 " },
        { "<t>\xE2\x80\x83wide space\xC2\xA0</t>", "wide space " },
        { "loose text<!-- note --><?pi x?>", "loose text " },
        { "<t>a</t><t>b", "a b" },
    };
    for (auto [xml, words] : scanned)
        EXPECT_EQ(office_part_text(xml), words) << xml;
    TempDir t;
    qvtest::write_text(t / "a.docx",
        docx("<w:p><w:r><w:t>Quarterly</w:t></w:r><w:r><w:t>Rep</w:t></w:r><w:r><w:t>ort AT&amp;T</w:t></w:r></w:p>"));
    EXPECT_EQ(office_text(t / "a.docx"), "Quarterly Rep ort AT&T  ");

    // Slides and sheets in archive order; a damaged part is passed over, the others still count.
    qvtest::write_text(t / "deck.pptx",
        qvtest::make_zip(
            { { "ppt/slides/slide2.xml", "<s><t>second</t></s>" }, { "ppt/slides/slide1.xml", "<s><t>first</t></s>" },
                { "ppt/slides/slide3.xml", "<s><t>bad</t></s>", 8, true },
                { "ppt/slides/slide4.xml", "<s><t>odd</t></s>", 14 },
                { "ppt/slides/slide5.xml", "<s><t>\xff</t></s>", 0 } }));
    EXPECT_EQ(office_text(t / "deck.pptx"), "second  first  ");
    qvtest::write_text(t / "book.xlsx",
        qvtest::make_zip({ { "xl/sharedStrings.xml", "<sst><si><t>Total</t></si></sst>" },
            { "xl/worksheets/sheet1.xml", "<c><v>42</v></c>" }, { "xl/styles.xml", "<s><t>ignored</t></s>" } }));
    EXPECT_EQ(office_text(t / "book.xlsx"), "Total  42  ");
    qvtest::write_text(t / "tags.docx", docx("<w:p> </w:p>"));
    EXPECT_FALSE(office_text(t / "tags.docx"));
    qvtest::write_text(t / "plain.docx", "not a zip");
    EXPECT_FALSE(office_text(t / "plain.docx"));
}

// Archives made so that reading their words costs far more than they hold: reading stays within
// its bounds, and content search reads documents the same way.
TEST(OfficeText, BoundsWhatItReads)
{
    TempDir t;
    // One part of a megabyte named twenty times over, every entry pointing at the same data.
    std::string xml = "<w:t>" + std::string(1 << 20, 'a') + " needle</w:t>";
    qvtest::write_text(t / "shared.docx",
        qvtest::zip_with_shared_record(
            qvtest::zlib_deflate(xml), qvtest::zlib_crc(xml), xml.size(), 20, "word/document", ".xml"));
    // More parts than are read, the words in the last.
    std::vector<qvtest::ZipFixtureMember> many;
    for (std::size_t i = 0; i < kMaxOfficePartsRead; ++i)
        many.push_back({ "word/p" + std::to_string(i) + ".xml", "<t/>" });
    many.push_back({ "word/words.xml", "<t>needle</t>" });
    qvtest::write_text(t / "many.docx", qvtest::make_zip(many));
    // Three parts that each state 50 MiB, then the words: beyond what is inflated in all. (What
    // a part may cost is judged by the size it states; it never yields more.)
    std::vector<qvtest::ZipFixtureMember> big;
    for (int i = 0; i < 3; ++i)
        big.push_back({ "word/big" + std::to_string(i) + ".xml", "<t/>", 8, false, 50u << 20 });
    big.push_back({ "word/words.xml", "<t>needle</t>" });
    qvtest::write_text(t / "big.docx", qvtest::make_zip(big));

    for (const char* name : { "shared.docx", "many.docx", "big.docx" })
        EXPECT_EQ(office_text(t / name).value_or("").find("needle"), std::string::npos) << name;
    auto found = search_walk(t.path(), "needle", 10);
    ASSERT_TRUE(found);
    EXPECT_EQ(hit_names(*found), std::vector<std::string> {});
    // The same words in an ordinary document are found.
    qvtest::write_text(t / "fine.docx", docx("<w:t>needle</w:t>"));
    found = search_walk(t.path(), "needle", 10);
    ASSERT_TRUE(found);
    EXPECT_EQ(hit_names(*found), std::vector<std::string> { "fine.docx" });
}

namespace {
bool poppler_mapped()
{
    auto maps = qv::read_file("/proc/self/maps");
    return maps && maps->find("libpoppler") != std::string::npos;
}

// 0 when the PDF library was not loaded before and both threads read their words.
int read_first_pdfs_at_once(const std::string& a_path, const std::string& b_path)
{
    if (poppler_mapped())
        return 2;
    std::optional<std::string> a, b;
    std::jthread one([&] { a = pdf_text(a_path); });
    std::jthread two([&] { b = pdf_text(b_path); });
    one.join();
    two.join();
    if (!a || a->find("Alpha Ledger") == std::string::npos || !b || b->find("Bravo Inventory") == std::string::npos)
        return 3;
    return poppler_mapped() ? 0 : 4;
}
}

// The PDF library is loaded with the reader on the first PDF, not with the program, and two
// threads that read the first PDFs at once both get their text. Run in a fresh copy of this
// program, so that no earlier test has loaded the reader yet.
TEST(PdfText, ReaderLoadsOnFirstUseFromTwoThreadsAtOnce)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TempDir t;
    qvtest::write_text(t / "a.pdf", qvtest::small_pdf("Alpha Ledger"));
    qvtest::write_text(t / "b.pdf", qvtest::small_pdf("Bravo Inventory"));
    EXPECT_EXIT(std::_Exit(read_first_pdfs_at_once(t / "a.pdf", t / "b.pdf")), ::testing::ExitedWithCode(0), "");
}

TEST(PdfText, ReadsAHandWrittenPdf)
{
    TempDir t;
    qvtest::write_text(t / "r.pdf", qvtest::small_pdf("Hello Quarterly Numbers"));
    auto text = pdf_text(t / "r.pdf");
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("Quarterly"), std::string::npos) << *text;
    qvtest::write_text(t / "bad.pdf", "%PDF-1.4 garbage");
    auto bad = pdf_text(t / "bad.pdf");
    EXPECT_TRUE(!bad || bad->find("Quarterly") == std::string::npos);
}

TEST(Search, ByNameAndContentBreadthFirst)
{
    TempDir t;
    qvtest::make_dirs(t / "deep/deeper");
    qvtest::make_dirs(t / ".git");
    qvtest::make_dirs(t / "Reports");
    qvtest::write_text(t / "report.txt", "");
    qvtest::write_text(t / "deep/Q3-REPORT.pdf", "not really a pdf");
    qvtest::write_text(t / "deep/notes.md", "see the RePoRt below");
    qvtest::write_text(t / "deep/deeper/memo.docx", docx("<w:t>annual report</w:t>"));
    qvtest::write_text(t / "deep/deeper/scan.pdf", qvtest::small_pdf("Report of the year"));
    qvtest::write_text(t / "deep/binary.exe", "report");
    qvtest::write_text(t / "deep/noext", "report");
    qvtest::write_text(t / ".git/config", "report");
    qvtest::write_text(t / "Reports/inside.txt", "nothing");
    qvtest::write_text(t / "big.txt", std::string(9000000, 'x') + "report");
    ASSERT_EQ(::symlink((t / "deep").c_str(), (t / "report-link").c_str()), 0);
    ASSERT_EQ(::symlink((t / "deep").c_str(), (t / "loop").c_str()), 0);
    // A file reached through a link is searched by its content like any other.
    TempDir elsewhere;
    qvtest::write_text(elsewhere / "target.md", "the report");
    ASSERT_EQ(::symlink((elsewhere / "target.md").c_str(), (t / "linked.md").c_str()), 0);
    ASSERT_EQ(::symlink((elsewhere / "missing.md").c_str(), (t / "dangling.md").c_str()), 0);

    auto r = search_walk(t.path(), "  Report ", 100);
    ASSERT_TRUE(r) << r.error().message;
    auto names = hit_names(*r);
    ASSERT_GE(names.size(), 4u);
    std::vector<std::string> level0(names.begin(), names.begin() + 4);
    std::sort(level0.begin(), level0.end());
    EXPECT_EQ(level0, (std::vector<std::string> { "Reports", "linked.md", "report-link", "report.txt" }));
    std::vector<std::string> rest(names.begin() + 4, names.end());
    std::sort(rest.begin(), rest.end());
    EXPECT_EQ(rest, (std::vector<std::string> { "Q3-REPORT.pdf", "memo.docx", "notes.md", "scan.pdf" }));
    for (const auto& e : *r) {
        if (e.name == "Reports") {
            EXPECT_TRUE(e.dir);
            EXPECT_EQ(e.size, 0u);
        }
        if (e.name == "report-link" || e.name == "linked.md") {
            EXPECT_TRUE(e.is_symlink);
            EXPECT_FALSE(e.dir);
            EXPECT_EQ(e.size, 0u);
        }
    }
    // Dot folders only for dot queries; one-letter queries match names only.
    auto g = search_walk(t.path(), ".git", 10);
    ASSERT_TRUE(g);
    EXPECT_EQ(hit_names(*g), std::vector<std::string> { ".git" });
    auto cfg = search_walk(t.path(), "config", 10);
    EXPECT_TRUE(cfg->empty());
    auto one = search_walk(t.path(), "q", 10);
    EXPECT_EQ(hit_names(*one), std::vector<std::string> { "Q3-REPORT.pdf" });
    // A final capital sigma lowers to the plain small sigma.
    TempDir greek;
    qvtest::write_text(greek / "ΟΔΟΣ.txt", "");
    auto sigma = search_walk(greek.path(), "οδοσ", 10);
    EXPECT_EQ(hit_names(*sigma), std::vector<std::string> { "ΟΔΟΣ.txt" });
    EXPECT_EQ(hit_names(*search_walk(greek.path(), "σ", 10)), std::vector<std::string> { "ΟΔΟΣ.txt" });
}

TEST(Search, CapsAndErrors)
{
    TempDir t;
    qvtest::make_dirs(t / "sub");
    for (int i = 0; i < 5; ++i)
        qvtest::write_text(t / ("m" + std::to_string(i)), "");
    qvtest::write_text(t / "sub/m9", "");
    EXPECT_TRUE(search_walk(t.path(), "   ", 10)->empty());
    EXPECT_TRUE(search_walk(t.path(), "m", 0)->empty());
    auto three = search_walk(t.path(), "m", 3);
    ASSERT_TRUE(three);
    EXPECT_EQ(three->size(), 3u);
    for (const auto& e : *three)
        EXPECT_NE(e.name, "m9");
    EXPECT_EQ(search_walk(t / "m0", "m", 3).error().message, t / "m0" + " is not a folder");

    // At the limit the walk stops at once: the folder's other files are not opened.
    TempDir many;
    qvtest::write_text(many / "match.bin", "");
    for (int i = 0; i < 20; ++i)
        qvtest::write_text(many / ("other" + std::to_string(i) + ".txt"), "match");
    int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, many.path().c_str(), IN_OPEN), 0);
    auto first = search_walk(many.path(), "match", 1);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->size(), 1u);
    int opened = 0;
    alignas(struct inotify_event) char buf[64 * 1024];
    for (ssize_t n; (n = ::read(watch, buf, sizeof buf)) > 0;)
        for (char* p = buf; p < buf + n;) {
            auto* ev = reinterpret_cast<struct inotify_event*>(p);
            opened += ev->len > 0 && !(ev->mask & IN_ISDIR);
            p += sizeof(struct inotify_event) + ev->len;
        }
    ::close(watch);
    EXPECT_LE(opened, 1) << "files opened after the limit was reached";
    EXPECT_EQ(content_kind("a.CC"), ContentKind::Plain);
    EXPECT_EQ(content_kind("a.markdown"), ContentKind::Plain);
    EXPECT_EQ(content_kind(".txt"), ContentKind::None);
    EXPECT_EQ(content_kind("a.xlsx"), ContentKind::Office);
}
