#include "hostproto/protocol.hpp"

#include "core/encode.hpp"

namespace qv::hostproto {

std::string discovery_json(std::uint16_t port, std::string_view token, long pid)
{
    return dump_json(Json { { "pid", pid }, { "port", port }, { "proto", kProtocolVersion }, { "token", token },
        { "version", kHostVersion } });
}

std::optional<Discovery> read_discovery(const fs::path& path)
{
    auto text = read_file(path);
    if (!text)
        return std::nullopt;
    return parse_discovery(*text);
}

std::optional<Discovery> parse_discovery(std::string_view text)
{
    auto j = parse_json_lenient(text);
    if (!j || !j->is_object())
        return std::nullopt;
    auto port = j->find("port");
    if (port == j->end() || !port->is_number_unsigned())
        return std::nullopt;
    auto low = static_cast<std::uint16_t>(port->get<std::uint64_t>() & 0xFFFF);
    if (low == 0)
        return std::nullopt;
    auto token = j->find("token");
    if (token == j->end() || !token->is_string() || token->get<std::string>().empty())
        return std::nullopt;
    long pid = 0;
    if (auto p = j->find("pid"); p != j->end() && p->is_number_unsigned() && p->get<std::uint64_t>() <= 0x7fffffffu)
        pid = static_cast<long>(p->get<std::uint64_t>());
    return Discovery { token->get<std::string>(), low, pid };
}

std::string owner_fingerprint(const std::string& token) { return sha256_hex(token).substr(0, 16); }

} // namespace qv::hostproto
