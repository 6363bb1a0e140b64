#pragma once

namespace quorvane {

inline constexpr const char* Version = "v0.3.0";

}  // namespace quorvane
