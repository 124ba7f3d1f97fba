// Owning handles for directory streams (and the one owned file descriptor of core).
#pragma once

#include "core/unique_fd.hpp"

#include <dirent.h>
#include <unistd.h>
#include <utility>

namespace qv::files {

using qv::UniqueFd;

// A directory stream; closing it also closes the descriptor it was opened from.
class UniqueDir {
public:
    UniqueDir() = default;
    explicit UniqueDir(DIR* d)
        : m_dir(d)
    {
    }
    ~UniqueDir()
    {
        if (m_dir)
            ::closedir(m_dir);
    }
    UniqueDir(UniqueDir&& o) noexcept
        : m_dir(std::exchange(o.m_dir, nullptr))
    {
    }
    UniqueDir& operator=(UniqueDir&& o) noexcept
    {
        if (this != &o) {
            if (m_dir)
                ::closedir(m_dir);
            m_dir = std::exchange(o.m_dir, nullptr);
        }
        return *this;
    }
    UniqueDir(const UniqueDir&) = delete;
    UniqueDir& operator=(const UniqueDir&) = delete;

    DIR* get() const { return m_dir; }
    explicit operator bool() const { return m_dir != nullptr; }
    int fd() const { return ::dirfd(m_dir); }

private:
    DIR* m_dir = nullptr;
};

// Opens a directory stream relative to a directory descriptor (or AT_FDCWD) without following
// a symbolic link in the last component. Null with errno set on failure.
UniqueDir open_dir_at(int dirfd, const char* name, bool follow_last = false);

} // namespace qv::files
