// The default window icon: the 32 x 32 application tile that every window opened without an icon of
// its own carries, as RGBA bytes (rows top to bottom, pixels left to right, red, green, blue, alpha).
// The table is generated at build time from icons/32x32.png.
#pragma once

#include <array>
#include <cstdint>

namespace kavet::context {

extern const std::array<uint8_t, 4096> DEFAULT_WINDOW_ICON_RGBA;
inline constexpr uint32_t DEFAULT_WINDOW_ICON_SIZE = 32;

}  // namespace kavet::context
