/*
 * Draws synthetic pictures and encodes them with libjpeg, libwebp and giflib into strings that the
 * tests use as uploads. The drawing functions fill an RgbaPicture pixel by pixel, so the expected
 * result is known exactly. The encoders copy the library's output into a std::string before
 * releasing it, or, for GIF, let giflib append to the string through a callback. Most library
 * results go unchecked, so callers must pass pictures and sizes that the format can hold.
 */
#include "share_image_fixtures.hpp"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include <gif_lib.h>
#include <jpeglib.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include "provider-host/share_image/image_ops.hpp"

namespace kiv::share_image_test_support {

RgbaPicture draw_turntable_frame(std::uint32_t edge, std::uint8_t grey, bool band_only) {
  RgbaPicture frame = provider_host::make_rgba_picture(edge, edge);
  for (std::uint32_t y = 0; y < edge; ++y) {
    for (std::uint32_t x = 0; x < edge; ++x) {
      std::uint8_t* p = frame.at(x, y);
      // With an edge of 1024 the band is rows 0 to 340, since 1024 / 3 is 341 in whole numbers.
      if (band_only && y >= edge / 3) {
        p[0] = static_cast<std::uint8_t>(x * 255 / edge);
        p[1] = static_cast<std::uint8_t>(y * 255 / edge);
        p[2] = static_cast<std::uint8_t>(255 - x * 255 / edge);
      } else {
        p[0] = p[1] = p[2] = grey;
      }
      p[3] = 255;
      // The figure: an upright ellipse in the middle, clear of the corners.
      const double dx = (x - edge / 2.0) / (edge * 0.15);
      // At an edge of 1024 the ellipse covers about rows 256 to 870 and columns 358 to 666, so
      // areas near the corners stay plain. It does reach into the band, which ends at row 340. The
      // centre is a double, so the subtraction does not wrap for pixels left of or above it.
      const double dy = (y - edge * 0.55) / (edge * 0.3);
      if (dx * dx + dy * dy < 1.0) {
        p[0] = 200;
        p[1] = static_cast<std::uint8_t>(100 + (x * 7 + y * 3) % 60);
        p[2] = 90;
      }
    }
  }
  return frame;
}

RgbaPicture draw_gradient(std::uint32_t width, std::uint32_t height) {
  RgbaPicture picture = provider_host::make_rgba_picture(width, height);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* p = picture.at(x, y);
      // The pattern repeats every 256 pixels in both directions, so pixels are unique only within
      // a 256 x 256 area; neighbours still differ everywhere.
      p[0] = static_cast<std::uint8_t>(x % 256);
      p[1] = static_cast<std::uint8_t>(y % 256);
      p[2] = static_cast<std::uint8_t>((x + 2 * y) % 256);
      p[3] = 255;
    }
  }
  return picture;
}

// A view without a copy: the string must outlive the span and stay unmodified while it is used.
std::span<const std::uint8_t> as_bytes(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string encode_jpeg(const RgbaPicture& picture, int quality) {
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  // The standard handler prints the message and exits the process on a fatal error, so a picture
  // libjpeg rejects ends the whole test run.
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // With a null buffer libjpeg allocates the memory and grows it as needed. It stays with the
  // caller, so jpeg_destroy_compress does not release it and std::free must.
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = picture.width;
  info.image_height = picture.height;
  info.input_components = 4;
  info.in_color_space = JCS_EXT_RGBA;
  // Chooses the file's colour space from in_color_space, so that has to be set first. JCS_EXT_RGBA
  // is a libjpeg-turbo extension that reads four bytes a pixel and ignores the alpha.
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    auto* row = const_cast<JSAMPLE*>(picture.pixels.data() + std::size_t{info.next_scanline} * picture.width * 4);
    jpeg_write_scanlines(&info, &row, 1);
  }
  // Flushes the last bytes and sets the final buffer and size; reading either before this would
  // give a truncated file.
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::string out(reinterpret_cast<const char*>(buffer), size);
  std::free(buffer);
  return out;
}

std::string encode_jpeg_with_many_scans(std::uint32_t edge) {
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = edge;
  info.image_height = edge;
  info.input_components = 1;
  info.in_color_space = JCS_GRAYSCALE;
  jpeg_set_defaults(&info);
  // DC first, then each AC coefficient alone at bit plane 1, then refined.
  std::vector<jpeg_scan_info> scans;
  // The last four numbers are the first and last coefficient, then the previous and the current
  // bit position. This scan sends coefficient 0 at full precision; the loops add 63 scans at bit 1
  // and 63 that refine to bit 0, 127 in all.
  scans.push_back(jpeg_scan_info{1, {0, 0, 0, 0}, 0, 0, 0, 0});
  for (int k = 1; k < 64; ++k) scans.push_back(jpeg_scan_info{1, {0, 0, 0, 0}, k, k, 0, 1});
  for (int k = 1; k < 64; ++k) scans.push_back(jpeg_scan_info{1, {0, 0, 0, 0}, k, k, 1, 0});
  // Set after jpeg_set_defaults, which clears the scan script. libjpeg keeps only the pointer, so
  // the vector must live until compression has finished.
  info.scan_info = scans.data();
  info.num_scans = static_cast<int>(scans.size());
  jpeg_start_compress(&info, TRUE);
  std::vector<JSAMPLE> row(edge);
  while (info.next_scanline < info.image_height) {
    for (std::uint32_t x = 0; x < edge; ++x) row[x] = static_cast<JSAMPLE>((x * 13 + info.next_scanline * 7) % 256);
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::string out(reinterpret_cast<const char*>(buffer), size);
  std::free(buffer);
  return out;
}

std::string encode_webp(const RgbaPicture& picture, float quality, bool lossless) {
  std::uint8_t* output = nullptr;
  std::size_t size = 0;
  const int stride = static_cast<int>(picture.width * 4);
  // The quality is used only by the lossy branch.
  if (lossless) {
    size = WebPEncodeLosslessRGBA(picture.pixels.data(), static_cast<int>(picture.width),
                                  static_cast<int>(picture.height), stride, &output);
  } else {
    size = WebPEncodeRGBA(picture.pixels.data(), static_cast<int>(picture.width), static_cast<int>(picture.height),
                          stride, quality, &output);
  }
  std::string out(reinterpret_cast<const char*>(output), size);
  WebPFree(output);
  return out;
}

std::string encode_animated_webp(const std::vector<RgbaPicture>& frames) {
  WebPAnimEncoderOptions options;
  WebPAnimEncoderOptionsInit(&options);
  // The first frame fixes the canvas size, so the list must not be empty and the other frames must
  // match it.
  const int width = static_cast<int>(frames.front().width);
  const int height = static_cast<int>(frames.front().height);
  WebPAnimEncoder* encoder = WebPAnimEncoderNew(width, height, &options);
  WebPConfig config;
  WebPConfigInit(&config);
  config.lossless = 1;
  int timestamp = 0;
  for (const RgbaPicture& frame : frames) {
    WebPPicture picture;
    WebPPictureInit(&picture);
    // Keeps the import in ARGB. Without it the pixels would be converted to YUV and lose the exact
    // values that the lossless setting is there to preserve.
    picture.use_argb = 1;
    picture.width = width;
    picture.height = height;
    WebPPictureImportRGBA(&picture, frame.pixels.data(), width * 4);
    WebPAnimEncoderAdd(encoder, &picture, timestamp, &config);
    WebPPictureFree(&picture);
    timestamp += 100;
  }
  // A null frame marks the end, and its timestamp gives the last frame its duration: two frames
  // start at 0 and 100 and end at 200.
  WebPAnimEncoderAdd(encoder, nullptr, timestamp, nullptr);
  WebPData data;
  WebPDataInit(&data);
  WebPAnimEncoderAssemble(encoder, &data);
  std::string out(reinterpret_cast<const char*>(data.bytes), data.size);
  WebPDataClear(&data);
  WebPAnimEncoderDelete(encoder);
  return out;
}

namespace share_image_fixtures_test {
// giflib's write callback. UserData is the string passed to EGifOpen, and returning the full
// length reports success, since a smaller count is taken as a write error.
int append_gif_bytes(GifFileType* gif, const GifByteType* data, int length) {
  static_cast<std::string*>(gif->UserData)->append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length));
  return length;
}
}  // namespace share_image_fixtures_test

std::string encode_tiny_frame_gif(std::uint32_t screen_width, std::uint32_t screen_height, int frames,
                                  int image_width, int image_height) {
  std::string out;
  int error = 0;
  GifFileType* gif = EGifOpen(&out, share_image_fixtures_test::append_gif_bytes, &error);
  // Must come before the screen descriptor, because that call writes the version header.
  EGifSetGifVersion(gif, true);
  GifColorType colors[2] = {{0, 0, 0}, {255, 255, 255}};
  ColorMapObject* map = GifMakeMapObject(2, colors);
  EGifPutScreenDesc(gif, static_cast<int>(screen_width), static_cast<int>(screen_height), 1, 0, map);
  for (int i = 0; i < frames; ++i) {
    EGifPutImageDesc(gif, 0, 0, image_width, image_height, false, nullptr);
    // Index 1 is white in the palette above, so a drawn pixel differs from one left transparent.
    std::vector<GifPixelType> row(static_cast<std::size_t>(image_width), 1);
    for (int y = 0; y < image_height; ++y) EGifPutLine(gif, row.data(), image_width);
  }
  // Writes the trailer through the callback, so the string is complete only after this. giflib
  // made its own copy of the colour map, so ours is freed separately.
  EGifCloseFile(gif, &error);
  GifFreeMapObject(map);
  return out;
}

std::string encode_interlaced_grey_gif(const RgbaPicture& picture) {
  std::string out;
  int error = 0;
  GifFileType* gif = EGifOpen(&out, share_image_fixtures_test::append_gif_bytes, &error);
  GifColorType colors[256];
  // Palette entry i is grey i, which lets a pixel's red value serve directly as its index.
  for (int i = 0; i < 256; ++i) {
    colors[i] = GifColorType{static_cast<GifByteType>(i), static_cast<GifByteType>(i), static_cast<GifByteType>(i)};
  }
  ColorMapObject* map = GifMakeMapObject(256, colors);
  const int width = static_cast<int>(picture.width);
  const int height = static_cast<int>(picture.height);
  EGifPutScreenDesc(gif, width, height, 8, 0, map);
  EGifPutImageDesc(gif, 0, 0, width, height, true, nullptr);
  // Interlaced files hold rows 0, 8, 16, ... then 4, 12, ... then 2, 6, ...
  // then 1, 3, ...
  const int offsets[] = {0, 4, 2, 1};
  const int steps[] = {8, 8, 4, 2};
  std::vector<GifPixelType> row(static_cast<std::size_t>(width));
  for (int pass = 0; pass < 4; ++pass) {
    // giflib only sets the interlace flag and writes rows in the order given, so they are
    // reordered here. For 21 rows the passes write 3, 3, 5 and 10 rows, each row once.
    for (int y = offsets[pass]; y < height; y += steps[pass]) {
      for (int x = 0; x < width; ++x) row[static_cast<std::size_t>(x)] = picture.at(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y))[0];
      EGifPutLine(gif, row.data(), width);
    }
  }
  EGifCloseFile(gif, &error);
  GifFreeMapObject(map);
  return out;
}

std::string encode_gif_images(int screen_width, int screen_height, const std::vector<GifImage>& images) {
  std::string out;
  int error = 0;
  GifFileType* gif = EGifOpen(&out, share_image_fixtures_test::append_gif_bytes, &error);
  EGifSetGifVersion(gif, true);
  GifColorType colors[4] = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
  ColorMapObject* map = GifMakeMapObject(4, colors);
  EGifPutScreenDesc(gif, screen_width, screen_height, 2, 0, map);
  for (const GifImage& image : images) {
    GraphicsControlBlock control{};
    control.DisposalMode = image.disposal;
    control.TransparentColor = image.transparent;
    GifByteType extension[4];
    const auto length = EGifGCBToExtension(&control, extension);
    // A graphics control extension applies to the image that follows it, so it is written before
    // each descriptor. A transparent index of -1 leaves the transparency flag off.
    EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(length), extension);
    EGifPutImageDesc(gif, image.left, image.top, image.width, image.height, false, nullptr);
    std::vector<GifPixelType> row(static_cast<std::size_t>(image.width));
    for (int y = 0; y < image.height; ++y) {
      for (int x = 0; x < image.width; ++x) {
        // Reads width * height entries without a bounds check, so indices must hold at least that
        // many, each below the palette size of 4.
        row[static_cast<std::size_t>(x)] = image.indices[static_cast<std::size_t>(y * image.width + x)];
      }
      EGifPutLine(gif, row.data(), image.width);
    }
  }
  EGifCloseFile(gif, &error);
  GifFreeMapObject(map);
  return out;
}

}  // namespace kiv::share_image_test_support
