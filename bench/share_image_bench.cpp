// Share images. PngExportStep is one single-frame export (decode a 2048 x
// 2048 turntable frame, Lanczos3 to 1024 x 1024, stamp, encode) and
// RawPngDecodeEncode the bare libspng decode of the same 2048 x 2048 PNG and
// encode of a 1024 x 1024 picture: the export is to stay within 2x of it.
// PlateRead is reading the code of a 1024 x 1024 share PNG and
// RawPngDecode1024 the bare decode of that PNG: within 1.5x. GifCandidate1024
// encodes the (1024, 1) GIF candidate of a 60-frame turntable and reports
// milliseconds per frame. Compare within one run; the machine's load moves
// every figure.
#include <benchmark/benchmark.h>

#include <spng.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "provider-host/share_image/image_encoders.hpp"
#include "provider-host/share_image/share_code_reader.hpp"
#include "provider-host/share_image/share_gif_export.hpp"
#include "provider-host/share_image/share_png_export.hpp"

namespace share_image_bench {

namespace kp = kiv::provider_host;

// A turntable-like frame: grey background, a textured figure in the middle.
kp::RgbaPicture draw_frame(std::uint32_t edge) {
  kp::RgbaPicture frame = kp::make_rgba_picture(edge, edge);
  for (std::uint32_t y = 0; y < edge; ++y) {
    for (std::uint32_t x = 0; x < edge; ++x) {
      std::uint8_t* p = frame.at(x, y);
      p[0] = p[1] = p[2] = 206;
      p[3] = 255;
      const double dx = (x - edge / 2.0) / (edge * 0.18);
      const double dy = (y - edge * 0.55) / (edge * 0.35);
      if (dx * dx + dy * dy < 1.0) {
        p[0] = static_cast<std::uint8_t>(150 + (x * 3 + y) % 90);
        p[1] = static_cast<std::uint8_t>(90 + (x + y * 5) % 70);
        p[2] = static_cast<std::uint8_t>(80 + (x * y) % 60);
      }
    }
  }
  return frame;
}

const std::string& frame_png_2048() {
  static const std::string png = *kp::encode_rgba_png(draw_frame(2048));
  return png;
}

const std::string& share_png_1024() {
  static const std::string png = [] {
    const auto& frame = frame_png_2048();
    return *kp::render_share_png_from_frame({reinterpret_cast<const std::uint8_t*>(frame.data()), frame.size()},
                                            std::string_view("0123456789AB"));
  }();
  return png;
}

std::span<const std::uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The bare library calls, without any of our limits or conversions.
std::vector<std::uint8_t> raw_decode(const std::string& png) {
  std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> ctx(spng_ctx_new(0), spng_ctx_free);
  spng_set_png_buffer(ctx.get(), png.data(), png.size());
  std::size_t size = 0;
  spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &size);
  std::vector<std::uint8_t> out(size);
  spng_decode_image(ctx.get(), out.data(), size, SPNG_FMT_RGBA8, 0);
  return out;
}

std::size_t raw_encode(const std::vector<std::uint8_t>& pixels, std::uint32_t edge) {
  std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> ctx(spng_ctx_new(SPNG_CTX_ENCODER), spng_ctx_free);
  spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr header{};
  header.width = edge;
  header.height = edge;
  header.bit_depth = 8;
  header.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
  spng_set_ihdr(ctx.get(), &header);
  spng_encode_image(ctx.get(), pixels.data(), pixels.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
  std::size_t length = 0;
  int error = 0;
  void* buffer = spng_get_png_buffer(ctx.get(), &length, &error);
  std::free(buffer);
  return length;
}

void PngExportStep(benchmark::State& state) {
  const auto& frame = frame_png_2048();
  for (auto _ : state) {
    auto png = kp::render_share_png_from_frame(bytes_of(frame), std::string_view("0123456789AB"));
    if (!png) state.SkipWithError("export failed");
    benchmark::DoNotOptimize(png);
  }
}
BENCHMARK(PngExportStep)->Unit(benchmark::kMillisecond);

void RawPngDecodeEncode(benchmark::State& state) {
  const auto& frame = frame_png_2048();
  // The export's 1024 x 1024 picture, encoded from the same kind of content.
  const auto decoded_share = raw_decode(share_png_1024());
  for (auto _ : state) {
    auto pixels = raw_decode(frame);
    benchmark::DoNotOptimize(pixels);
    benchmark::DoNotOptimize(raw_encode(decoded_share, 1024));
  }
}
BENCHMARK(RawPngDecodeEncode)->Unit(benchmark::kMillisecond);

void PlateRead(benchmark::State& state) {
  const auto& png = share_png_1024();
  for (auto _ : state) {
    auto read = kp::read_share_code_from_image(bytes_of(png));
    if (!read) state.SkipWithError("no code");
    benchmark::DoNotOptimize(read);
  }
}
BENCHMARK(PlateRead)->Unit(benchmark::kMillisecond);

void RawPngDecode1024(benchmark::State& state) {
  const auto& png = share_png_1024();
  for (auto _ : state) benchmark::DoNotOptimize(raw_decode(png));
}
BENCHMARK(RawPngDecode1024)->Unit(benchmark::kMillisecond);

class RepeatedFrame : public kp::TurntableFrameSource {
 public:
  explicit RepeatedFrame(std::string png) : png_(std::move(png)) {}
  kiv::Result<std::string, kiv::orchestrator::AppErrorV1> read_frame_png(int) const override { return png_; }

 private:
  std::string png_;
};

void GifCandidate1024(benchmark::State& state) {
  RepeatedFrame frames(*kp::encode_rgba_png(draw_frame(1024)));
  const kp::ShareGifCandidate candidate[] = {{1024, 1}};
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto gif = kp::encode_share_turntable_gif_with(frames, std::string_view("0123456789AB"), candidate, 1ull << 32);
    const auto elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start);
    if (!gif) state.SkipWithError("gif failed");
    state.counters["ms_per_frame"] = elapsed.count() / 60.0;
    state.counters["bytes"] = gif ? static_cast<double>(gif->bytes.size()) : 0.0;
  }
}
BENCHMARK(GifCandidate1024)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace share_image_bench
