// The version both programs report (--version, the About box), set once in
// the top-level CMakeLists.txt.
#pragma once

namespace scooter {

inline constexpr const char* kVersion = BENCH_TOOLS_VERSION;

}  // namespace scooter
