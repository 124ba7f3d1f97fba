// Text cards: the thumbnail of a file without a picture of its own, a light square with a
// coloured band naming the kind of file and as many words as fit, drawn in a built-in 6x10
// bitmap font.
#pragma once

#include "files/image.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::files {

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Rgb&) const = default;
};

// A plain pixel surface; every write outside it is dropped.
class CardCanvas {
public:
    CardCanvas(std::uint32_t width, std::uint32_t height, Rgb fill);
    std::uint32_t width() const { return m_width; }
    std::uint32_t height() const { return m_height; }
    void put(std::int64_t x, std::int64_t y, Rgb c);
    void fill(std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h, Rgb c);
    Rgb at(std::uint32_t x, std::uint32_t y) const;
    RgbImage to_image() const;

private:
    std::uint32_t m_width, m_height;
    std::vector<std::uint8_t> m_pixels;
};

// A fixed-cell bitmap font of the 96 codes U+0020..U+007F, one bit per pixel.
struct BitmapFont {
    int cell_width;
    int cell_height;
    int baseline; // rows from the cell top
    int underline_offset, underline_height;
    int strike_offset, strike_height;
    const std::uint8_t* bitmap; // 16 glyphs per row, rows of (16 * cell_width / 8) bytes
    int bitmap_stride;
    bool ink(char32_t c, int x, int y) const; // other characters use "?"
};
const BitmapFont& card_font();

enum class TextAlign { Left, Centre, Right };
enum class TextBaseline { Top, Bottom, Middle, Alphabetic };
enum class Decoration { None, TextColour, Colour };

struct TextStyle {
    std::optional<Rgb> text_colour;
    std::optional<Rgb> background;
    Decoration underline = Decoration::None;
    Rgb underline_colour;
    Decoration strikethrough = Decoration::None;
    Rgb strikethrough_colour;
    TextAlign align = TextAlign::Left;
    TextBaseline baseline = TextBaseline::Top;
    bool line_height_is_percent = true;
    int line_height = 100; // percent of the cell height, or pixels
    int spacing = 0; // extra pixels between characters
};

struct TextBox {
    std::int64_t x, y, width, height;
};
TextBox measure_text(
    std::u32string_view line, const BitmapFont& font, const TextStyle& style, std::int64_t x, std::int64_t y);
void draw_text(CardCanvas& canvas, std::string_view text, std::int64_t x, std::int64_t y, const TextStyle& style,
    const BitmapFont& font = card_font());

// The wrapped lines of a card's text: words at most chars_per_line characters each (longer
// words cut), at most max_lines lines, the rest dropped.
std::vector<std::u32string> wrap_card_text(std::string_view text, std::size_t chars_per_line, std::size_t max_lines);

RgbImage text_card(std::uint32_t side, std::string_view label, Rgb band, std::string_view text);

} // namespace qv::files
