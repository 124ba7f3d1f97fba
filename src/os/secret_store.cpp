#include "os/secret_store.hpp"

#include "core/fs.hpp"

#include <libsecret/secret.h>
#include <memory>

namespace qv::os {

namespace {

    // Two string attributes, so other tools (secret-tool) can find the entries too.
    const SecretSchema* schema()
    {
        static const SecretSchema s = {
            "org.freedesktop.Secret.Generic",
            SECRET_SCHEMA_NONE,
            {
                { "service", SECRET_SCHEMA_ATTRIBUTE_STRING },
                { "user", SECRET_SCHEMA_ATTRIBUTE_STRING },
                { nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING },
            },
            0,
            nullptr,
            nullptr,
            nullptr,
            nullptr,
            nullptr,
            nullptr,
            nullptr,
        };
        return &s;
    }

    struct ErrorFree {
        void operator()(GError* e) const { g_error_free(e); }
    };
    struct ValueUnref {
        void operator()(SecretValue* v) const { secret_value_unref(v); }
    };
    using ErrorPtr = std::unique_ptr<GError, ErrorFree>;
    using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;

    // A locked collection or a refused D-Bus call means we could not get in; anything else is
    // the store failing.
    Error store_error(const GError* e)
    {
        std::string msg = e && e->message ? e->message : "unknown error";
        bool no_access = e
            && ((e->domain == SECRET_ERROR && e->code == SECRET_ERROR_IS_LOCKED)
                || (e->domain == G_DBUS_ERROR && e->code == G_DBUS_ERROR_ACCESS_DENIED)
                || (e->domain == G_IO_ERROR && e->code == G_IO_ERROR_PERMISSION_DENIED));
        return Error((no_access ? kNoAccessPrefix : kPlatformFailurePrefix) + msg);
    }

} // namespace

Result<std::string> SecretEntry::get_password() const
{
    GError* raw = nullptr;
    ValuePtr value(secret_password_lookup_binary_sync(
        schema(), nullptr, &raw, "service", m_service.c_str(), "user", m_user.c_str(), nullptr));
    ErrorPtr err(raw);
    if (err)
        return tl::unexpected(store_error(err.get()));
    if (!value)
        return fail(kNoEntryText, ErrorCode::NotFound);
    gsize len = 0;
    const gchar* data = secret_value_get(value.get(), &len);
    std::string secret(data ? data : "", data ? len : 0);
    if (!is_valid_utf8(secret))
        return fail(kNotUtf8Text, ErrorCode::InvalidUtf8);
    return secret;
}

Result<void> SecretEntry::set_password(const std::string& secret) const
{
    ValuePtr value(secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
    std::string label = m_service + " (" + m_user + ")";
    GError* raw = nullptr;
    gboolean ok = secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.get(),
        nullptr, &raw, "service", m_service.c_str(), "user", m_user.c_str(), nullptr);
    ErrorPtr err(raw);
    if (err || !ok)
        return tl::unexpected(store_error(err.get()));
    return {};
}

Result<void> SecretEntry::delete_credential() const
{
    GError* raw = nullptr;
    gboolean removed = secret_password_clear_sync(
        schema(), nullptr, &raw, "service", m_service.c_str(), "user", m_user.c_str(), nullptr);
    ErrorPtr err(raw);
    if (err)
        return tl::unexpected(store_error(err.get()));
    if (!removed)
        return fail(kNoEntryText, ErrorCode::NotFound);
    return {};
}

} // namespace qv::os
