// Errors are values: every fallible operation answers Result<T>, whose error is one plain
// sentence meant for the person. Callers that must tell one failure from another look at its
// code (and, for operating-system failures, its errno), never at the sentence.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <utility>

namespace qv {

// The failures some caller acts on. Most errors carry None: only their text matters.
enum class ErrorCode : std::uint8_t {
    None,
    Os, // a system call failed; Error::os_errno holds its errno
    TimedOut, // a time limit ran out
    NotFound, // what was asked for does not exist (a stored secret, ...)
    TooLong, // a line or value over its limit
    InvalidUtf8, // text that is not UTF-8
    AppRunning, // the files belong to an application that is running
    BodyUnreadable, // a reply's body could not be read whole
    NotTheHost, // the peer does not speak the terminal host's protocol
    ConnectFailed, // a connection could not be made now; trying again later may work
    ConnectRefused, // the server turned the connection away (not signed in, forbidden, no such thing)
};

struct Error {
    std::string message;
    ErrorCode code = ErrorCode::None;
    int os_errno = 0; // non-zero only for ErrorCode::Os

    Error() = default;
    Error(std::string m, ErrorCode c = ErrorCode::None, int err = 0)
        : message(std::move(m))
        , code(c)
        , os_errno(err)
    {
    }
    Error(const char* m)
        : message(m)
    {
    }
    const std::string& what() const { return message; }
    bool is(ErrorCode c) const { return code == c; }
    // True for the operating-system failure with this errno.
    bool is_os(int err) const { return code == ErrorCode::Os && os_errno == err; }
    // The same failure with `prefix` before its text (code and errno kept).
    Error prefixed(std::string_view prefix) const { return Error(std::string(prefix) + message, code, os_errno); }
};

template<class T = void>
using Result = tl::expected<T, Error>;

inline tl::unexpected<Error> fail(std::string message, ErrorCode code = ErrorCode::None)
{
    return tl::unexpected<Error>(Error { std::move(message), code });
}
inline tl::unexpected<Error> fail_with(Error error) { return tl::unexpected<Error>(std::move(error)); }

// "<strerror text> (os error N)", the form the pages rely on for operating-system errors.
std::string os_error_text(int err);
// os_error_text(errno)
std::string last_os_error();
// The operating-system failure with this errno, as an Error.
inline Error os_error(int err) { return Error(os_error_text(err), ErrorCode::Os, err); }
inline tl::unexpected<Error> fail_os(int err) { return tl::unexpected<Error>(os_error(err)); }

} // namespace qv

// TRY(expr): evaluates a Result; on error returns it from the enclosing function, otherwise
// yields the value. TRYV(expr) does the same for Result<void>.
#define QV_CONCAT_INNER(a, b) a##b
#define QV_CONCAT(a, b) QV_CONCAT_INNER(a, b)
#define TRY(expr)                                                                  \
    ({                                                                             \
        auto&& QV_CONCAT(qv_try_, __LINE__) = (expr);                              \
        if (!QV_CONCAT(qv_try_, __LINE__))                                         \
            return ::tl::unexpected<::qv::Error>(                                  \
                std::move(QV_CONCAT(qv_try_, __LINE__)).error());                  \
        std::move(*QV_CONCAT(qv_try_, __LINE__));                                  \
    })
#define TRYV(expr)                                                                 \
    do {                                                                           \
        auto&& QV_CONCAT(qv_tryv_, __LINE__) = (expr);                             \
        if (!QV_CONCAT(qv_tryv_, __LINE__))                                        \
            return ::tl::unexpected<::qv::Error>(                                  \
                std::move(QV_CONCAT(qv_tryv_, __LINE__)).error());                 \
    } while (0)
