// Animated share images: the line's turntable as an endlessly repeating GIF
// within the export budget, trading resolution first and frame rate second.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "orchestrator/records/task_records.hpp"
#include "provider-host/share_image/share_picture.hpp"

namespace kiv::provider_host {

inline constexpr int kTurntableFrameCount = 60;

// Where the frames of a line's baked turntable come from.
class TurntableFrameSource {
 public:
  virtual ~TurntableFrameSource() = default;
  // The PNG bytes of frame `index` (0 to 59).
  virtual Result<std::string, orchestrator::AppErrorV1> read_frame_png(int index) const = 0;
};

struct ShareGifCandidate {
  std::uint32_t edge = 0;  // frame size in pixels
  int step = 1;            // every step-th turntable frame
};

// The candidates in the order they are tried.
std::span<const ShareGifCandidate> share_gif_candidates();

// The reserved palette entries 0 to 8: the plate and band greys.
inline constexpr std::array<std::uint8_t, 9> kShareReservedGreys = {238, 242, 240, 156, 160, 158, 204, 208, 206};

// One frame as palette indices and its 256-entry palette: the reserved greys
// first, then 247 NeuQuant colours of the frame (sampling factor 10).
struct QuantizedShareFrame {
  std::vector<std::uint8_t> indices;
  std::array<std::array<std::uint8_t, 3>, 256> palette{};
};
QuantizedShareFrame quantize_share_frame(const RgbaPicture& frame);

struct ShareGif {
  std::string bytes;
  std::uint32_t edge = 0;
  int frames = 0;
};

// The first candidate whose GIF fits in 8388608 bytes. A frame that cannot
// be read is Invalid; decoding and stamping failures are returned; a writer
// failure is Encode; TooLarge when no candidate fits.
ShareResult<ShareGif> encode_share_turntable_gif(const TurntableFrameSource& frames,
                                                 std::optional<std::string_view> code);

// The same over an explicit list of candidates (tests and benchmarks).
ShareResult<ShareGif> encode_share_turntable_gif_with(const TurntableFrameSource& frames,
                                                      std::optional<std::string_view> code,
                                                      std::span<const ShareGifCandidate> candidates,
                                                      std::uint64_t max_bytes);

}  // namespace kiv::provider_host
