#include "desktop/blob_store.hpp"

#include "core/encode.hpp"

namespace qv::desktop {

std::string BlobStore::put(Bytes bytes, std::string owner)
{
    auto id = secure_random_hex(32);
    auto now = std::chrono::steady_clock::now();
    std::vector<Bytes> expired; // freed after the lock is released
    {
        auto m = m_entries.lock();
        std::erase_if(*m, [&](auto& e) {
            if (now - e.second.created <= kLifetime)
                return false;
            expired.push_back(std::move(e.second.bytes));
            return true;
        });
        (*m)[id] = Entry { std::move(bytes), std::move(owner), now };
    }
    return id;
}

std::optional<BlobStore::Bytes> BlobStore::take(const std::string& id)
{
    auto m = m_entries.lock();
    auto it = m->find(id);
    if (it == m->end())
        return std::nullopt;
    auto bytes = std::move(it->second.bytes);
    m->erase(it);
    return bytes;
}

void BlobStore::drop_owner(const std::string& owner)
{
    std::vector<Bytes> dropped; // freed after the lock is released
    auto m = m_entries.lock();
    std::erase_if(*m, [&](auto& e) {
        if (e.second.owner != owner)
            return false;
        dropped.push_back(std::move(e.second.bytes));
        return true;
    });
}

std::size_t BlobStore::bytes_held()
{
    return m_entries.with([](const auto& m) {
        std::size_t n = 0;
        for (const auto& [id, e] : m)
            n += e.bytes.size();
        return n;
    });
}

} // namespace qv::desktop
