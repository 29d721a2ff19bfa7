/*
 * Turns finished pixels into encoded bytes held in memory: one RGBA picture into a PNG string, or
 * a run of palette-indexed frames into a looping GIF. The GIF side hands giflib a write callback,
 * so screen header, frames and trailer all pass through one function that appends to a shared
 * buffer and enforces the byte limit. The calls go constructor, then add_frame for each frame,
 * then finish, and the buffer is a complete GIF only once finish has answered Ok. Errors are
 * sticky: flags in the shared state make later calls answer the same failure, with TooLarge taking
 * precedence over Failed.
 */
#include "provider-host/share_image/image_encoders.hpp"

#include <cstdlib>
#include <cstring>

#include <gif_lib.h>
#include <spng.h>

namespace kiv::provider_host {

ShareResult<std::string> encode_rgba_png(const RgbaPicture& picture) {
  // Four bytes per pixel are required exactly, so the encoder cannot read past a short pixel
  // vector.
  if (picture.width == 0 || picture.height == 0 || picture.pixels.size() != picture.pixel_count() * 4) {
    return Err(ShareImageFailure::Encode);
  }
  std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> ctx(spng_ctx_new(SPNG_CTX_ENCODER), spng_ctx_free);
  if (!ctx) return Err(ShareImageFailure::Encode);
  if (spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1) != 0) return Err(ShareImageFailure::Encode);
  spng_ihdr header{};
  header.width = picture.width;
  header.height = picture.height;
  header.bit_depth = 8;
  header.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
  if (spng_set_ihdr(ctx.get(), &header) != 0) return Err(ShareImageFailure::Encode);
  // SPNG_FMT_PNG means the pixels are already laid out as the header above describes; FINALIZE
  // also writes the closing chunk, so the buffer fetched next is a whole file.
  if (spng_encode_image(ctx.get(), picture.pixels.data(), picture.pixels.size(), SPNG_FMT_PNG,
                        SPNG_ENCODE_FINALIZE) != 0) {
    return Err(ShareImageFailure::Encode);
  }
  std::size_t length = 0;
  int error = 0;
  // The buffer now belongs to the caller and came from malloc, hence std::free on both paths once
  // the bytes are copied.
  void* buffer = spng_get_png_buffer(ctx.get(), &length, &error);
  if (buffer == nullptr || error != 0) {
    std::free(buffer);
    return Err(ShareImageFailure::Encode);
  }
  std::string out(static_cast<const char*>(buffer), length);
  std::free(buffer);
  return out;
}

struct AnimatedGifWriter::State {
  GifFileType* gif = nullptr;
  std::string out;
  std::uint64_t max_bytes = 0;
  std::uint32_t edge = 0;
  bool too_large = false;
  bool failed = false;
  bool finished = false;

  // Closes a writer dropped before finish. Closing still writes a trailer through the callback,
  // which works because this body runs before the member `out` is destroyed.
  ~State() {
    if (gif != nullptr) {
      int error = 0;
      EGifCloseFile(gif, &error);
    }
  }
};

namespace detail_image_encoders {

// Returning fewer bytes than asked is how giflib learns that a write failed. A chunk that does not
// fit is refused whole: with a limit of 100 and 90 bytes stored, a chunk of 20 adds nothing, so
// `out` stays within max_bytes.
int gif_write_bytes(GifFileType* gif, const GifByteType* data, int length) {
  auto* state = static_cast<AnimatedGifWriter::State*>(gif->UserData);
  if (length < 0) return 0;
  if (state->out.size() + static_cast<std::size_t>(length) > state->max_bytes) {
    state->too_large = true;
    return 0;
  }
  state->out.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length));
  return length;
}

}  // namespace detail_image_encoders

AnimatedGifWriter::AnimatedGifWriter(std::uint32_t edge, std::uint64_t max_bytes) : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.max_bytes = max_bytes;
  s.edge = edge;
  int error = 0;
  // giflib keeps this State pointer as UserData for every later write; the State lives on the
  // heap, so its address is stable.
  s.gif = EGifOpen(&s, detail_image_encoders::gif_write_bytes, &error);
  // GIF stores screen and frame sizes in 16 bits, hence the 65535 bound.
  if (s.gif == nullptr || edge == 0 || edge > 65535) {
    s.failed = true;
    return;
  }
  // Must come before the screen descriptor, because that call writes the version stamp at the
  // start of the file.
  EGifSetGifVersion(s.gif, true);
  if (EGifPutScreenDesc(s.gif, static_cast<int>(edge), static_cast<int>(edge), 8, 0, nullptr) == GIF_ERROR) {
    s.failed = true;
    return;
  }
  // The NETSCAPE2.0 application block: loop count 0 repeats forever.
  static const GifByteType kApplication[] = {'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'};
  static const GifByteType kLoop[] = {1, 0, 0};
  if (EGifPutExtensionLeader(s.gif, APPLICATION_EXT_FUNC_CODE) == GIF_ERROR ||
      EGifPutExtensionBlock(s.gif, sizeof kApplication, kApplication) == GIF_ERROR ||
      EGifPutExtensionBlock(s.gif, sizeof kLoop, kLoop) == GIF_ERROR ||
      EGifPutExtensionTrailer(s.gif) == GIF_ERROR) {
    s.failed = true;
  }
}

AnimatedGifWriter::~AnimatedGifWriter() = default;

AnimatedGifWriter::Outcome AnimatedGifWriter::add_frame(std::span<const std::uint8_t> indices,
                                                        const std::array<GifColor, 256>& palette,
                                                        std::uint16_t delay) {
  State& s = *state_;
  auto outcome = [&]() { return s.too_large ? Outcome::TooLarge : Outcome::Failed; };
  // A call after finish lands here too and answers Failed; the giflib handle is already gone by
  // then.
  if (s.failed || s.too_large || s.finished) return outcome();
  if (indices.size() != std::size_t{s.edge} * s.edge) {
    s.failed = true;
    return Outcome::Failed;
  }
  GraphicsControlBlock control{};
  control.DisposalMode = DISPOSE_DO_NOT;
  control.UserInputFlag = false;
  control.DelayTime = delay;
  control.TransparentColor = NO_TRANSPARENT_COLOR;
  GifByteType extension[4];
  EGifGCBToExtension(&control, extension);
  if (EGifPutExtension(s.gif, GRAPHICS_EXT_FUNC_CODE, 4, extension) == GIF_ERROR) {
    // A write refused for size is not also marked as failed, so the two causes stay apart.
    s.failed = !s.too_large;
    return outcome();
  }
  GifColorType colors[256];
  for (std::size_t i = 0; i < 256; ++i) colors[i] = GifColorType{palette[i].red, palette[i].green, palette[i].blue};
  ColorMapObject* map = GifMakeMapObject(256, colors);
  if (map == nullptr) {
    s.failed = true;
    return Outcome::Failed;
  }
  bool ok = EGifPutImageDesc(s.gif, 0, 0, static_cast<int>(s.edge), static_cast<int>(s.edge), false, map) != GIF_ERROR;
  // The image descriptor call made its own copy of the map, so ours is released whether or not
  // that call succeeded.
  GifFreeMapObject(map);
  for (std::uint32_t y = 0; ok && y < s.edge; ++y) {
    // giflib takes a non-const row; it does not change it.
    auto* row = const_cast<GifPixelType*>(indices.data() + std::size_t{y} * s.edge);
    ok = EGifPutLine(s.gif, row, static_cast<int>(s.edge)) != GIF_ERROR;
  }
  // Covers the descriptor and the rows alike, since the loop stops at the first row that fails.
  // What was written before stays in `out`.
  if (!ok) {
    s.failed = !s.too_large;
    return outcome();
  }
  return Outcome::Ok;
}

AnimatedGifWriter::Outcome AnimatedGifWriter::finish() {
  State& s = *state_;
  if (s.failed || s.too_large) return s.too_large ? Outcome::TooLarge : Outcome::Failed;
  if (s.finished) return Outcome::Ok;
  int error = 0;
  int rc = EGifCloseFile(s.gif, &error);
  // EGifCloseFile released the handle; clearing the pointer keeps ~State from closing it a second
  // time.
  s.gif = nullptr;
  s.finished = true;
  // The trailer's write is not checked by the library: look at the flag.
  if (s.too_large) return Outcome::TooLarge;
  if (rc == GIF_ERROR) {
    s.failed = true;
    return Outcome::Failed;
  }
  return Outcome::Ok;
}

const std::string& AnimatedGifWriter::bytes() const { return state_->out; }

}  // namespace kiv::provider_host
