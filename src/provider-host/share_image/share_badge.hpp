// The badge drawn on every share image: a built-in 32 x 32 RGBA PNG.
#pragma once

#include <cstdint>
#include <span>

namespace kiv::provider_host {

std::span<const std::uint8_t> share_badge_png();

}  // namespace kiv::provider_host
