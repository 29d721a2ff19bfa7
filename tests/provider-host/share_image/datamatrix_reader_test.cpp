#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "provider-host/share_image/datamatrix_reader.hpp"
#include "provider-host/share_image/image_decoders.hpp"
#include "provider-host/share_image/image_encoders.hpp"
#include "provider-host/share_image/image_ops.hpp"
#include "provider-host/share_image/share_code.hpp"
#include "provider-host/share_image/share_code_reader.hpp"
#include "provider-host/share_image/share_gif_export.hpp"
#include "provider-host/share_image/share_plate.hpp"
#include "provider-host/share_image/share_png_export.hpp"
#include "share_image_fixtures.hpp"

namespace datamatrix_reader_test {

namespace ph = kiv::provider_host;
namespace fixtures = kiv::share_image_test_support;
namespace reader_detail = kiv::provider_host::detail_share_code_reader;
using ph::RgbaPicture;

// One frame for every index of the turn.
class OneFrame : public ph::TurntableFrameSource {
 public:
  explicit OneFrame(std::string png) : png_(std::move(png)) {}
  kiv::Result<std::string, kiv::orchestrator::AppErrorV1> read_frame_png(int) const override { return png_; }

 private:
  std::string png_;
};

struct Upload {
  std::string what;
  std::string bytes;
  std::string expected;  // the code, or the failure code
};

// The uploads the exporters write, as a user would send them back: the PNG
// export of a small and a large frame, re-encoded as JPEG and WebP, with the
// plate covered (only the faint copy over the grey band is left), the GIF
// export, and pictures without a code.
std::vector<Upload> share_uploads() {
  std::vector<Upload> uploads;
  for (std::uint32_t edge : {700u, 2048u}) {
    const std::string frame = *ph::encode_rgba_png(fixtures::draw_turntable_frame(edge, 206));
    uploads.push_back({"png from " + std::to_string(edge),
                       *ph::render_share_png_from_frame(fixtures::as_bytes(frame), std::string_view("0123456789ab")),
                       "0123456789AB"});
  }
  const std::string frame = *ph::encode_rgba_png(fixtures::draw_turntable_frame(1024, 206));
  const std::string exported =
      *ph::render_share_png_from_frame(fixtures::as_bytes(frame), std::string_view("ABCDEFGHJKMN"));
  const RgbaPicture picture = *ph::decode_png_picture(fixtures::as_bytes(exported));
  uploads.push_back({"jpeg", fixtures::encode_jpeg(picture, 75), "ABCDEFGHJKMN"});
  uploads.push_back({"lossy webp", fixtures::encode_webp(picture, 90, false), "ABCDEFGHJKMN"});
  const auto g = ph::share_mark_geometry(1024, 1024, ph::ShareCorner::BottomRight);
  RgbaPicture covered = picture;
  ph::fill_rectangle(covered, g.plate_x - 4, g.plate_y - 4, g.plate_width + 8, g.plate_height + 8, 20, 160, 40, 255);
  uploads.push_back({"plate covered", *ph::encode_rgba_png(covered), "ABCDEFGHJKMN"});

  const OneFrame turn(*ph::encode_rgba_png(fixtures::draw_turntable_frame(512, 158)));
  const ph::ShareGifCandidate every_sixth[] = {{512, 6}};
  uploads.push_back({"gif", ph::encode_share_turntable_gif_with(turn, std::string_view("ZZZZZZZZZZZZ"), every_sixth,
                                                                1u << 30)->bytes,
                     "ZZZZZZZZZZZZ"});

  uploads.push_back({"png without code", *ph::render_share_png_from_frame(fixtures::as_bytes(frame), std::nullopt),
                     "share_image_no_code"});
  RgbaPicture gradient = *ph::stamp_share_code_into_frame(fixtures::draw_gradient(1024, 1024),
                                                          std::string_view("ABCDEFGHJKMN"), ph::ShareCorner::BottomRight);
  ph::fill_rectangle(gradient, g.plate_x, g.plate_y, g.plate_width, g.plate_height, 20, 160, 40, 255);
  uploads.push_back({"plate covered, no band", *ph::encode_rgba_png(gradient), "share_image_no_code"});
  return uploads;
}

// The Windows build reads share codes with libdmtx: over the same uploads it
// finds what the Linux build's zxing-cpp finds (the Windows build, which has
// no zxing-cpp, holds libdmtx to the same answers alone).
TEST(DataMatrixReader, LibdmtxReadsTheExportedShareImagesAsZxingDoes) {
  const std::vector<std::pair<const char*, ph::DataMatrixReader>> readers = {
#ifndef _WIN32
      {"zxing", ph::read_datamatrix_with_zxing},
#endif
      {"libdmtx", ph::read_datamatrix_with_libdmtx}};
  for (const Upload& upload : share_uploads()) {
    for (const auto& [name, reader] : readers) {
      auto read = reader_detail::read_share_code_with(fixtures::as_bytes(upload.bytes), reader);
      const std::string got = read ? read->code : std::string(ph::share_image_failure_code(read.error()));
      EXPECT_EQ(got, upload.expected) << upload.what << " with " << name;
    }
  }
}

TEST(DataMatrixReader, LibdmtxDecodesSampledMatricesAndCorrectsDamage) {
  for (const std::string code : {"0123456789AB", "ABCDEFGHJKMN", "00000000000X", "a0b1c2d3e4f5"}) {
    auto symbol = ph::encode_share_code_symbol(code);
    ASSERT_TRUE(symbol) << code;
    EXPECT_EQ(reader_detail::decode_sampled_matrix_with(*symbol, ph::read_datamatrix_with_libdmtx),
              "KI1:" + *ph::normalize_share_code(code));
  }
  ph::ShareCodeSymbol damaged = *ph::encode_share_code_symbol("0123456789AB");
  damaged.dark[2 * 26 + 5] = !damaged.dark[2 * 26 + 5];
  damaged.dark[6 * 26 + 14] = !damaged.dark[6 * 26 + 14];
  EXPECT_EQ(reader_detail::decode_sampled_matrix_with(damaged, ph::read_datamatrix_with_libdmtx), "KI1:0123456789AB");
  EXPECT_FALSE(reader_detail::decode_sampled_matrix_with(ph::ShareCodeSymbol{}, ph::read_datamatrix_with_libdmtx));
}

}  // namespace datamatrix_reader_test
