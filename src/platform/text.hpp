// Text rules of the platform commands: Unicode-aware trimming, the project slug derived from
// a name, and the label of a project's preview window.
#pragma once

#include <string>
#include <string_view>

namespace qv::platform {

// Removes Unicode white space (not only ASCII) from both ends.
std::string trim_unicode(std::string_view text);

// Lower-cased, every character but ASCII letters, digits, '-', '.' and '_' replaced by one
// '-', leading and trailing '-' removed. May come out empty.
std::string slug_from_name(std::string_view trimmed_name);

// "test-" and the project name with every character that is not a letter or a digit (in the
// Unicode sense) replaced by one '-'.
std::string test_window_label(std::string_view project);

// Unicode lower case of UTF-8 text (invalid text is lower-cased byte by byte as ASCII).
std::string lower_case(std::string_view text);

// Replaces every occurrence of `needle` (when not empty).
std::string replace_all(std::string text, std::string_view needle, std::string_view replacement);

} // namespace qv::platform
