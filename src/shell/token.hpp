// The API token in the system credential store (service "tembrix-launcher", user "api-token").
// The token is never printed, logged or written to a plain file.
#pragma once

#include "core/result.hpp"

#include <optional>
#include <string>

namespace qv {

inline constexpr const char* kCredentialService = "tembrix-launcher";
inline constexpr const char* kApiTokenUser = "api-token";

// nullopt on any failure (signed out).
std::optional<std::string> load_api_token();
// The token or "not authenticated".
Result<std::string> require_token();
Result<void> store_api_token(const std::string& token);
// A missing entry counts as success.
Result<void> delete_api_token();

} // namespace qv
