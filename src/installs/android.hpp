// Looking up which release carries an Android package. Installing packages needs Android, so
// the install commands only answer why they cannot.
#pragma once

#include "core/result.hpp"
#include "installs/release.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace qv {

// The launcher's Android release from where the public download route redirects. `limit`
// covers the whole exchange.
Result<std::optional<Release>> latest_apk_release(std::chrono::milliseconds limit);
// The first release of the project's list that carries an Android package.
Result<std::optional<Release>> project_apk_release(const std::string& project, std::chrono::milliseconds limit);

// The release a redirect target names: ".../releases/VERSION/.../FILE.apk"; nullopt otherwise.
std::optional<Release> android_release_from_location(std::string_view location);

} // namespace qv
