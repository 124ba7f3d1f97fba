// The API token in the system credential store (service "tembrix-launcher", user "api-token").
// The token is never printed, logged or written to a plain file.
#pragma once

#include "core/result.hpp"
#include "os/secret_store.hpp"

#include <optional>
#include <string>

namespace qv {

inline constexpr const char* kCredentialService = "tembrix-launcher";
inline constexpr const char* kApiTokenUser = "api-token";

// The token's entry. Opening touches nothing in the store, so it cannot fail here.
Result<os::SecretEntry> api_token_entry();

// nullopt on any failure (signed out). An empty stored secret is an empty token.
std::optional<std::string> load_api_token();
// The token or "not authenticated".
Result<std::string> require_token();
// Creates or replaces the entry; failures are the store's texts.
Result<void> store_api_token(const std::string& token);
// A missing entry counts as success; other failures are the store's texts.
Result<void> delete_api_token();

} // namespace qv
