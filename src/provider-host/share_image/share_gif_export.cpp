/*
 * Turns turntable frames into one GIF within a byte limit, trying candidates in order until one
 * fits. A candidate's frames go through in batches: the calling thread reads their PNG bytes,
 * several threads decode, resize, stamp and quantise them, and the calling thread adds the results
 * to the writer in turntable order. The frame cache outlives the candidates, so moving to the next
 * one repeats the rendering but not the reads. A failed read, render or write ends the export,
 * while an oversized result only leads to the next candidate.
 */
#include "provider-host/share_image/share_gif_export.hpp"

#include <algorithm>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/usable_processors.hpp"
#include "provider-host/share_image/image_decoders.hpp"
#include "provider-host/share_image/image_encoders.hpp"
#include "provider-host/share_image/image_ops.hpp"
#include "provider-host/share_image/neuquant.hpp"
#include "provider-host/share_image/share_plate.hpp"

namespace kiv::provider_host {

namespace detail_share_gif_export {

// Steps 1, 2, 3 and 6 give 60, 30, 20 and 10 frames. Each divides 60, so the jump from the last
// frame back to the first is as wide as the others.
constexpr ShareGifCandidate kCandidates[] = {{1024, 1}, {768, 1}, {512, 1}, {512, 2}, {512, 3}, {512, 6}};
constexpr int kPaletteColors = 247;
constexpr int kSamplingFactor = 10;
// Decoded frames kept for the later candidates; beyond it a frame is kept
// as its PNG and decoded again when a candidate needs it.
constexpr std::uint64_t kDecodedCacheBytes = 384ull << 20;

// Each turntable frame is read once and decoded once for the whole ladder
// (within the cache budget). Reads happen on the calling thread; decoding
// may run on several threads at once, each for a different frame.
class FrameCache {
 public:
  // Holds a reference, so the source must outlive the cache. The entries are sized once and never
  // move, which lets threads work on different ones without a lock.
  explicit FrameCache(const TurntableFrameSource& source) : source_(source), entries_(kTurntableFrameCount) {}

  ShareResult<bool> read(int index) {
    Entry& entry = entries_[static_cast<std::size_t>(index)];
    // A flag rather than a test for empty bytes: frame() clears the PNG once the decoded picture
    // is kept, and the frame must still count as read.
    if (entry.read) return true;
    auto png = source_.read_frame_png(index);
    if (!png) return Err(ShareImageFailure::Invalid);
    entry.png = std::move(*png);
    entry.read = true;
    return true;
  }

  // The decoded frame; `read` must have succeeded for it.
  ShareResult<RgbaPicture> frame(int index) {
    Entry& entry = entries_[static_cast<std::size_t>(index)];
    if (entry.decoded) return *entry.decoded;
    const auto* data = reinterpret_cast<const std::uint8_t*>(entry.png.data());
    KIV_TRY(RgbaPicture picture, decode_share_input_image({data, entry.png.size()}));
    bool keep = false;
    {
      // Only the shared byte count needs the lock. The space is claimed before the copy is made,
      // so threads finishing together cannot overrun the budget. A 2048 x 2048 frame takes 16 MiB,
      // so 24 of them fit in 384 MiB.
      std::lock_guard<std::mutex> lock(mutex_);
      if (cached_bytes_ + picture.pixels.size() <= kDecodedCacheBytes) {
        cached_bytes_ += picture.pixels.size();
        keep = true;
      }
    }
    if (keep) {
      entry.decoded = picture;
      entry.png.clear();
      entry.png.shrink_to_fit();
    }
    return picture;
  }

 private:
  struct Entry {
    bool read = false;
    std::string png;
    std::optional<RgbaPicture> decoded;
  };
  const TurntableFrameSource& source_;
  std::vector<Entry> entries_;
  std::mutex mutex_;
  std::uint64_t cached_bytes_ = 0;
};

// One GIF frame of a candidate: decoded, resized, stamped and quantised.
ShareResult<QuantizedShareFrame> render_gif_frame(FrameCache& cache, int index, std::uint32_t edge,
                                                  std::optional<std::string_view> code) {
  KIV_TRY(RgbaPicture source, cache.frame(index));
  RgbaPicture resized = resize_lanczos3(source, edge, edge);
  // Stamped after resizing, so resampling does not blend the plate greys, and before quantising,
  // which maps those greys to their reserved entries.
  KIV_TRY(RgbaPicture stamped, stamp_share_code_into_frame(resized, code, ShareCorner::BottomRight));
  return quantize_share_frame(stamped);
}

// Frames rendered at the same time: the work per frame is independent and
// the result does not depend on the number.
std::size_t gif_render_threads() { return platform::pool_thread_count(4); }

}  // namespace detail_share_gif_export

std::span<const ShareGifCandidate> share_gif_candidates() { return detail_share_gif_export::kCandidates; }

QuantizedShareFrame quantize_share_frame(const RgbaPicture& frame) {
  namespace d = detail_share_gif_export;
  QuantizedShareFrame out;
  NeuQuant quantizer(frame.pixels, d::kPaletteColors, d::kSamplingFactor);
  for (std::size_t i = 0; i < kShareReservedGreys.size(); ++i) {
    const std::uint8_t g = kShareReservedGreys[i];
    out.palette[i] = {g, g, g};
  }
  for (int i = 0; i < quantizer.size(); ++i) {
    auto c = quantizer.color(i);
    out.palette[static_cast<std::size_t>(9 + i)] = {c[0], c[1], c[2]};
  }
  // Which reserved entry a grey value maps to (first match in palette order).
  std::array<int, 256> reserved{};
  reserved.fill(-1);
  // Filled from the last entry down, so among equal greys the lowest index is written last and
  // wins. Grey 240 maps to 2, grey 241 stays at -1.
  for (std::size_t i = kShareReservedGreys.size(); i-- > 0;) reserved[kShareReservedGreys[i]] = static_cast<int>(i);
  out.indices.resize(static_cast<std::size_t>(frame.pixel_count()));
  const std::uint8_t* p = frame.pixels.data();
  for (std::size_t i = 0; i < out.indices.size(); ++i, p += 4) {
    // A pixel takes a reserved entry only when its three channels are equal and match exactly;
    // alpha plays no part in this test. (238, 238, 238) becomes index 0, while (238, 238, 239)
    // goes to the quantiser, whose colours start at entry 9.
    if (p[0] == p[1] && p[1] == p[2] && reserved[p[0]] >= 0) {
      out.indices[i] = static_cast<std::uint8_t>(reserved[p[0]]);
    } else {
      out.indices[i] = static_cast<std::uint8_t>(9 + quantizer.index_of(p[0], p[1], p[2], p[3]));
    }
  }
  return out;
}

ShareResult<ShareGif> encode_share_turntable_gif_with(const TurntableFrameSource& frames,
                                                      std::optional<std::string_view> code,
                                                      std::span<const ShareGifCandidate> candidates,
                                                      std::uint64_t max_bytes) {
  namespace d = detail_share_gif_export;
  d::FrameCache cache(frames);
  const std::size_t threads = d::gif_render_threads();
  for (const ShareGifCandidate& candidate : candidates) {
    std::vector<int> indices;
    for (int index = 0; index < kTurntableFrameCount; index += std::max(1, candidate.step)) indices.push_back(index);
    AnimatedGifWriter writer(candidate.edge, max_bytes);
    bool too_large = false;
    for (std::size_t batch = 0; batch < indices.size() && !too_large; batch += threads) {
      const std::size_t end = std::min(indices.size(), batch + threads);
      // All reads of the batch finish before any worker starts, and the previous batch's workers
      // have been joined, so no entry is filled while another thread uses it.
      for (std::size_t k = batch; k < end; ++k) KIV_TRY_VOID(cache.read(indices[k]));
      std::vector<std::optional<ShareResult<QuantizedShareFrame>>> rendered(end - batch);
      std::vector<std::thread> workers;
      for (std::size_t k = batch; k < end; ++k) {
        // k is copied because the loop changes it; the other captures are references that stay
        // valid until the join below. Each worker writes its own preallocated slot.
        auto work = [&, k]() { rendered[k - batch] = d::render_gif_frame(cache, indices[k], candidate.edge, code); };
        if (k + 1 == end) {
          work();  // the calling thread takes the last frame of the batch
          continue;
        }
        try {
          workers.emplace_back(work);
        } catch (const std::system_error&) {
          work();  // no thread to spare: render it here
        }
      }
      for (std::thread& worker : workers) worker.join();
      for (auto& result : rendered) {
        if (!*result) return Err(result->error());
        QuantizedShareFrame& quantized = **result;
        std::array<GifColor, 256> palette{};
        for (std::size_t i = 0; i < 256; ++i) {
          palette[i] = GifColor{quantized.palette[i][0], quantized.palette[i][1], quantized.palette[i][2]};
        }
        // The delay grows with the step, so a full turn keeps its length: 60 frames at 8 and 10
        // frames at 48 both add up to 480.
        auto outcome = writer.add_frame(quantized.indices, palette, static_cast<std::uint16_t>(8 * candidate.step));
        if (outcome == AnimatedGifWriter::Outcome::TooLarge) {
          too_large = true;
          break;
        }
        if (outcome == AnimatedGifWriter::Outcome::Failed) return Err(ShareImageFailure::Encode);
      }
    }
    if (too_large) continue;
    auto outcome = writer.finish();
    if (outcome == AnimatedGifWriter::Outcome::TooLarge) continue;
    if (outcome == AnimatedGifWriter::Outcome::Failed) return Err(ShareImageFailure::Encode);
    return ShareGif{writer.bytes(), candidate.edge, static_cast<int>(indices.size())};
  }
  // Reached when every candidate was too large, or when the list is empty.
  return Err(ShareImageFailure::TooLarge);
}

ShareResult<ShareGif> encode_share_turntable_gif(const TurntableFrameSource& frames,
                                                 std::optional<std::string_view> code) {
  return encode_share_turntable_gif_with(frames, code, share_gif_candidates(), kShareExportMaxBytes);
}

}  // namespace kiv::provider_host
