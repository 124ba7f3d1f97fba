// Points the program under test at a fake platform: the base URL goes into config.json in the
// test's data folder and the token into the test's private keyring. Only for tests run through
// scripts/isolated.sh (it refuses to touch anything outside a throw-away home).
#pragma once

#include "fakeplatform/fake_platform.hpp"

#include <filesystem>
#include <string>

namespace qv::test {

// $XDG_DATA_HOME/<application identifier>, created.
std::filesystem::path data_folder();

// Writes config.json with this base URL and both update flags on (so start-up migrates nothing).
void use_base_url(const std::string& base_url);
// Stores / removes the API token in the credential store the program reads.
void store_token(const std::string& token);
void clear_token();

// Base URL and token of the fake platform.
inline void use_platform(fake::FakePlatform& platform)
{
    use_base_url(platform.base_url());
    store_token(platform.token());
}

} // namespace qv::test
