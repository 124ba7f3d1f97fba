// Owning handles for file descriptors and directory streams.
#pragma once

#include <dirent.h>
#include <unistd.h>
#include <utility>

namespace qv::files {

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd)
        : m_fd(fd)
    {
    }
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& o) noexcept
        : m_fd(std::exchange(o.m_fd, -1))
    {
    }
    UniqueFd& operator=(UniqueFd&& o) noexcept
    {
        if (this != &o) {
            reset();
            m_fd = std::exchange(o.m_fd, -1);
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }
    int release() { return std::exchange(m_fd, -1); }
    void reset(int fd = -1)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd = -1;
};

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
