// A value behind its own mutex: the only way to reach it is under the lock.
#pragma once

#include <mutex>
#include <utility>

namespace qv {

template<class T>
class Locked {
public:
    Locked() = default;
    explicit Locked(T value)
        : m_value(std::move(value))
    {
    }

    class Guard {
    public:
        Guard(std::mutex& m, T& v)
            : m_lock(m)
            , m_value(v)
        {
        }
        T& operator*() { return m_value; }
        T* operator->() { return &m_value; }

    private:
        std::unique_lock<std::mutex> m_lock;
        T& m_value;
    };

    Guard lock() { return Guard(m_mutex, m_value); }

    template<class F>
    decltype(auto) with(F&& fn)
    {
        std::lock_guard g(m_mutex);
        return fn(m_value);
    }

    T get() const
    {
        std::lock_guard g(m_mutex);
        return m_value;
    }
    void set(T value)
    {
        std::lock_guard g(m_mutex);
        m_value = std::move(value);
    }

private:
    mutable std::mutex m_mutex;
    T m_value {};
};

} // namespace qv
