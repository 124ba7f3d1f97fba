#include "shell/call.hpp"

namespace qv {

static const Json kNull = nullptr;

const Json& Call::arg(std::string_view key) const
{
    auto it = m_args.find(std::string(key));
    return it == m_args.end() ? kNull : *it;
}

std::string Call::bytes(std::string_view key) const
{
    const Json& a = arg(key);
    std::string out;
    out.reserve(a.size());
    for (const auto& b : a)
        out += static_cast<char>(b.get<unsigned>());
    return out;
}

std::optional<std::string> Call::opt_str(std::string_view key) const
{
    const Json& a = arg(key);
    if (a.is_null())
        return std::nullopt;
    return a.get<std::string>();
}

std::optional<bool> Call::opt_bool(std::string_view key) const
{
    const Json& a = arg(key);
    if (a.is_null())
        return std::nullopt;
    return a.get<bool>();
}

std::optional<double> Call::opt_number(std::string_view key) const
{
    const Json& a = arg(key);
    if (a.is_null())
        return std::nullopt;
    return a.get<double>();
}

std::optional<std::int64_t> Call::opt_i64(std::string_view key) const
{
    const Json& a = arg(key);
    if (a.is_null())
        return std::nullopt;
    return a.get<std::int64_t>();
}

std::optional<std::uint64_t> Call::opt_u64(std::string_view key) const
{
    const Json& a = arg(key);
    if (a.is_null())
        return std::nullopt;
    return a.get<std::uint64_t>();
}

std::optional<std::vector<std::string>> Call::opt_strings(std::string_view key) const
{
    const Json& a = arg(key);
    if (a.is_null())
        return std::nullopt;
    return a.get<std::vector<std::string>>();
}

} // namespace qv
