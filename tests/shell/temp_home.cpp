#include "temp_home.hpp"

#include "shell/app.hpp"

namespace qv::test {

fs::path TempDataHome::app_dir() const { return m_root / "data" / kAppIdentifier; }

} // namespace qv::test
