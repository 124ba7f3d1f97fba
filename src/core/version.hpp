// The program's version, set once by the build (the project version in CMakeLists.txt).
#pragma once

namespace qv {

inline constexpr const char* kVersion = QV_VERSION;

} // namespace qv
