#include "shell/token.hpp"

namespace qv {

Result<os::SecretEntry> api_token_entry() { return os::SecretEntry(kCredentialService, kApiTokenUser); }

std::optional<std::string> load_api_token()
{
    auto entry = api_token_entry();
    if (!entry)
        return std::nullopt;
    auto secret = entry->get_password();
    if (!secret)
        return std::nullopt;
    return std::move(*secret);
}

Result<std::string> require_token()
{
    auto token = load_api_token();
    if (!token)
        return fail("not authenticated");
    return std::move(*token);
}

Result<void> store_api_token(const std::string& token)
{
    auto entry = TRY(api_token_entry());
    return entry.set_password(token);
}

Result<void> delete_api_token()
{
    auto entry = TRY(api_token_entry());
    auto r = entry.delete_credential();
    if (!r && os::is_no_entry(r.error()))
        return {};
    return r;
}

} // namespace qv
