#include "files/text_card.hpp"
#include "fixtures.hpp"

#include <gtest/gtest.h>

using namespace qv::files;

namespace {
Rgb at(const RgbImage& img, std::uint32_t x, std::uint32_t y)
{
    auto i = (static_cast<std::size_t>(y) * img.width + x) * 3;
    return { img.pixels[i], img.pixels[i + 1], img.pixels[i + 2] };
}
constexpr Rgb kBand { 40, 90, 200 }, kWhite { 255, 255, 255 }, kPaper { 250, 250, 248 }, kInk { 50, 50, 50 };

std::vector<std::string> wrapped(const char* text, std::size_t per_line, std::size_t lines)
{
    std::vector<std::string> out;
    for (const auto& l : wrap_card_text(text, per_line, lines)) {
        std::string s;
        for (char32_t c : l)
            s += c < 0x80 ? static_cast<char>(c) : '#';
        out.push_back(s);
    }
    return out;
}
}

TEST(TextCard, LayoutBySide)
{
    // S = 16: the band covers the whole card and the only line lies below it.
    auto small = text_card(16, "DOCX", kBand, "words that never show");
    EXPECT_EQ(small.width, 16u);
    EXPECT_EQ(at(small, 15, 15), kBand);
    EXPECT_EQ(at(small, 6, 5), kWhite); // "D": top-left ink of its first row

    // S = 96: band 16 high, the label's "D" in white at (6, 4), text from y 26.
    auto card = text_card(96, "DOCX", kBand, "|");
    EXPECT_EQ(at(card, 0, 0), kBand);
    EXPECT_EQ(at(card, 95, 15), kBand);
    EXPECT_EQ(at(card, 0, 16), kPaper);
    EXPECT_EQ(at(card, 6, 4), kBand); // the glyph's empty top row
    EXPECT_EQ(at(card, 6, 5), kWhite);
    EXPECT_EQ(at(card, 7, 6), kWhite);
    EXPECT_EQ(at(card, 6, 6), kBand);
    // "|" is column 2 of its cell, rows 1 to 7.
    EXPECT_EQ(at(card, 8, 26), kPaper);
    for (std::uint32_t y = 27; y <= 33; ++y)
        EXPECT_EQ(at(card, 8, y), kInk) << y;
    EXPECT_EQ(at(card, 8, 34), kPaper);
    EXPECT_EQ(at(card, 7, 30), kPaper);

    // S = 512: the band is 85 high.
    auto big = text_card(512, "PDF", kBand, "");
    EXPECT_EQ(at(big, 0, 84), kBand);
    EXPECT_EQ(at(big, 0, 85), kPaper);
    EXPECT_EQ(at(big, 511, 511), kPaper);
}

TEST(TextCard, CharactersOutsideAsciiDrawAsQuestionMarks)
{
    auto accented = text_card(96, "X", kBand, "\xC3\xA9");
    auto question = text_card(96, "X", kBand, "?");
    EXPECT_EQ(accented.pixels, question.pixels);
    // "?": ".###.." on its second row.
    EXPECT_EQ(at(question, 7, 27), kInk);
    EXPECT_EQ(at(question, 6, 27), kPaper);
}

TEST(TextCard, Wrapping)
{
    struct Case {
        const char* text;
        std::size_t per_line, lines;
        std::vector<std::string> out;
    } cases[] = {
        { "", 14, 5, {} },
        { "one two three", 14, 5, { "one two three" } },
        { "abcdefghijklmnopqrstuvwxyz0123 next", 14, 5, { "abcdefghijklmn", "next" } },
        { "a b c d e f g h i j k l m n o p q r s t u v w x y z 1 2 3 4 5 6 7 8 9", 4, 5,
            { "a b", "c d", "e f", "g h", "i j" } },
        { "  runs\tof \n\n spaces\r\n", 14, 5, { "runs of spaces" } },
        { "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9 \xE4\xB8\xAD", 5, 5, { "####", "#" } },
        { "first line wraps here", 10, 1, { "first line" } },
    };
    for (const auto& c : cases)
        EXPECT_EQ(wrapped(c.text, c.per_line, c.lines), c.out) << c.text;
}

TEST(TextCard, DrawTextAlignmentBaselineAndDecorations)
{
    CardCanvas canvas(40, 30, kPaper);
    TextStyle style;
    style.text_colour = kInk;
    style.background = kWhite;
    style.align = TextAlign::Right;
    style.baseline = TextBaseline::Alphabetic;
    style.underline = Decoration::Colour;
    style.underline_colour = kBand;
    // Right-aligned at x 20: two cells end at x 20; alphabetic baseline at y 17 puts the top at 10.
    draw_text(canvas, "||", 20, 17, style);
    EXPECT_EQ(canvas.at(9, 10), kWhite); // background of the first cell (x 9..14)
    EXPECT_EQ(canvas.at(8, 10), kPaper);
    EXPECT_EQ(canvas.at(11, 11), kInk);
    EXPECT_EQ(canvas.at(17, 11), kInk);
    EXPECT_EQ(canvas.at(21, 11), kPaper);
    EXPECT_EQ(canvas.at(9, 19), kBand); // underline 9 rows below the top
    EXPECT_EQ(canvas.at(20, 19), kBand);
    auto box = measure_text(U"||", card_font(), style, 20, 17);
    EXPECT_EQ(box.width, 12);
    EXPECT_EQ(box.height, 10);
    EXPECT_EQ(box.y, 10);
    // Drawing off the canvas is clipped, not a fault.
    draw_text(canvas, "far away\nand more", -100, 1000, style);
    draw_text(canvas, "edge", 38, -5, style);
}

// A document's text may run to many megabytes: the card reads it only as far as it shows, and
// holds no more than that.
TEST(TextCard, LongTextsCostWhatTheCardShows)
{
    std::string text(64u << 20, 'w');
    for (std::size_t i = 6; i < text.size(); i += 7)
        text[i] = ' ';
    text.replace(100, 300, std::string(300, 'x')); // a word longer than a line
    qvtest::MemoryPeak peak;
    if (!peak)
        GTEST_SKIP() << "the peak of resident memory cannot be reset here";
    EXPECT_EQ(text_card(512, "DOCX", kBand, text).width, 512u);
    EXPECT_LT(peak.grown_kb(), 16u * 1024);
    EXPECT_EQ(wrap_card_text(text, 83, 34), wrap_card_text(text.substr(0, 65536), 83, 34));
    EXPECT_EQ(wrap_card_text(text, 83, 34)[2], std::u32string(2, U'w') + std::u32string(81, U'x'));
}
