#include "desktop/blob_store.hpp"

#include "core/encode.hpp"

namespace qv::desktop {

std::string BlobStore::put(std::string bytes)
{
    auto id = secure_random_hex(32);
    auto now = std::chrono::steady_clock::now();
    auto m = m_entries.lock();
    std::erase_if(*m, [&](const auto& e) { return now - e.second.created > kLifetime; });
    (*m)[id] = Entry { std::move(bytes), now };
    return id;
}

std::optional<std::string> BlobStore::take(const std::string& id)
{
    auto m = m_entries.lock();
    auto it = m->find(id);
    if (it == m->end())
        return std::nullopt;
    auto bytes = std::move(it->second.bytes);
    m->erase(it);
    return bytes;
}

} // namespace qv::desktop
