// Gives each test its own empty data folder by pointing XDG_DATA_HOME at a fresh directory.
#pragma once

#include "core/fs.hpp"

#include <cstdlib>
#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace qv::test {

class TempDataHome : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string tmpl = (fs::temp_directory_path() / "qv-shell-XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        m_root = tmpl;
        if (const char* old = std::getenv("XDG_DATA_HOME"))
            m_old_xdg = old;
        if (const char* old = std::getenv("HOME"))
            m_old_home = old;
        ::setenv("XDG_DATA_HOME", (m_root / "data").c_str(), 1);
    }
    void TearDown() override
    {
        restore("XDG_DATA_HOME", m_old_xdg);
        restore("HOME", m_old_home);
        std::error_code ec;
        fs::permissions(m_root, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(m_root, ec);
    }

    fs::path root() const { return m_root; }
    fs::path app_dir() const;

private:
    static void restore(const char* name, const std::optional<std::string>& value)
    {
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    fs::path m_root;
    std::optional<std::string> m_old_xdg, m_old_home;
};

} // namespace qv::test
