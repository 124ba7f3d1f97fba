// The time limits of the application's modules. Each module declares its limits as a plain value
// type whose defaults are the ones the application runs with (a module's header holds it, so
// the layers stay apart); the App holds one value of each, made with the defaults the first
// time a module asks for it, and the module's work reads its limits from there. Tests shorten a
// module's limits through the App they build, before starting the work that reads them.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <typeindex>
#include <typeinfo>

namespace qv {

class Timings {
public:
    Timings() = default;
    Timings(const Timings&) = delete;
    Timings& operator=(const Timings&) = delete;

    // The App's value of the module's timing type T. The reference stays valid as long as the
    // App lives.
    template <class T> T& get()
    {
        std::lock_guard lock(m_mutex);
        auto& slot = m_values[std::type_index(typeid(T))];
        if (!slot)
            slot = std::make_shared<T>();
        return *static_cast<T*>(slot.get());
    }

private:
    std::mutex m_mutex;
    std::map<std::type_index, std::shared_ptr<void>> m_values;
};

} // namespace qv
