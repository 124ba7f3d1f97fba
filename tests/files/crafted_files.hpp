// Hostile files made by the tests themselves, each small on disk: what a person may be sent.
#pragma once

#include <cstdint>
#include <string>

namespace qvtest {

// A sparse file of `size` bytes that holds nothing but a ZIP end record at its end, naming a
// directory of one entry at offset 0.
void write_sparse_zip(const std::string& path, std::uint64_t size);

// A ZIP of `count` members whose central directory starts at offset 0, each name name_len
// bytes long. Sparse names are holes (zeros): a few kilobytes on disk naming gigabytes of names.
// Written names read "aaa.../aaa.../...", a folder every 200 bytes.
void write_many_names_zip(const std::string& path, std::size_t count, std::uint16_t name_len, bool sparse);

// A PDF whose page draws a form `fanout` times, which draws the next form as often, `depth`
// forms deep, the last one drawing a word: a few kilobytes asking for fanout^depth words.
std::string nested_forms_pdf(int depth, int fanout);

// A GIF whose screen is screen_w x screen_h and whose one frame of frame_w x frame_h pixels, all
// of colour 0, is coded in ever longer runs: about a byte and a half per thousand pixels.
std::string large_frame_gif(std::uint16_t screen_w, std::uint16_t screen_h, std::uint16_t frame_w,
    std::uint16_t frame_h, bool interlaced = false);

// A grey PNG of side x side pixels, all black: a few hundred kilobytes for a side of 12,000.
std::string large_grey_png(std::uint32_t side);

} // namespace qvtest
