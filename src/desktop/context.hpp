// The application context: everything the window framework needs before its first window
// exists. Built once per run from constant data; nothing is read from disk or environment.
#pragma once

#include "core/result.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qv::desktop {

struct SemVer {
    unsigned major = 0, minor = 0, patch = 0;
};

struct WindowConfig {
    std::string label;
    std::string url; // page of the asset table
    std::string title;
    int width = 800, height = 600;
    int min_width = 0, min_height = 0;
    bool dark_theme = false;
};

// One capability: the framework commands that windows matching the patterns may call.
struct Capability {
    std::vector<std::string> windows; // label patterns, "*" matches any run of characters
    std::vector<std::string> commands; // "plugin:<group>|<command>"
    std::vector<std::string> opener_url_scope; // URL patterns open_url accepts
};

inline constexpr int kIconSize = 32;
using IconPixels = std::array<std::uint8_t, kIconSize * kIconSize * 4>; // RGBA, rows top to bottom

struct AppContext {
    std::string product_name;
    std::string version_text;
    SemVer version;
    std::string identifier;
    std::string package_name;
    std::string package_description;
    std::vector<WindowConfig> windows; // created at start
    Capability capability;
    IconPixels icon {};
};

// Fails only when the constant data is malformed (version text or a label pattern).
Result<AppContext> build_context();

Result<SemVer> parse_version(std::string_view text);

// "*" matches any run of characters (also none); everything else literally.
bool label_matches(std::string_view pattern, std::string_view label);

// The access check for framework commands: allowed when the command is granted and the label
// matches one of the capability's window patterns.
bool acl_allows(const Capability& cap, std::string_view label, std::string_view command);
std::string acl_refusal_text(std::string_view command);

// The opener's URL scope ("mailto:*", "tel:*", "http://*", "https://*").
bool opener_scope_allows(const Capability& cap, std::string_view url);

// The default window icon: a teal radar dial with a light ring on a dark rounded square.
IconPixels default_icon();

} // namespace qv::desktop
