// Small pictures of every upload format, drawn and encoded with our own
// writers and the share-image tests' re-encoders, a few near misses, and
// pictures that carry a stamped share code.
#include "share_image_seeds.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "provider-host/share_image/share_image_fixtures.hpp"
#include "provider-host/share_image/image_encoders.hpp"
#include "provider-host/share_image/image_ops.hpp"
#include "provider-host/share_image/share_code_reader.hpp"
#include "provider-host/share_image/share_plate.hpp"

namespace make_seeds {

namespace share_image_seeds {

namespace ph = kiv::provider_host;
namespace fixtures = kiv::share_image_test_support;

constexpr const char* kCode = "0123456789AB";

std::string png_of(const ph::RgbaPicture& picture) {
  auto png = ph::encode_rgba_png(picture);
  return png ? *png : std::string();
}

std::string two_frame_gif(std::uint32_t edge) {
  ph::AnimatedGifWriter writer(edge, 1 << 20);
  std::array<ph::GifColor, 256> palette{};
  for (std::size_t i = 0; i < palette.size(); ++i) {
    palette[i] = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i), static_cast<std::uint8_t>(i / 2)};
  }
  std::vector<std::uint8_t> indices(std::size_t{edge} * edge);
  for (std::size_t i = 0; i < indices.size(); ++i) indices[i] = static_cast<std::uint8_t>(i * 7);
  writer.add_frame(indices, palette, 10);
  for (auto& index : indices) index = static_cast<std::uint8_t>(index + 1);
  writer.add_frame(indices, palette, 10);
  writer.finish();
  return writer.bytes();
}

// A uniform grey frame with the plate of kCode in its bottom-right corner.
ph::RgbaPicture plated_frame() {
  auto frame = fixtures::draw_turntable_frame(512, 90);
  auto plated = ph::draw_share_code_plate(frame, kCode, ph::ShareCorner::BottomRight);
  return plated ? *plated : frame;
}

// The share_code_frame input of a picture: width - 1 and height - 1 as two
// little-endian 16-bit numbers, then the pixels.
std::string frame_input(const ph::RgbaPicture& picture) {
  std::string out;
  for (std::uint32_t edge : {picture.width - 1, picture.height - 1}) {
    out.push_back(static_cast<char>(edge & 0xFF));
    out.push_back(static_cast<char>(edge >> 8));
  }
  out.append(picture.pixels.begin(), picture.pixels.end());
  return out;
}

ph::RgbaPicture crop(const ph::RgbaPicture& source, std::int64_t x0, std::int64_t y0, std::uint32_t width,
                     std::uint32_t height) {
  auto out = ph::make_rgba_picture(width, height);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::uint8_t* p = source.at(static_cast<std::uint32_t>(x0 + x), static_cast<std::uint32_t>(y0 + y));
      std::copy(p, p + 4, out.at(x, y));
    }
  }
  return out;
}

bool found(const ph::RgbaPicture& picture) {
  auto code = ph::find_share_code_in_frame(picture);
  return code && *code == kCode;
}

// The plate with a little of the frame around it, scaled down as far as the
// plate read still finds the code (the fuzz target takes at most 320 x 320).
bool plate_seed(const ph::RgbaPicture& plated, std::string& out) {
  const auto g = ph::share_mark_geometry(plated.width, plated.height, ph::ShareCorner::BottomRight);
  const auto plate = crop(plated, g.plate_x - 6, g.plate_y - 6, static_cast<std::uint32_t>(g.plate_width + 12),
                          static_cast<std::uint32_t>(g.plate_height + 12));
  for (std::uint32_t divisor : {4u, 3u, 2u, 1u}) {
    auto scaled = ph::resize_area_average(plate, plate.width / divisor, plate.height / divisor);
    if (scaled.width <= 320 && scaled.height <= 320 && found(scaled)) {
      out = frame_input(scaled);
      return true;
    }
  }
  return false;
}

// A still turntable-like GIF: `frames` copies of the frame (a grey
// background and a figure of a few dozen colours) on a square screen, each
// covering the whole screen.
std::string turntable_gif(std::uint32_t edge, int frames) {
  const auto frame = fixtures::draw_turntable_frame(edge, 206);
  std::array<ph::GifColor, 256> palette{};
  palette[0] = {206, 206, 206};
  for (std::size_t i = 1; i < palette.size(); ++i) {
    palette[i] = {200, static_cast<std::uint8_t>(99 + i), 90};
  }
  std::vector<std::uint8_t> indices(std::size_t{edge} * edge);
  for (std::size_t i = 0; i < indices.size(); ++i) {
    const std::uint8_t* p = frame.pixels.data() + i * 4;
    indices[i] = p[0] == 206 && p[1] == 206 ? 0 : static_cast<std::uint8_t>(p[1] - 99);
  }
  ph::AnimatedGifWriter writer(edge, std::uint64_t{1} << 30);
  for (int i = 0; i < frames; ++i) writer.add_frame(indices, palette, 10);
  writer.finish();
  return writer.bytes();
}

}  // namespace share_image_seeds

// Inputs at the readers' size limits (pictures of 4096 x 4096, an upload of
// 20971520 bytes, animations up to the upload's pixel budget): kept apart
// from the seeds so that the fuzzer's input length stays small, and replayed
// by the tests.
void write_share_image_at_limit_seeds(const std::filesystem::path& corpus) {
  namespace s = share_image_seeds;
  namespace ph = kiv::provider_host;
  namespace fixtures = kiv::share_image_test_support;
  constexpr std::uint32_t kEdge = ph::kShareDecodeMaxEdge;
  const auto frame = fixtures::draw_turntable_frame(kEdge, 206);
  const std::string frame_png = s::png_of(frame);

  write_seeds(corpus, "png_picture-at-limit", {frame_png});
  write_seeds(corpus, "jpeg_picture-at-limit",
              {fixtures::encode_jpeg(frame, 90), fixtures::encode_jpeg_with_many_scans(kEdge)});
  write_seeds(corpus, "webp_picture-at-limit",
              {fixtures::encode_webp(frame, 75.0f, false), fixtures::encode_webp(frame, 100.0f, true)});
  // Whole-screen frames up to the pixel budget and one past it, tiny frames
  // on the largest screen, and images larger than their screen.
  write_seeds(corpus, "gif_picture-at-limit",
              {s::turntable_gif(kEdge, 5), fixtures::encode_interlaced_grey_gif(frame),
               fixtures::encode_tiny_frame_gif(kEdge, kEdge, 6),
               fixtures::encode_tiny_frame_gif(16, 16, 17, static_cast<int>(kEdge), 1024)});

  std::string padded = frame_png;
  padded.resize(ph::kShareUploadMaxBytes, '\0');
  auto stamped = ph::stamp_share_code_into_frame(fixtures::draw_turntable_frame(kEdge, 206, true), s::kCode,
                                                 ph::ShareCorner::BottomRight);
  auto white = ph::make_rgba_picture(kEdge, kEdge);
  std::fill(white.pixels.begin(), white.pixels.end(), std::uint8_t{255});
  write_seeds(corpus, "share_code_upload-at-limit",
              {frame_png, padded, stamped ? s::png_of(*stamped) : std::string(), s::png_of(white),
               s::turntable_gif(kEdge, 5), fixtures::encode_tiny_frame_gif(kEdge, 1024, 17)});
}

bool write_share_image_seeds(const std::filesystem::path& corpus) {
  namespace s = share_image_seeds;
  namespace fixtures = kiv::share_image_test_support;
  const auto gradient = fixtures::draw_gradient(8, 6);
  const auto small = fixtures::draw_turntable_frame(16, 120);
  const std::string png = s::png_of(gradient);
  const std::string jpeg = fixtures::encode_jpeg(gradient, 80);
  const std::string gif = s::two_frame_gif(8);

  write_seeds(corpus, "png_picture", {png, s::png_of(small), png.substr(0, png.size() / 2)});
  write_seeds(corpus, "jpeg_picture",
              {jpeg, fixtures::encode_jpeg(small, 30), fixtures::encode_jpeg_with_many_scans(8)});
  write_seeds(corpus, "webp_picture",
              {fixtures::encode_webp(gradient, 75.0f, false), fixtures::encode_webp(small, 100.0f, true),
               fixtures::encode_animated_webp({gradient, fixtures::draw_gradient(8, 6)})});
  write_seeds(corpus, "gif_picture",
              {gif, fixtures::encode_interlaced_grey_gif(small), fixtures::encode_tiny_frame_gif(6, 5, 3, 2, 2)});

  const auto plated = s::plated_frame();
  const std::string plated_png = s::png_of(plated);
  auto read = kiv::provider_host::read_share_code_from_image(fixtures::as_bytes(plated_png));
  if (!read || read->code != s::kCode) {
    std::fprintf(stderr, "the stamped PNG seed does not carry its code\n");
    return false;
  }
  write_seeds(corpus, "share_code_upload", {plated_png, png, jpeg, gif});

  std::string plate_input;
  if (!s::plate_seed(plated, plate_input)) {
    std::fprintf(stderr, "no scaled plate seed carries its code\n");
    return false;
  }
  write_seeds(corpus, "share_code_frame", {plate_input, s::frame_input(gradient)});
  write_share_image_at_limit_seeds(corpus);
  return true;
}

}  // namespace make_seeds
