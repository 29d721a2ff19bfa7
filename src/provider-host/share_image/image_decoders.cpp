#include "provider-host/share_image/image_decoders.hpp"

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include <gif_lib.h>
#include <jpeglib.h>
// after jpeglib.h, which it needs
#include <jerror.h>
#include <spng.h>
#include <webp/decode.h>
#include <webp/demux.h>

namespace kiv::provider_host {

namespace detail_image_decoders {

bool within_edge_limits(std::uint64_t width, std::uint64_t height) {
  return width >= 1 && height >= 1 && width <= kShareDecodeMaxEdge && height <= kShareDecodeMaxEdge;
}

bool starts_with(std::span<const std::uint8_t> bytes, std::initializer_list<std::uint8_t> prefix) {
  if (bytes.size() < prefix.size()) return false;
  return std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

// ---- JPEG ----------------------------------------------------------------

// Everything the error exit and the progress monitor reach lives here, so
// nothing the decoder jumps over has to be destroyed.
struct JpegDecodeState {
  jpeg_decompress_struct info{};
  jpeg_error_mgr errors{};
  jpeg_progress_mgr progress{};
  std::jmp_buf jump{};
};

[[noreturn]] void jpeg_error_exit(j_common_ptr info) {
  auto* state = reinterpret_cast<JpegDecodeState*>(info);  // `info` is the first member
  std::longjmp(state->jump, 1);
}

// Warnings are not printed. Entropy-coded data that ends early or is
// corrupt is refused: libjpeg would go on to fill the rest of the picture at
// the full cost of decoding it, so that a few hundred bytes cost as much as a
// 4096 x 4096 picture.
void jpeg_emit_message(j_common_ptr info, int level) {
  if (level >= 0) return;
  const int code = info->err->msg_code;
  if (code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER || code == JWRN_HUFF_BAD_CODE) {
    std::longjmp(reinterpret_cast<JpegDecodeState*>(info)->jump, 1);
  }
}
void jpeg_quiet_output(j_common_ptr) {}

void jpeg_scan_limit(j_common_ptr info) {
  if (!info->is_decompressor) return;
  auto* decompress = reinterpret_cast<j_decompress_ptr>(info);
  if (decompress->input_scan_number > kShareJpegMaxScans) {
    auto* state = reinterpret_cast<JpegDecodeState*>(info);
    std::longjmp(state->jump, 1);
  }
}

// Decodes into `out` (sized here); false on any failure. Kept free of
// objects with destructors between the jump buffer and the jumps.
bool jpeg_decode_into(JpegDecodeState& state, std::span<const std::uint8_t> bytes, RgbaPicture& out) {
  state.info.err = jpeg_std_error(&state.errors);
  state.errors.error_exit = jpeg_error_exit;
  state.errors.emit_message = jpeg_emit_message;
  state.errors.output_message = jpeg_quiet_output;
  if (setjmp(state.jump) != 0) {
    jpeg_destroy_decompress(&state.info);
    return false;
  }
  jpeg_create_decompress(&state.info);
  state.info.mem->max_memory_to_use = static_cast<long>(kShareDecoderMaxMemory);
  state.progress.progress_monitor = jpeg_scan_limit;
  state.info.progress = &state.progress;
  jpeg_mem_src(&state.info, bytes.data(), static_cast<unsigned long>(bytes.size()));
  if (jpeg_read_header(&state.info, TRUE) != JPEG_HEADER_OK) {
    jpeg_destroy_decompress(&state.info);
    return false;
  }
  if (!within_edge_limits(state.info.image_width, state.info.image_height)) {
    jpeg_destroy_decompress(&state.info);
    return false;
  }
  state.info.out_color_space = JCS_EXT_RGBA;
  jpeg_start_decompress(&state.info);
  out.width = state.info.output_width;
  out.height = state.info.output_height;
  if (!within_edge_limits(out.width, out.height) || state.info.output_components != 4) {
    jpeg_destroy_decompress(&state.info);
    return false;
  }
  out.pixels.resize(std::size_t{out.width} * out.height * 4);
  while (state.info.output_scanline < state.info.output_height) {
    JSAMPROW row = out.pixels.data() + std::size_t{state.info.output_scanline} * out.width * 4;
    jpeg_read_scanlines(&state.info, &row, 1);
  }
  jpeg_finish_decompress(&state.info);
  jpeg_destroy_decompress(&state.info);
  return true;
}

// ---- GIF -----------------------------------------------------------------

struct GifInput {
  std::span<const std::uint8_t> bytes;
  std::size_t offset = 0;
};

int gif_read_bytes(GifFileType* gif, GifByteType* buffer, int length) {
  auto* input = static_cast<GifInput*>(gif->UserData);
  if (length <= 0) return 0;
  std::size_t available = input->bytes.size() - input->offset;
  std::size_t n = std::min<std::size_t>(available, static_cast<std::size_t>(length));
  std::memcpy(buffer, input->bytes.data() + input->offset, n);
  input->offset += n;
  return static_cast<int>(n);
}

}  // namespace detail_image_decoders

struct GifFrameReader::State {
  detail_image_decoders::GifInput input;
  GifFileType* gif = nullptr;
  RgbaPicture canvas;
  // What the previous frame asked to be done with its area before the next.
  int pending_disposal = 0;
  int pending_left = 0, pending_top = 0, pending_width = 0, pending_height = 0;
  PictureBytes saved;  // the canvas before a "restore previous" frame
  std::uint64_t last_area = 0;
  bool finished = false;

  ~State() {
    if (gif != nullptr) {
      int error = 0;
      DGifCloseFile(gif, &error);
    }
  }
};

GifFrameReader::GifFrameReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
GifFrameReader::~GifFrameReader() = default;

ShareResult<std::unique_ptr<GifFrameReader>> GifFrameReader::open(std::span<const std::uint8_t> bytes) {
  auto state = std::make_unique<State>();
  state->input.bytes = bytes;
  int error = 0;
  state->gif = DGifOpen(&state->input, detail_image_decoders::gif_read_bytes, &error);
  if (state->gif == nullptr) return Err(ShareImageFailure::Invalid);
  if (state->gif->SWidth <= 0 || state->gif->SHeight <= 0) return Err(ShareImageFailure::Invalid);
  return std::unique_ptr<GifFrameReader>(new GifFrameReader(std::move(state)));
}

std::uint32_t GifFrameReader::screen_width() const { return static_cast<std::uint32_t>(state_->gif->SWidth); }
std::uint32_t GifFrameReader::screen_height() const { return static_cast<std::uint32_t>(state_->gif->SHeight); }
std::uint64_t GifFrameReader::last_frame_area() const { return state_->last_area; }

namespace detail_image_decoders {

// Clears (or, from `saved`, restores) the part of the rectangle that lies on
// the screen, a row at a time.
void gif_dispose_area(RgbaPicture& canvas, const PictureBytes* saved, int left, int top, int width,
                      int height) {
  const std::int64_t x_end = std::min<std::int64_t>(std::int64_t{left} + width, canvas.width);
  const std::int64_t y_end = std::min<std::int64_t>(std::int64_t{top} + height, canvas.height);
  if (left >= x_end || top >= y_end) return;
  const std::size_t span = static_cast<std::size_t>(x_end - left) * 4;
  for (std::int64_t y = top; y < y_end; ++y) {
    const std::size_t offset = (static_cast<std::size_t>(y) * canvas.width + static_cast<std::size_t>(left)) * 4;
    if (saved != nullptr) {
      std::memcpy(canvas.pixels.data() + offset, saved->data() + offset, span);
    } else {
      std::memset(canvas.pixels.data() + offset, 0, span);
    }
  }
}

}  // namespace detail_image_decoders

ShareResult<const RgbaPicture*> GifFrameReader::next_frame() {
  State& s = *state_;
  if (s.finished) return static_cast<const RgbaPicture*>(nullptr);
  const auto width = screen_width();
  const auto height = screen_height();
  if (!detail_image_decoders::within_edge_limits(width, height)) return Err(ShareImageFailure::Invalid);

  GraphicsControlBlock control{};
  control.TransparentColor = NO_TRANSPARENT_COLOR;
  for (;;) {
    GifRecordType record = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(s.gif, &record) == GIF_ERROR) return Err(ShareImageFailure::Invalid);
    if (record == TERMINATE_RECORD_TYPE) {
      s.finished = true;
      return static_cast<const RgbaPicture*>(nullptr);
    }
    if (record == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* block = nullptr;
      if (DGifGetExtension(s.gif, &code, &block) == GIF_ERROR) return Err(ShareImageFailure::Invalid);
      if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr && block[0] >= 4) {
        DGifExtensionToGCB(block[0], block + 1, &control);
      }
      while (block != nullptr) {
        if (DGifGetExtensionNext(s.gif, &block) == GIF_ERROR) return Err(ShareImageFailure::Invalid);
      }
      continue;
    }
    if (record != IMAGE_DESC_RECORD_TYPE) continue;

    if (DGifGetImageDesc(s.gif) == GIF_ERROR) return Err(ShareImageFailure::Invalid);
    const GifImageDesc& desc = s.gif->Image;
    if (!detail_image_decoders::within_edge_limits(static_cast<std::uint64_t>(desc.Width),
                                                   static_cast<std::uint64_t>(desc.Height)) ||
        desc.Left < 0 || desc.Top < 0) {
      return Err(ShareImageFailure::Invalid);
    }
    const ColorMapObject* map = desc.ColorMap != nullptr ? desc.ColorMap : s.gif->SColorMap;
    if (map == nullptr || map->Colors == nullptr) return Err(ShareImageFailure::Invalid);
    // The screen is made when the first image arrives: a file that fails
    // before it never pays for a screen of up to 4096 x 4096.
    if (s.canvas.pixels.empty()) s.canvas = make_rgba_picture(width, height);

    // Apply what the previous frame asked for its area.
    if (s.pending_disposal == DISPOSE_BACKGROUND || s.pending_disposal == DISPOSE_PREVIOUS) {
      const bool restore = s.pending_disposal == DISPOSE_PREVIOUS && !s.saved.empty();
      detail_image_decoders::gif_dispose_area(s.canvas, restore ? &s.saved : nullptr, s.pending_left, s.pending_top,
                                              s.pending_width, s.pending_height);
    }
    if (control.DisposalMode == DISPOSE_PREVIOUS) {
      s.saved = s.canvas.pixels;
    }

    // The colour of every index, opaque; transparent (skipped) for the
    // transparent index and for indices past the colour map.
    std::array<std::array<std::uint8_t, 4>, 256> colors{};
    for (int index = 0; index < 256 && index < map->ColorCount; ++index) {
      if (index == control.TransparentColor) continue;
      const GifColorType& c = map->Colors[index];
      colors[static_cast<std::size_t>(index)] = {c.Red, c.Green, c.Blue, 255};
    }
    std::vector<GifPixelType> row(static_cast<std::size_t>(desc.Width));
    // The columns of the image that lie on the screen.
    const int visible = std::max(0, std::min(desc.Width, static_cast<int>(width) - desc.Left));
    // Without a transparent or missing index every pixel is written.
    const bool all_drawn = std::all_of(colors.begin(), colors.end(), [](const auto& c) { return c[3] != 0; });
    auto draw_row = [&](int row_index) {
      const int y = desc.Top + row_index;
      if (y >= static_cast<int>(height) || visible == 0) return;
      std::uint8_t* px = s.canvas.at(static_cast<std::uint32_t>(desc.Left), static_cast<std::uint32_t>(y));
      const GifPixelType* index = row.data();
      if (all_drawn) {
        for (int i = 0; i < visible; ++i) std::memcpy(px + std::size_t(i) * 4, colors[index[i]].data(), 4);
        return;
      }
      for (int i = 0; i < visible; ++i, px += 4) {
        const auto& c = colors[index[i]];
        if (c[3] != 0) std::memcpy(px, c.data(), 4);
      }
    };
    if (desc.Interlace) {
      static constexpr int kOffsets[] = {0, 4, 2, 1};
      static constexpr int kSteps[] = {8, 8, 4, 2};
      for (int pass = 0; pass < 4; ++pass) {
        for (int y = kOffsets[pass]; y < desc.Height; y += kSteps[pass]) {
          if (DGifGetLine(s.gif, row.data(), desc.Width) == GIF_ERROR) return Err(ShareImageFailure::Invalid);
          draw_row(y);
        }
      }
    } else {
      for (int y = 0; y < desc.Height; ++y) {
        if (DGifGetLine(s.gif, row.data(), desc.Width) == GIF_ERROR) return Err(ShareImageFailure::Invalid);
        draw_row(y);
      }
    }
    s.last_area = std::uint64_t(desc.Width) * std::uint64_t(desc.Height);
    s.pending_disposal = control.DisposalMode;
    s.pending_left = desc.Left;
    s.pending_top = desc.Top;
    s.pending_width = desc.Width;
    s.pending_height = desc.Height;
    return static_cast<const RgbaPicture*>(&s.canvas);
  }
}

RgbaPicture GifFrameReader::take_frame() {
  state_->finished = true;
  return std::move(state_->canvas);
}

std::optional<PictureFormat> sniff_picture_format(std::span<const std::uint8_t> bytes) {
  using detail_image_decoders::starts_with;
  if (starts_with(bytes, {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A})) return PictureFormat::Png;
  if (starts_with(bytes, {0xFF, 0xD8, 0xFF})) return PictureFormat::Jpeg;
  if (starts_with(bytes, {'G', 'I', 'F', '8', '7', 'a'}) || starts_with(bytes, {'G', 'I', 'F', '8', '9', 'a'})) {
    return PictureFormat::Gif;
  }
  if (bytes.size() >= 12 && starts_with(bytes, {'R', 'I', 'F', 'F'}) && bytes[8] == 'W' && bytes[9] == 'E' &&
      bytes[10] == 'B' && bytes[11] == 'P') {
    return PictureFormat::WebP;
  }
  return std::nullopt;
}

ShareResult<RgbaPicture> decode_png_picture(std::span<const std::uint8_t> bytes) {
  std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> ctx(spng_ctx_new(0), spng_ctx_free);
  if (!ctx) return Err(ShareImageFailure::Invalid);
  spng_set_image_limits(ctx.get(), kShareDecodeMaxEdge, kShareDecodeMaxEdge);
  // Ancillary chunks are bounded too: 16 MiB each, 64 MiB cached.
  spng_set_chunk_limits(ctx.get(), 16u << 20, 64u << 20);
  spng_set_crc_action(ctx.get(), SPNG_CRC_USE, SPNG_CRC_USE);
  if (spng_set_png_buffer(ctx.get(), bytes.data(), bytes.size()) != 0) return Err(ShareImageFailure::Invalid);
  spng_ihdr header{};
  if (spng_get_ihdr(ctx.get(), &header) != 0) return Err(ShareImageFailure::Invalid);
  if (!detail_image_decoders::within_edge_limits(header.width, header.height)) {
    return Err(ShareImageFailure::Invalid);
  }
  std::size_t size = 0;
  if (spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &size) != 0 ||
      size != std::size_t{header.width} * header.height * 4) {
    return Err(ShareImageFailure::Invalid);
  }
  RgbaPicture out;
  out.width = header.width;
  out.height = header.height;
  out.pixels.resize(size);
  if (spng_decode_image(ctx.get(), out.pixels.data(), size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS) != 0) {
    return Err(ShareImageFailure::Invalid);
  }
  return out;
}

ShareResult<RgbaPicture> decode_jpeg_picture(std::span<const std::uint8_t> bytes) {
  auto state = std::make_unique<detail_image_decoders::JpegDecodeState>();
  RgbaPicture out;
  if (bytes.empty() || !detail_image_decoders::jpeg_decode_into(*state, bytes, out)) {
    return Err(ShareImageFailure::Invalid);
  }
  return out;
}

ShareResult<RgbaPicture> decode_webp_picture(std::span<const std::uint8_t> bytes) {
  WebPBitstreamFeatures features{};
  if (WebPGetFeatures(bytes.data(), bytes.size(), &features) != VP8_STATUS_OK) return Err(ShareImageFailure::Invalid);
  RgbaPicture out;
  if (!features.has_animation) {
    if (!detail_image_decoders::within_edge_limits(static_cast<std::uint64_t>(features.width),
                                                   static_cast<std::uint64_t>(features.height))) {
      return Err(ShareImageFailure::Invalid);
    }
    out = make_rgba_picture(static_cast<std::uint32_t>(features.width), static_cast<std::uint32_t>(features.height));
    if (WebPDecodeRGBAInto(bytes.data(), bytes.size(), out.pixels.data(), out.pixels.size(),
                           static_cast<int>(out.width * 4)) == nullptr) {
      return Err(ShareImageFailure::Invalid);
    }
    return out;
  }
  WebPAnimDecoderOptions options;
  if (!WebPAnimDecoderOptionsInit(&options)) return Err(ShareImageFailure::Invalid);
  options.color_mode = MODE_RGBA;
  options.use_threads = 0;
  WebPData data{bytes.data(), bytes.size()};
  std::unique_ptr<WebPAnimDecoder, void (*)(WebPAnimDecoder*)> decoder(WebPAnimDecoderNew(&data, &options),
                                                                       WebPAnimDecoderDelete);
  if (!decoder) return Err(ShareImageFailure::Invalid);
  WebPAnimInfo info{};
  if (!WebPAnimDecoderGetInfo(decoder.get(), &info) ||
      !detail_image_decoders::within_edge_limits(info.canvas_width, info.canvas_height)) {
    return Err(ShareImageFailure::Invalid);
  }
  std::uint8_t* frame = nullptr;
  int timestamp = 0;
  if (!WebPAnimDecoderGetNext(decoder.get(), &frame, &timestamp) || frame == nullptr) {
    return Err(ShareImageFailure::Invalid);
  }
  out.width = info.canvas_width;
  out.height = info.canvas_height;
  out.pixels.assign(frame, frame + std::size_t{out.width} * out.height * 4);
  return out;
}

ShareResult<RgbaPicture> decode_gif_picture(std::span<const std::uint8_t> bytes) {
  KIV_TRY(auto reader, GifFrameReader::open(bytes));
  KIV_TRY(const RgbaPicture* frame, reader->next_frame());
  if (frame == nullptr) return Err(ShareImageFailure::Invalid);
  return reader->take_frame();
}

namespace detail_image_decoders {

ShareResult<RgbaPicture> decode_by_format(PictureFormat format, std::span<const std::uint8_t> bytes) {
  switch (format) {
    case PictureFormat::Png: return decode_png_picture(bytes);
    case PictureFormat::Jpeg: return decode_jpeg_picture(bytes);
    case PictureFormat::Gif: return decode_gif_picture(bytes);
    case PictureFormat::WebP: return decode_webp_picture(bytes);
  }
  return Err(ShareImageFailure::Invalid);
}

}  // namespace detail_image_decoders

ShareResult<RgbaPicture> decode_share_input_image(std::span<const std::uint8_t> bytes) {
  if (bytes.empty() || bytes.size() > kShareUploadMaxBytes) return Err(ShareImageFailure::TooLarge);
  auto format = sniff_picture_format(bytes);
  if (!format) return Err(ShareImageFailure::Invalid);
  auto picture = detail_image_decoders::decode_by_format(*format, bytes);
  if (!picture) return Err(ShareImageFailure::Invalid);
  if (picture->pixel_count() > kShareDecodeMaxPixels) return Err(ShareImageFailure::TooLarge);
  return picture;
}

}  // namespace kiv::provider_host
