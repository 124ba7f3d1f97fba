// Errors are values: every fallible operation answers Result<T>, whose error is one plain
// sentence meant for the person.
#pragma once

#include <string>
#include <tl/expected.hpp>
#include <utility>

namespace qv {

struct Error {
    std::string message;

    Error() = default;
    Error(std::string m)
        : message(std::move(m))
    {
    }
    Error(const char* m)
        : message(m)
    {
    }
    const std::string& what() const { return message; }
};

template<class T = void>
using Result = tl::expected<T, Error>;

inline tl::unexpected<Error> fail(std::string message) { return tl::unexpected<Error>(Error { std::move(message) }); }

// "<strerror text> (os error N)", the form the pages rely on for operating-system errors.
std::string os_error_text(int err);
// os_error_text(errno)
std::string last_os_error();
inline tl::unexpected<Error> fail_os(int err) { return fail(os_error_text(err)); }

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
