// A small client of the desktop's secret store (Secret Service over D-Bus, through libsecret).
// An entry is named by two texts, a service and a user; its secret is UTF-8 text. Secrets are
// never logged or written anywhere else.
#pragma once

#include "core/result.hpp"

#include <string>

namespace qv::os {

// The store's failure texts, as callers pass them on.
inline constexpr const char* kNoEntryText = "No matching entry found in secure storage";
inline constexpr const char* kNotUtf8Text = "Data is not UTF-8 encoded";
inline constexpr const char* kPlatformFailurePrefix = "Platform secure storage failure: ";
inline constexpr const char* kNoAccessPrefix = "Couldn't access platform secure storage: ";

class SecretEntry {
public:
    SecretEntry(std::string service, std::string user)
        : m_service(std::move(service))
        , m_user(std::move(user))
    {
    }

    const std::string& service() const { return m_service; }
    const std::string& user() const { return m_user; }

    // Fails with kNoEntryText when nothing is stored, kNotUtf8Text when the stored bytes are not
    // text, or one of the prefixed texts when the store cannot be used.
    Result<std::string> get_password() const;
    // Creates the entry or replaces its secret.
    Result<void> set_password(const std::string& secret) const;
    // Fails with kNoEntryText when nothing was stored.
    Result<void> delete_credential() const;

private:
    std::string m_service;
    std::string m_user;
};

// True for the "no such entry" failure, which callers often treat as success.
inline bool is_no_entry(const Error& e) { return e.is(ErrorCode::NotFound); }

} // namespace qv::os
