// The signed-in account as the back end knows it: what keeps one person's files, website data
// and history apart from another's on the same machine.
//
// The account is the platform's base address plus the person as its /api/me answer names them:
// the stable `id` when it gives one, else the e-mail, else the user name (the pages use the same
// rule for their storage). Only a digest of it is kept, in the file "account" beside
// config.json: written when a token is stored, removed when the token is deleted or refused, so
// it names whoever the stored token belongs to. Per-account folders carry the digest's short
// form, which is safe in any file name.
#pragma once

#include "core/fs.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "shell/api.hpp"

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qv {

// "<base address without trailing slashes> <who>": who is "#" and the id as given (trimmed), else
// the e-mail or user name in lower case, else "user" (the pages' own account names, the same).
std::string account_key(std::string_view base_url, const OrderedJson& me);
// 32 hex digits of the key's SHA-256.
std::string account_short_id(std::string_view key);

// The short id of the account whose token is stored, nullopt when none is recorded.
std::optional<std::string> current_account();
// Records the account of an /api/me answer; listeners hear of it when it differs from the one
// recorded. store_token, when given, stores the token first, under the same lock, so the token
// and the account recorded never belong to two different sign-ins; nothing is recorded when it
// fails.
Result<void> record_account(std::string_view base_url, const OrderedJson& me,
    const std::function<Result<void>()>& store_token = {});
// Forgets the account (sign-out, a refused token, another platform address); listeners hear of
// it when one was recorded. delete_token, when given, deletes the token first, under the same
// lock; when it fails the account stays and its failure is answered.
Result<void> forget_account(const std::function<Result<void>()>& delete_token = {});
// An account with the sign-in (base address and token) it was recorded for, read together, so
// a caller that sends with `who` and keeps files under `id` never mixes two people.
struct AccountSignIn {
    std::string id;
    SignedIn who;
};
// The recorded account, or, when a token is stored but no account was recorded yet (a token
// kept from before accounts were recorded), the one /api/me names for that token, recorded
// now. "not authenticated" without a token.
Result<AccountSignIn> signed_in_account(std::chrono::milliseconds limit);
// <data>/accounts/<short id>, created.
Result<fs::path> account_dir(const std::string& short_id);

// Told the new short id (nullopt: nobody) on every change of account, on the thread that made
// it, after the record was written. A listener must not change the account itself.
using AccountListener = std::function<void(const std::optional<std::string>&)>;
std::size_t on_account_change(AccountListener listener);
void remove_account_listener(std::size_t id);

} // namespace qv
