// What halving one texture's maximum import size once more would change, for
// the texture-memory planner. The texture record and the byte estimate belong
// to the texture analyses; they come in through `Texture` (fields path,
// format, estimated_bytes, width, height, max_size, mipmap) and
// `TextureBytesEstimate`.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kiv::orchestrator {

// (width, height, mipmap, format, faces) -> estimated bytes, or none for an
// unknown format or out-of-range size.
using TextureBytesEstimate =
    std::function<std::optional<std::uint64_t>(std::uint32_t, std::uint32_t, bool, std::string_view, std::uint32_t)>;

// What the plan so far holds for one texture.
struct PlannedTextureChange {
  std::string format;
  std::uint32_t max_size = 0;
  std::uint64_t estimated_bytes = 0;

  bool operator==(const PlannedTextureChange&) const = default;
};
using PlannedTextureChanges = std::map<std::string, PlannedTextureChange, std::less<>>;

// The arithmetic of one halving, free of the texture record.
struct TextureHalvingStep {
  std::string format;  // the format the estimate used
  std::uint64_t saving = 0;
  std::uint32_t new_max_size = 0;
  std::uint64_t new_estimated_bytes = 0;
  std::uint32_t new_width = 0;
  std::uint32_t new_height = 0;
};

struct TextureHalvingSubject {
  std::string_view path;
  std::string_view format;
  std::uint64_t estimated_bytes = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t max_size = 0;
  bool mipmap = false;
};

std::optional<TextureHalvingStep> plan_texture_halving_step(const PlannedTextureChanges& plan,
                                                            const TextureHalvingSubject& texture,
                                                            const TextureBytesEstimate& estimate);

template <class Texture>
struct TextureHalvingProposal {
  std::string format;
  const Texture* texture = nullptr;
  std::uint64_t saving = 0;
  std::uint32_t new_max_size = 0;
  std::uint64_t new_estimated_bytes = 0;
};

// The proposal for halving `texture` once more, or none when its effective
// size is 512 or less or the estimate knows no answer.
template <class Texture>
std::optional<TextureHalvingProposal<Texture>> propose_texture_halving(const PlannedTextureChanges& plan,
                                                                       const Texture& texture,
                                                                       const TextureBytesEstimate& estimate) {
  const TextureHalvingSubject subject{texture.path,  texture.format,   texture.estimated_bytes, texture.width,
                                      texture.height, texture.max_size, texture.mipmap};
  auto step = plan_texture_halving_step(plan, subject, estimate);
  if (!step) return std::nullopt;
  return TextureHalvingProposal<Texture>{std::move(step->format), &texture, step->saving, step->new_max_size,
                                         step->new_estimated_bytes};
}

}  // namespace kiv::orchestrator
