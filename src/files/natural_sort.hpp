// The order of names people expect: numbers inside names compare by value, letters without
// regard to case.
#pragma once

#include "files/file_entry.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace qv::files {

enum class SortKey { Name, Size, Modified, Type };

struct Run {
    std::string_view text;
    bool digits = false;
};

SortKey sort_key_from(std::string_view s);
std::vector<Run> split_digit_runs(std::string_view name);
// Lower-cased text after the last dot; "" without one or when the only dot leads.
std::string lower_extension(std::string_view name);
int natural_cmp(std::string_view a, std::string_view b);
int compare_entries(const FileEntry& a, const FileEntry& b, SortKey key, bool desc);
// A byte string whose order is the natural order of names (for name) or the type order.
std::string natural_sort_key(std::string_view name);
std::string sort_key_for(std::string_view name, SortKey key);
// Stable sort of the entries; keys (sort_key_for each entry, in order) may be given when
// they were computed already.
void sort_entries(
    std::vector<FileEntry>& entries, SortKey key, bool desc, const std::vector<std::string>* keys = nullptr);

} // namespace qv::files
