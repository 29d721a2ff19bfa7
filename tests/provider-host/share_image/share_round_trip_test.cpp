/*
 * Draws synthetic frames, stamps a share code into them through the PNG and GIF exporters, and
 * reads the code back from the produced bytes. The helpers at the top serve the tests: an
 * in-memory frame source counts its reads, read_code folds success and failure into one string,
 * and inspect_gif parses a GIF with giflib rather than with the project's own reader. The PNG
 * tests go on to re-encode or paint over the picture before reading. The GIF tests check how a
 * size and frame step are chosen under a byte budget, and the last test looks at the palette step
 * by itself.
 */
#include <gtest/gtest.h>

#include <gif_lib.h>

#include <algorithm>
#include <cstring>

#include <string>
#include <vector>

#include "provider-host/share_image/image_decoders.hpp"
#include "provider-host/share_image/image_encoders.hpp"
#include "provider-host/share_image/image_ops.hpp"
#include "provider-host/share_image/share_code_reader.hpp"
#include "provider-host/share_image/share_gif_export.hpp"
#include "provider-host/share_image/share_plate.hpp"
#include "provider-host/share_image/share_png_export.hpp"
#include "share_image_fixtures.hpp"

namespace share_round_trip_test {

using kiv::provider_host::read_share_code_from_image;
using kiv::provider_host::RgbaPicture;
using kiv::provider_host::ShareImageFailure;
namespace fixtures = kiv::share_image_test_support;
namespace ph = kiv::provider_host;

// Turntable frames from memory; one index can be made unreadable.
class MemoryFrames : public ph::TurntableFrameSource {
 public:
  // The list must not be empty, because the index is reduced modulo its size.
  explicit MemoryFrames(std::vector<std::string> frames) : frames_(std::move(frames)) {}
  // Counts the read before deciding whether it fails, so a broken index is counted too. The index
  // must lie in 0 to 59, the extent of reads; a shorter picture list repeats, so with three
  // pictures index 31 gives picture 1.
  kiv::Result<std::string, kiv::orchestrator::AppErrorV1> read_frame_png(int index) const override {
    ++reads[static_cast<std::size_t>(index)];
    if (index == broken) return kiv::Err(kiv::orchestrator::AppErrorV1{});
    return frames_[static_cast<std::size_t>(index) % frames_.size()];
  }
  // -1 matches no valid index, so nothing fails until a test sets it.
  int broken = -1;
  // Mutable because read_frame_png is const in the interface yet has to count.
  mutable std::vector<int> reads = std::vector<int>(60, 0);

 private:
  std::vector<std::string> frames_;
};

// Three different frames repeated over the turn.
MemoryFrames turntable(std::uint32_t edge) {
  std::vector<std::string> frames;
  for (std::uint8_t grey : {206, 158, 206}) {
    RgbaPicture frame = fixtures::draw_turntable_frame(edge, grey);
    // Sets the green channel of the centre pixel to 0, 40 and 80 in turn. Without this the first
    // and third frames, both drawn with grey 206, would be the same picture.
    frame.at(edge / 2, edge / 2)[1] = static_cast<std::uint8_t>(frames.size() * 40);
    frames.push_back(*ph::encode_rgba_png(frame));
  }
  return MemoryFrames(std::move(frames));
}

// Returns either the code or the failure's code string, so a single string comparison covers both
// outcomes and a failing test prints the reason.
std::string read_code(const std::string& bytes) {
  auto read = read_share_code_from_image(fixtures::as_bytes(bytes));
  if (!read) return std::string(ph::share_image_failure_code(read.error()));
  return read->code;
}

// One source is larger than the output and one smaller, so both scaling directions are covered.
TEST(ShareRoundTrip, PngExportOfAnyFrameSizeIs1024WithThePlateAndReadsBack) {
  for (std::uint32_t edge : {2048u, 700u}) {
    const std::string frame_png = *ph::encode_rgba_png(fixtures::draw_turntable_frame(edge, 206));
    // The code goes in with lower-case letters and is expected back in upper case.
    auto exported = ph::render_share_png_from_frame(fixtures::as_bytes(frame_png), std::string_view("0123456789ab"));
    ASSERT_TRUE(exported) << edge;
    auto picture = ph::decode_png_picture(fixtures::as_bytes(*exported));
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width, 1024u);
    EXPECT_EQ(picture->height, 1024u);
    // Two neighbouring pixels fix the plate's left edge: at x = 640 its light grey 240 begins,
    // while x = 639 still has the frame's 206.
    EXPECT_EQ(picture->at(640, 816)[0], 240);
    EXPECT_EQ(picture->at(639, 816)[0], 206);
    EXPECT_EQ(read_code(*exported), "0123456789AB") << edge;
  }
}

TEST(ShareRoundTrip, ReEncodedUploadsStillCarryTheCode) {
  const std::string frame_png = *ph::encode_rgba_png(fixtures::draw_turntable_frame(1024, 206));
  auto exported = ph::render_share_png_from_frame(fixtures::as_bytes(frame_png), std::string_view("ABCDEFGHJKMN"));
  ASSERT_TRUE(exported);
  // Works on decoded pixels, so the re-encoded files below can get the code from the picture
  // alone.
  RgbaPicture picture = *ph::decode_png_picture(fixtures::as_bytes(*exported));
  EXPECT_EQ(read_code(fixtures::encode_jpeg(picture, 75)), "ABCDEFGHJKMN");
  EXPECT_EQ(read_code(fixtures::encode_webp(picture, 90, false)), "ABCDEFGHJKMN");
  EXPECT_EQ(read_code(fixtures::encode_webp(picture, 100, true)), "ABCDEFGHJKMN");

  // The plate covered: the faint copy over the grey band still gives it.
  auto g = ph::share_mark_geometry(1024, 1024, ph::ShareCorner::BottomRight);
  RgbaPicture covered = picture;
  // The cover reaches 4 pixels past the plate on all four sides: the origin moves by -4, and the
  // size grows by 8 to make up for that shift and add the far margin.
  ph::fill_rectangle(covered, g.plate_x - 4, g.plate_y - 4, g.plate_width + 8, g.plate_height + 8, 20, 160, 40, 255);
  EXPECT_EQ(read_code(*ph::encode_rgba_png(covered)), "ABCDEFGHJKMN");
  // Covered and without a band: nothing left to read.
  RgbaPicture gradient = *ph::stamp_share_code_into_frame(fixtures::draw_gradient(1024, 1024),
                                                          std::string_view("ABCDEFGHJKMN"), ph::ShareCorner::BottomRight);
  // The geometry computed above still applies, since this picture has the same 1024 x 1024 size
  // and the same corner.
  ph::fill_rectangle(gradient, g.plate_x, g.plate_y, g.plate_width, g.plate_height, 20, 160, 40, 255);
  EXPECT_EQ(read_code(*ph::encode_rgba_png(gradient)), "share_image_no_code");
}

// The failure must be the missing code, not an undecodable picture, which shows that the export
// itself is a readable image.
TEST(ShareRoundTrip, ExportWithoutCodeHasNothingToRead) {
  const std::string frame_png = *ph::encode_rgba_png(fixtures::draw_turntable_frame(1024, 206));
  auto exported = ph::render_share_png_from_frame(fixtures::as_bytes(frame_png), std::nullopt);
  ASSERT_TRUE(exported);
  EXPECT_EQ(read_code(*exported), "share_image_no_code");
}

// The defaults describe a GIF that could not be read: zero width and zero frames.
// reserved_entries_ok starts true and is merely cleared by a mismatch, so it means something only
// together with the frame count.
struct GifFacts {
  int width = 0;
  int frames = 0;
  std::vector<int> delays;
  std::vector<int> disposals;
  bool loops_forever = false;
  bool reserved_entries_ok = true;
  bool has_global_map = false;
};

GifFacts inspect_gif(const std::string& bytes) {
  struct Input {
    const std::string* bytes;
    std::size_t offset = 0;
  } input{&bytes};
  // Read callback for giflib, which hands back &input as UserData. Near the end of the data it
  // copies just what is left and returns that shorter count, so it never reads past the string.
  auto reader = [](GifFileType* gif, GifByteType* out, int n) {
    auto* in = static_cast<Input*>(gif->UserData);
    std::size_t take = std::min<std::size_t>(static_cast<std::size_t>(n), in->bytes->size() - in->offset);
    std::memcpy(out, in->bytes->data() + in->offset, take);
    in->offset += take;
    return static_cast<int>(take);
  };
  int error = 0;
  GifFileType* gif = DGifOpen(&input, reader, &error);
  GifFacts facts;
  if (gif == nullptr || DGifSlurp(gif) != GIF_OK) return facts;
  facts.width = gif->SWidth;
  facts.frames = gif->ImageCount;
  facts.has_global_map = gif->SColorMap != nullptr;
  // Expected first nine palette entries, in order. Each triple is a middle grey minus 2, plus 2,
  // and the grey itself, for example 238, 242, 240; the middles are the plate's 240 and the two
  // turntable greys, 158 and 206.
  const int greys[9] = {238, 242, 240, 156, 160, 158, 204, 208, 206};
  for (int i = 0; i < gif->ImageCount; ++i) {
    // Zeroed first, so an image without a control block reports delay 0 and fails the delay
    // comparison.
    GraphicsControlBlock control{};
    DGifSavedExtensionToGCB(gif, i, &control);
    facts.delays.push_back(control.DelayTime);
    facts.disposals.push_back(control.DisposalMode);
    const ColorMapObject* map = gif->SavedImages[i].ImageDesc.ColorMap;
    if (map == nullptr || map->ColorCount != 256) {
      facts.reserved_entries_ok = false;
      continue;
    }
    for (int k = 0; k < 9; ++k) {
      const GifColorType& c = map->Colors[k];
      if (c.Red != greys[k] || c.Green != greys[k] || c.Blue != greys[k]) facts.reserved_entries_ok = false;
    }
    for (int e = 0; e < gif->SavedImages[i].ExtensionBlockCount; ++e) {
      const ExtensionBlock& block = gif->SavedImages[i].ExtensionBlocks[e];
      if (block.Function == APPLICATION_EXT_FUNC_CODE && block.ByteCount == 11 &&
          std::memcmp(block.Bytes, "NETSCAPE2.0", 11) == 0) {
        const ExtensionBlock& data = gif->SavedImages[i].ExtensionBlocks[e + 1];
        // The sub-block holds the id 1 and then the loop count as two bytes, low byte first; a
        // count of 0 means repeat forever.
        facts.loops_forever = data.ByteCount == 3 && data.Bytes[0] == 1 && data.Bytes[1] == 0 && data.Bytes[2] == 0;
      }
    }
  }
  DGifCloseFile(gif, &error);
  return facts;
}

TEST(ShareRoundTrip, GifLadderTakesTheFirstCandidateWithinTheBudget) {
  MemoryFrames frames = turntable(512);
  // Find the sizes of two candidates, then allow only the smaller one.
  const ph::ShareGifCandidate every_second[] = {{512, 2}};
  const ph::ShareGifCandidate every_sixth[] = {{512, 6}};
  // A budget of 1 GiB rules nothing out, so this gives the natural size of the candidate.
  auto large = ph::encode_share_turntable_gif_with(frames, std::string_view("0123456789AB"), every_second, 1u << 30);
  auto small = ph::encode_share_turntable_gif_with(frames, std::string_view("0123456789AB"), every_sixth, 1u << 30);
  ASSERT_TRUE(large);
  ASSERT_TRUE(small);
  EXPECT_EQ(large->frames, 30);
  // Must be strictly smaller: the small size becomes the budget below, and an equal first
  // candidate would fit and be chosen.
  ASSERT_LT(small->bytes.size(), large->bytes.size());

  const ph::ShareGifCandidate ladder[] = {{512, 2}, {512, 6}};
  // Both encodings above have already read frames, so the counts restart here.
  std::fill(frames.reads.begin(), frames.reads.end(), 0);
  // The budget equals the small file's size exactly, so the limit is shown to be inclusive.
  auto chosen = ph::encode_share_turntable_gif_with(frames, std::string_view("0123456789AB"), ladder,
                                                    small->bytes.size());
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->edge, 512u);
  EXPECT_EQ(chosen->frames, 10);
  EXPECT_EQ(chosen->bytes, small->bytes);  // the same frames give the same bytes
  // Each frame is read at most once for the whole ladder.
  EXPECT_EQ(*std::max_element(frames.reads.begin(), frames.reads.end()), 1);
  // Step 6 visits 0, 6 up to 54, ten frames. All are even, so the step 2 candidate tried first has
  // already needed them.
  EXPECT_EQ(frames.reads[54], 1);

  GifFacts facts = inspect_gif(chosen->bytes);
  EXPECT_EQ(facts.width, 512);
  EXPECT_EQ(facts.frames, 10);
  // Delays are in hundredths of a second: ten frames of 48 make a turn of 4.8 seconds.
  EXPECT_EQ(facts.delays, std::vector<int>(10, 48));
  EXPECT_EQ(facts.disposals, std::vector<int>(10, DISPOSE_DO_NOT));
  EXPECT_TRUE(facts.loops_forever);
  EXPECT_TRUE(facts.reserved_entries_ok);
  EXPECT_FALSE(facts.has_global_map);
  EXPECT_EQ(read_code(chosen->bytes), "0123456789AB");

  auto none = ph::encode_share_turntable_gif_with(frames, std::string_view("0123456789AB"), ladder, 1000);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), ShareImageFailure::TooLarge);
}

TEST(ShareRoundTrip, GifCandidatesAndFailures) {
  // Quality falls in this order: first the edge shrinks at full frame rate, then frames are
  // dropped. Of 60 frames, steps 2, 3 and 6 keep 30, 20 and 10.
  const std::vector<std::pair<std::uint32_t, int>> expected = {{1024, 1}, {768, 1}, {512, 1},
                                                               {512, 2},  {512, 3}, {512, 6}};
  std::vector<std::pair<std::uint32_t, int>> actual;
  for (const auto& c : ph::share_gif_candidates()) actual.emplace_back(c.edge, c.step);
  EXPECT_EQ(actual, expected);

  const ph::ShareGifCandidate one[] = {{512, 6}};
  MemoryFrames unreadable = turntable(512);
  // 30 is a multiple of 6, so the step 6 candidate does reach it; an index such as 31 would be
  // skipped and the failure would not show.
  unreadable.broken = 30;
  auto failed = ph::encode_share_turntable_gif_with(unreadable, std::nullopt, one, 1u << 30);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), ShareImageFailure::Invalid);

  MemoryFrames not_png({"not a picture"});
  auto undecodable = ph::encode_share_turntable_gif_with(not_png, std::nullopt, one, 1u << 30);
  ASSERT_FALSE(undecodable);
  EXPECT_EQ(undecodable.error(), ShareImageFailure::Invalid);

  // This source is a valid PNG, so the refusal comes from the 300 pixel size and has its own
  // failure value.
  MemoryFrames tiny({*ph::encode_rgba_png(fixtures::draw_gradient(300, 300))});
  const ph::ShareGifCandidate too_small[] = {{300, 6}};
  auto refused = ph::encode_share_turntable_gif_with(tiny, std::nullopt, too_small, 1u << 30);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), ShareImageFailure::Dimensions);
}

TEST(ShareRoundTrip, QuantisedFramesMapReservedGreysExactly) {
  RgbaPicture frame = fixtures::draw_gradient(64, 64);
  const int greys[9] = {238, 242, 240, 156, 160, 158, 204, 208, 206};
  // Paints nine 4 x 4 blocks along the top edge, block k starting at x = 4k. In the row-major
  // index array the top left pixel of block k is therefore element 4k, which has to hold palette
  // entry k.
  for (int k = 0; k < 9; ++k) ph::fill_rectangle(frame, k * 4, 0, 4, 4, greys[k], greys[k], greys[k], 255);
  auto quantized = ph::quantize_share_frame(frame);
  for (int k = 0; k < 9; ++k) EXPECT_EQ(quantized.indices[static_cast<std::size_t>(k * 4)], k);
  // Everything else is a learnt colour.
  EXPECT_GE(quantized.indices[64 * 63 + 63], 9);
  // Deterministic: the same pixels give the same palette and indices.
  auto again = ph::quantize_share_frame(frame);
  EXPECT_EQ(again.indices, quantized.indices);
  EXPECT_EQ(again.palette, quantized.palette);
}

}  // namespace share_round_trip_test
