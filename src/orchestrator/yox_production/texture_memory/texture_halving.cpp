/*
 * Computes one halving of a texture's import size, starting from the plan's values where it
 * already holds the texture, and the bytes this saves.
 */
#include "orchestrator/yox_production/texture_memory/texture_halving.hpp"

namespace kiv::orchestrator {

std::optional<TextureHalvingStep> plan_texture_halving_step(const PlannedTextureChanges& plan,
                                                            const TextureHalvingSubject& texture,
                                                            const TextureBytesEstimate& estimate) {
  std::uint32_t limit = texture.max_size;
  std::string format(texture.format);
  std::uint64_t current = texture.estimated_bytes;
  // Planned values replace the imported ones, so repeated calls go from 2048 to 1024 and then to
  // 512 once each step is entered in the plan.
  if (auto planned = plan.find(texture.path); planned != plan.end()) {
    limit = planned->second.max_size;
    format = planned->second.format;
    current = planned->second.estimated_bytes;
  }
  const std::uint32_t larger = std::max(texture.width, texture.height);
  // A limit above the real size has no effect. For 4096x2048 with limit 2048, effective is 2048,
  // new_max 1024 and divisor 4, giving 1024x512.
  const std::uint32_t effective = std::min(larger, limit);
  if (effective <= 512) return std::nullopt;
  const std::uint32_t new_max = effective / 2;
  const std::uint32_t divisor = larger / new_max;  // >= 2, since larger >= effective
  // A narrow side could divide to 0, which has no estimate, so it stays at least 1.
  const std::uint32_t new_width = std::max<std::uint32_t>(texture.width / divisor, 1);
  const std::uint32_t new_height = std::max<std::uint32_t>(texture.height / divisor, 1);
  const auto bytes = estimate(new_width, new_height, texture.mipmap, format, 1);
  if (!bytes) return std::nullopt;
  // An estimate above the current one gives no saving rather than wrapping.
  const std::uint64_t saving = current > *bytes ? current - *bytes : 0;
  return TextureHalvingStep{std::move(format), saving, new_max, *bytes, new_width, new_height};
}

}  // namespace kiv::orchestrator
