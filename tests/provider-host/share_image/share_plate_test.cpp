#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "provider-host/share_image/image_ops.hpp"
#include "provider-host/share_image/share_plate.hpp"
#include "share_image_fixtures.hpp"

namespace share_plate_test {

using kiv::provider_host::RgbaPicture;
using kiv::provider_host::share_mark_geometry;
using kiv::provider_host::ShareCorner;
using kiv::provider_host::ShareImageFailure;
using kiv::provider_host::stamp_share_code_into_frame;
namespace fixtures = kiv::share_image_test_support;

std::array<int, 4> pixel(const RgbaPicture& picture, std::int64_t x, std::int64_t y) {
  const std::uint8_t* p = picture.at(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
  return {p[0], p[1], p[2], p[3]};
}

// The greys found in a rectangle.
std::set<int> greys_in(const RgbaPicture& picture, std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h) {
  std::set<int> out;
  for (std::int64_t ty = y; ty < y + h; ++ty) {
    for (std::int64_t tx = x; tx < x + w; ++tx) {
      auto p = pixel(picture, tx, ty);
      out.insert(p[0] == p[1] && p[1] == p[2] ? p[0] : -1);
    }
  }
  return out;
}

TEST(SharePlate, GeometryOfTheBottomRightPlate) {
  struct Case {
    std::uint32_t edge;
    std::int64_t unit, margin, x, y, width, height;
  };
  const std::vector<Case> cases = {
      {1024, 1, 80, 640, 816, 304, 128},
      {2048, 2, 160, 1280, 1632, 608, 256},
      {512, 1, 40, 168, 344, 304, 128},
  };
  for (const Case& c : cases) {
    auto g = share_mark_geometry(c.edge, c.edge, ShareCorner::BottomRight);
    EXPECT_EQ(g.unit, c.unit) << c.edge;
    EXPECT_EQ(g.margin, c.margin) << c.edge;
    EXPECT_EQ(g.plate_x, c.x) << c.edge;
    EXPECT_EQ(g.plate_y, c.y) << c.edge;
    EXPECT_EQ(g.plate_width, c.width) << c.edge;
    EXPECT_EQ(g.plate_height, c.height) << c.edge;
  }
  auto top_left = share_mark_geometry(1024, 1024, ShareCorner::TopLeft);
  EXPECT_EQ(top_left.plate_x, 80);
  EXPECT_EQ(top_left.plate_y, 80);
}

TEST(SharePlate, PlateSymbolBadgeAndLabelAreDrawnWhereTheyBelong) {
  RgbaPicture frame = fixtures::draw_gradient(1024, 1024);
  auto stamped = stamp_share_code_into_frame(frame, std::string_view("0123456789ab"), ShareCorner::BottomRight);
  ASSERT_TRUE(stamped);
  // Plate corners are the plate grey; the symbol block only 238 and 242.
  EXPECT_EQ(pixel(*stamped, 640, 816), (std::array<int, 4>{240, 240, 240, 255}));
  EXPECT_EQ(pixel(*stamped, 703, 943), (std::array<int, 4>{240, 240, 240, 255}));
  EXPECT_EQ(greys_in(*stamped, 704, 816, 240, 128), (std::set<int>{238, 242}));
  // Outside the plate the frame is unchanged.
  EXPECT_EQ(pixel(*stamped, 639, 816), pixel(frame, 639, 816));
  EXPECT_EQ(pixel(*stamped, 640, 944), pixel(frame, 640, 944));
  // The dot of the first "i" (row 0, middle column) in the label colour.
  EXPECT_EQ(pixel(*stamped, 640 + 14 + 2, 816 + 88), (std::array<int, 4>{45, 40, 62, 255}));
  EXPECT_EQ(pixel(*stamped, 640 + 14 + 1, 816 + 88), (std::array<int, 4>{240, 240, 240, 255}));
  // The badge covers the middle of its 48 x 48 square with its own colours.
  EXPECT_NE(pixel(*stamped, 640 + 8 + 24 - 8, 816 + 24 + 24), (std::array<int, 4>{240, 240, 240, 255}));
}

TEST(SharePlate, FramesTooSmallAreRefusedWithOrWithoutCode) {
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes = {{511, 1024}, {1024, 255}, {511, 255}};
  for (auto [w, h] : sizes) {
    RgbaPicture frame = fixtures::draw_gradient(w, h);
    auto with_code = stamp_share_code_into_frame(frame, std::string_view("0123456789AB"), ShareCorner::BottomRight);
    auto without = stamp_share_code_into_frame(frame, std::nullopt, ShareCorner::BottomRight);
    ASSERT_FALSE(with_code);
    ASSERT_FALSE(without);
    EXPECT_EQ(with_code.error(), ShareImageFailure::Dimensions);
    EXPECT_EQ(without.error(), ShareImageFailure::Dimensions);
  }
  // Wide enough, but too low for the plate and its margins.
  auto low = stamp_share_code_into_frame(fixtures::draw_gradient(2048, 256), std::string_view("0123456789AB"),
                                         ShareCorner::BottomRight);
  ASSERT_FALSE(low);
  EXPECT_EQ(low.error(), ShareImageFailure::Dimensions);
  auto bad_code = stamp_share_code_into_frame(fixtures::draw_gradient(1024, 1024), std::string_view("0123456789AI"),
                                              ShareCorner::BottomRight);
  ASSERT_FALSE(bad_code);
  EXPECT_EQ(bad_code.error(), ShareImageFailure::CodeInvalid);
}

TEST(SharePlate, FaintCopiesOnlyOverUniformGreyAndNeverOverlapping) {
  // A uniform grey-206 top band: both top corners get a faint copy.
  RgbaPicture banded = fixtures::draw_turntable_frame(1024, 206, true);
  auto stamped = stamp_share_code_into_frame(banded, std::string_view("0123456789AB"), ShareCorner::BottomRight);
  ASSERT_TRUE(stamped);
  EXPECT_EQ(greys_in(*stamped, 80, 80, 240, 128), (std::set<int>{204, 208}));
  EXPECT_EQ(greys_in(*stamped, 704, 80, 240, 128), (std::set<int>{204, 208}));
  EXPECT_EQ(pixel(*stamped, 79, 80), (std::array<int, 4>{206, 206, 206, 255}));

  // Grey 158 works the same; a gradient gets none.
  auto dark = stamp_share_code_into_frame(fixtures::draw_turntable_frame(1024, 158), std::string_view("0123456789AB"),
                                          ShareCorner::BottomRight);
  ASSERT_TRUE(dark);
  EXPECT_EQ(greys_in(*dark, 80, 80, 240, 128), (std::set<int>{156, 160}));
  RgbaPicture gradient = fixtures::draw_gradient(1024, 1024);
  auto plain = stamp_share_code_into_frame(gradient, std::string_view("0123456789AB"), ShareCorner::BottomRight);
  ASSERT_TRUE(plain);
  EXPECT_EQ(pixel(*plain, 100, 100), pixel(gradient, 100, 100));
  // Another grey (not one of the two) gets none either.
  auto other = stamp_share_code_into_frame(fixtures::draw_turntable_frame(1024, 200), std::string_view("0123456789AB"),
                                           ShareCorner::BottomRight);
  ASSERT_TRUE(other);
  EXPECT_EQ(greys_in(*other, 80, 80, 240, 128), (std::set<int>{200}));

  // At 512 pixels the two positions overlap: the left copy is drawn, so the
  // right area is no longer uniform and stays as it was.
  RgbaPicture small = kiv::provider_host::make_rgba_picture(512, 512);
  kiv::provider_host::fill_rectangle(small, 0, 0, 512, 512, 206, 206, 206, 255);
  auto overlapped = stamp_share_code_into_frame(small, std::string_view("0123456789AB"), ShareCorner::BottomRight);
  ASSERT_TRUE(overlapped);
  EXPECT_EQ(greys_in(*overlapped, 40, 40, 240, 128), (std::set<int>{204, 208}));
  EXPECT_EQ(greys_in(*overlapped, 280, 40, 192, 128), (std::set<int>{206}));
}

TEST(SharePlate, WithoutCodeOnlyTheBadgeInTheCorner) {
  RgbaPicture frame = fixtures::draw_turntable_frame(1024, 206);
  auto stamped = stamp_share_code_into_frame(frame, std::nullopt, ShareCorner::BottomRight);
  ASSERT_TRUE(stamped);
  // The badge's square at (w - m - 48, h - m - 48) changed, the plate area did not.
  EXPECT_NE(pixel(*stamped, 1024 - 80 - 24, 1024 - 80 - 24), pixel(frame, 1024 - 80 - 24, 1024 - 80 - 24));
  EXPECT_EQ(pixel(*stamped, 700, 850), pixel(frame, 700, 850));
  EXPECT_EQ(greys_in(*stamped, 80, 80, 240, 128), (std::set<int>{206}));
}

}  // namespace share_plate_test
