#include "files/text_card.hpp"

#include "core/fs.hpp"
#include "core/utf8.hpp"
#include "core/white_space.hpp"
#include "files/text_case.hpp"

#include <algorithm>

namespace qv::files {

extern const std::uint8_t kCardFontBitmap[720];

namespace {
    int baseline_offset(const BitmapFont& f, TextBaseline b)
    {
        switch (b) {
        case TextBaseline::Top:
            return 0;
        case TextBaseline::Bottom:
            return f.cell_height - 1;
        case TextBaseline::Middle:
            return (f.cell_height - 1) / 2;
        case TextBaseline::Alphabetic:
            return f.baseline;
        }
        return 0;
    }

    constexpr Rgb kCardBackground { 250, 250, 248 };
    constexpr Rgb kLabelColour { 255, 255, 255 };
    constexpr Rgb kBodyColour { 50, 50, 50 };
}

CardCanvas::CardCanvas(std::uint32_t width, std::uint32_t height, Rgb fill)
    : m_width(width)
    , m_height(height)
    , m_pixels(static_cast<std::size_t>(width) * height * 3)
{
    for (std::size_t i = 0; i < m_pixels.size(); i += 3) {
        m_pixels[i] = fill.r;
        m_pixels[i + 1] = fill.g;
        m_pixels[i + 2] = fill.b;
    }
}

void CardCanvas::put(std::int64_t x, std::int64_t y, Rgb c)
{
    if (x < 0 || y < 0 || x >= m_width || y >= m_height)
        return;
    auto i = (static_cast<std::size_t>(y) * m_width + static_cast<std::size_t>(x)) * 3;
    m_pixels[i] = c.r;
    m_pixels[i + 1] = c.g;
    m_pixels[i + 2] = c.b;
}

void CardCanvas::fill(std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h, Rgb c)
{
    std::int64_t x0 = std::max<std::int64_t>(x, 0), y0 = std::max<std::int64_t>(y, 0);
    std::int64_t x1 = std::min<std::int64_t>(x + w, m_width), y1 = std::min<std::int64_t>(y + h, m_height);
    for (std::int64_t yy = y0; yy < y1; ++yy)
        for (std::int64_t xx = x0; xx < x1; ++xx)
            put(xx, yy, c);
}

Rgb CardCanvas::at(std::uint32_t x, std::uint32_t y) const
{
    auto i = (static_cast<std::size_t>(y) * m_width + x) * 3;
    return { m_pixels[i], m_pixels[i + 1], m_pixels[i + 2] };
}

RgbImage CardCanvas::to_image() const { return RgbImage { m_width, m_height, m_pixels }; }

bool BitmapFont::ink(char32_t c, int x, int y) const
{
    if (c < 0x20 || c > 0x7F)
        c = U'?';
    int index = static_cast<int>(c) - 0x20;
    int px = (index % 16) * cell_width + x;
    int py = (index / 16) * cell_height + y;
    return (bitmap[py * bitmap_stride + px / 8] >> (7 - px % 8)) & 1;
}

const BitmapFont& card_font()
{
    static const BitmapFont font { 6, 10, 7, 9, 1, 5, 1, kCardFontBitmap, 12 };
    return font;
}

TextBox measure_text(
    std::u32string_view line, const BitmapFont& font, const TextStyle& style, std::int64_t x, std::int64_t y)
{
    auto n = static_cast<std::int64_t>(line.size());
    std::int64_t width = std::max<std::int64_t>(0, n * (font.cell_width + style.spacing) - style.spacing);
    std::int64_t height = font.cell_height;
    if (style.underline != Decoration::None)
        height = font.underline_offset + font.underline_height;
    return { x, y - baseline_offset(font, style.baseline), width, height };
}

void draw_text(CardCanvas& canvas, std::string_view text, std::int64_t x, std::int64_t y, const TextStyle& style,
    const BitmapFont& font)
{
    std::u32string all = utf8_code_points(text);
    std::size_t start = 0;
    while (start <= all.size()) {
        std::size_t end = all.find(U'\n', start);
        if (end == std::u32string::npos)
            end = all.size();
        std::u32string_view line(all.data() + start, end - start);
        if (!line.empty() && line.back() == U'\r')
            line.remove_suffix(1);

        auto box = measure_text(line, font, style, x, y);
        std::int64_t left = x;
        if (style.align == TextAlign::Centre)
            left = x - (box.width - 1) / 2;
        else if (style.align == TextAlign::Right)
            left = x - box.width + 1;
        std::int64_t top = box.y;
        std::int64_t cx = left;
        for (std::size_t i = 0; i < line.size(); ++i) {
            for (int gy = 0; gy < font.cell_height; ++gy)
                for (int gx = 0; gx < font.cell_width; ++gx) {
                    const auto& colour = font.ink(line[i], gx, gy) ? style.text_colour : style.background;
                    if (colour)
                        canvas.put(cx + gx, top + gy, *colour);
                }
            cx += font.cell_width;
            if (i + 1 < line.size() && style.spacing > 0) {
                if (style.background)
                    canvas.fill(cx, top, style.spacing, font.cell_height, *style.background);
                cx += style.spacing;
            }
        }
        if (!line.empty()) {
            auto decorate = [&](Decoration d, Rgb given, int offset, int height) {
                if (d == Decoration::None)
                    return;
                std::optional<Rgb> c = d == Decoration::Colour ? std::optional<Rgb>(given) : style.text_colour;
                if (c)
                    canvas.fill(left, top + offset, box.width, height, *c);
            };
            decorate(style.underline, style.underline_colour, font.underline_offset, font.underline_height);
            decorate(style.strikethrough, style.strikethrough_colour, font.strike_offset, font.strike_height);
        }
        y += style.line_height_is_percent ? style.line_height * font.cell_height / 100 : style.line_height;
        if (end == all.size())
            break;
        start = end + 1;
    }
}

std::vector<std::u32string> wrap_card_text(std::string_view text, std::size_t per_line, std::size_t max_lines)
{
    // Word by word from the UTF-8 text, keeping no more of a word than a line shows: a document's
    // text may be many megabytes, of which a card shows a few hundred characters.
    std::vector<std::u32string> lines;
    std::u32string current, word;
    std::size_t i = 0;
    while (i < text.size()) {
        Utf8Char c {};
        while (i < text.size() && is_unicode_white_space((c = decode_utf8_char(text, i)).code_point))
            i += c.length;
        std::size_t length = 0;
        word.clear();
        for (; i < text.size(); i += c.length, ++length) {
            c = decode_utf8_char(text, i);
            if (is_unicode_white_space(c.code_point))
                break;
            if (word.size() < per_line)
                word += c.code_point;
        }
        if (length == 0)
            break;
        if (lines.size() >= max_lines)
            break;
        if ((current.empty() ? length : current.size() + 1 + length) <= per_line) {
            if (!current.empty())
                current += U' ';
            current += word;
            continue;
        }
        if (!current.empty())
            lines.push_back(std::move(current));
        current = word; // cut to a line when longer
    }
    if (!current.empty() && lines.size() < max_lines)
        lines.push_back(std::move(current));
    return lines;
}

RgbImage text_card(std::uint32_t side, std::string_view label, Rgb band, std::string_view text)
{
    const auto s = static_cast<std::int64_t>(side);
    const std::int64_t band_height = std::max<std::int64_t>(16, s / 6);
    const std::int64_t per_line = std::max<std::int64_t>(4, (s - 12) / 6);
    const std::int64_t lines = std::max<std::int64_t>(1, std::max<std::int64_t>(0, s - band_height - 10) / 12);

    CardCanvas canvas(side, side, kCardBackground);
    canvas.fill(0, 0, s, band_height, band);
    TextStyle label_style;
    label_style.text_colour = kLabelColour;
    draw_text(canvas, label, 6, 4, label_style);

    TextStyle body;
    body.text_colour = kBodyColour;
    std::int64_t y = band_height + 10;
    for (const auto& line : wrap_card_text(text, static_cast<std::size_t>(per_line), static_cast<std::size_t>(lines))) {
        std::string utf8;
        for (char32_t c : line) {
            // Only the cell count matters to the font: anything outside ASCII draws as "?".
            utf8 += (c >= 0x20 && c <= 0x7F) ? static_cast<char>(c) : '?';
        }
        draw_text(canvas, utf8, 6, y, body);
        y += 12;
    }
    return canvas.to_image();
}

} // namespace qv::files
