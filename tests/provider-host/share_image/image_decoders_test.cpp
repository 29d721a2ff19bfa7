/*
 * Feeds pictures drawn in memory, and byte strings broken on purpose, to the share-image decoders
 * and compares pixels, sizes or the exact failure. A fixture encodes a picture to a string,
 * as_bytes views that string, and then either decode_share_input_image returns one picture or
 * read_share_code_from_image searches the upload for a code. GifFrameReader is also driven
 * directly, one frame a call, because what stays on its canvas between frames matters. None of the
 * pictures holds a code, so a read that gets through ends in NoCode, while Invalid and TooLarge
 * mark refused uploads.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include <gif_lib.h>

#include "provider-host/share_image/image_decoders.hpp"
#include "provider-host/share_image/image_encoders.hpp"
#include "provider-host/share_image/share_code_reader.hpp"
#include "share_image_fixtures.hpp"

namespace image_decoders_test {

using kiv::provider_host::decode_share_input_image;
using kiv::provider_host::read_share_code_from_image;
using kiv::provider_host::RgbaPicture;
using kiv::provider_host::ShareImageFailure;
namespace fixtures = kiv::share_image_test_support;

// Dereferences the encoder's result unchecked, so it is meant for pictures that are known to
// encode. Where the returned string goes straight into as_bytes it is a temporary that lives to
// the end of the statement, which is long enough for the decoder to run.
std::string png_of(const RgbaPicture& picture) { return *kiv::provider_host::encode_rgba_png(picture); }

TEST(ShareImageDecoders, EachFormatDecodesToTheSamePixels) {
  RgbaPicture picture = fixtures::draw_gradient(37, 23);
  // Alpha 17 over the colour (3, 4, 11) catches premultiplied output, where blue would become 11 *
  // 17 / 255, about 1. It is not 0 because libwebp's simple lossless encoder may discard the
  // colour of fully transparent pixels.
  picture.at(3, 4)[3] = 17;  // PNG and lossless WebP keep alpha
  auto png = decode_share_input_image(fixtures::as_bytes(png_of(picture)));
  ASSERT_TRUE(png);
  EXPECT_EQ(png->pixels, picture.pixels);
  auto webp = decode_share_input_image(fixtures::as_bytes(fixtures::encode_webp(picture, 100, true)));
  ASSERT_TRUE(webp);
  EXPECT_EQ(webp->pixels, picture.pixels);
  // JPEG is lossy and has no alpha channel, so only the size and the opaque alpha can be checked,
  // not the pixels.
  auto jpeg = decode_share_input_image(fixtures::as_bytes(fixtures::encode_jpeg(picture, 90)));
  ASSERT_TRUE(jpeg);
  EXPECT_EQ(jpeg->width, 37u);
  EXPECT_EQ(jpeg->height, 23u);
  EXPECT_EQ(jpeg->at(0, 0)[3], 255);
  auto gif = decode_share_input_image(fixtures::as_bytes(fixtures::encode_tiny_frame_gif(5, 4, 2)));
  ASSERT_TRUE(gif);
  EXPECT_EQ(gif->width, 5u);
  EXPECT_EQ((std::array<int, 4>{gif->at(0, 0)[0], gif->at(0, 0)[1], gif->at(0, 0)[2], gif->at(0, 0)[3]}),
            (std::array<int, 4>{255, 255, 255, 255}));
  EXPECT_EQ(gif->at(1, 0)[3], 0);  // not drawn by any frame
}

TEST(ShareImageDecoders, FirstPictureOfAnimatedWebPAndInterlacedGif) {
  RgbaPicture first = fixtures::draw_gradient(40, 30);
  RgbaPicture second = first;
  for (auto& byte : second.pixels) byte = static_cast<std::uint8_t>(255 - byte);
  // The inversion above also turned alpha from 255 to 0. Setting it back keeps the second frame
  // opaque, so the two frames differ in colour and a decoder that returned the wrong one fails the
  // comparison.
  for (std::size_t i = 3; i < second.pixels.size(); i += 4) second.pixels[i] = 255;
  const std::vector<RgbaPicture> frames = {first, second};
  auto webp = decode_share_input_image(fixtures::as_bytes(fixtures::encode_animated_webp(frames)));
  ASSERT_TRUE(webp);
  EXPECT_EQ(webp->pixels, first.pixels);

  RgbaPicture grey = kiv::provider_host::make_rgba_picture(13, 21);
  for (std::uint32_t y = 0; y < grey.height; ++y) {
    for (std::uint32_t x = 0; x < grey.width; ++x) {
      std::uint8_t* p = grey.at(x, y);
      // The largest value is 20 * 12 + 12 = 252, so no grey wraps. Each row starts 12 above the
      // previous one, so a row put in the wrong place by the deinterlacing changes the pixels.
      p[0] = p[1] = p[2] = static_cast<std::uint8_t>(y * 12 + x);
      p[3] = 255;
    }
  }
  auto gif = decode_share_input_image(fixtures::as_bytes(fixtures::encode_interlaced_grey_gif(grey)));
  ASSERT_TRUE(gif);
  EXPECT_EQ(gif->pixels, grey.pixels);
}

TEST(ShareImageDecoders, PictureBytesAreZeroWhereverTheyGrowAndCopyByValue) {
  kiv::provider_host::PictureBytes bytes;
  EXPECT_TRUE(bytes.empty());
  bytes.resize(6);
  EXPECT_EQ(std::vector<int>(bytes.begin(), bytes.end()), std::vector<int>(6, 0));
  bytes[1] = 7;
  bytes[5] = 9;
  bytes.resize(1 << 20);  // a new block: the old bytes move, the rest is zero
  EXPECT_EQ(bytes[1], 7);
  EXPECT_EQ(bytes[5], 9);
  EXPECT_EQ(std::count(bytes.begin(), bytes.end(), 0), (1 << 20) - 2);
  bytes.resize(2);
  bytes.resize(8);  // within the block: what was dropped comes back as zero
  // The 7 at index 1 survived the shrink to 2 bytes, but the 9 once stored at index 5 must not
  // reappear, even though the block it lay in is reused.
  EXPECT_EQ(std::vector<int>(bytes.begin(), bytes.end()), (std::vector<int>{0, 7, 0, 0, 0, 0, 0, 0}));

  kiv::provider_host::PictureBytes copy = bytes;
  EXPECT_EQ(copy, bytes);
  copy[0] = 1;
  EXPECT_FALSE(copy == bytes);
  EXPECT_EQ(bytes[0], 0);
  kiv::provider_host::PictureBytes moved = std::move(copy);
  EXPECT_EQ(moved[0], 1);
  // A moved-from object must report itself empty, and the assignment that follows shows it can be
  // filled again.
  EXPECT_TRUE(copy.empty());
  copy = moved;
  EXPECT_EQ(copy, moved);
}

// The picture as one letter a pixel, rows separated by '/': R, G and B for
// the opaque palette colours, '.' for transparent, '?' for anything else.
std::string letters(const RgbaPicture& picture) {
  std::string out;
  for (std::uint32_t y = 0; y < picture.height; ++y) {
    if (y > 0) out += '/';
    for (std::uint32_t x = 0; x < picture.width; ++x) {
      const std::uint8_t* p = picture.at(x, y);
      const std::array<int, 4> c = {p[0], p[1], p[2], p[3]};
      // Needs all four bytes to be zero: a transparent pixel that kept some colour becomes '?', so
      // cleared areas are checked for their colour as well as their alpha.
      if (c == std::array<int, 4>{0, 0, 0, 0}) out += '.';
      else if (c == std::array<int, 4>{255, 0, 0, 255}) out += 'R';
      else if (c == std::array<int, 4>{0, 255, 0, 255}) out += 'G';
      else if (c == std::array<int, 4>{0, 0, 255, 255}) out += 'B';
      else out += '?';
    }
  }
  return out;
}

TEST(ShareImageDecoders, GifFramesAreDrawnInPlaceWithDisposalClippingAndTransparency) {
  using Image = fixtures::GifImage;
  // Red kept; green over it, restored afterwards; blue partly off the
  // screen, cleared afterwards; blue with transparent holes.
  const std::string gif = fixtures::encode_gif_images(
      4, 3,
      {Image{0, 0, 2, 2, {1, 1, 1, 1}, -1, DISPOSE_DO_NOT},
       Image{1, 1, 2, 2, {2, 2, 2, 2}, -1, DISPOSE_PREVIOUS},
       Image{3, 0, 2, 1, {3, 3}, -1, DISPOSE_BACKGROUND},
       Image{0, 2, 4, 1, {3, 0, 3, 0}, 0, DISPOSE_DO_NOT}});
  // as_bytes does not copy, so the GIF stays in a named string that outlives both readers opened
  // on it.
  auto reader = kiv::provider_host::GifFrameReader::open(fixtures::as_bytes(gif));
  ASSERT_TRUE(reader);
  auto& frames = **reader;
  // Each string is the screen before that frame's own disposal. Green covers columns 1 to 2 of
  // rows 1 and 2, then the red corner under it returns. Blue starts at column 3 and is 2 wide, so
  // column 4 is clipped; it is cleared before the last frame. There the indices 3, 0, 3, 0 with 0
  // transparent give "B.B.".
  const std::vector<std::string> expected = {"RR../RR../....", "RR../RGG./.GG.", "RR.B/RR../....",
                                             "RR../RR../B.B."};
  const RgbaPicture* first = nullptr;
  for (const std::string& want : expected) {
    // The result has two levels: a failure is an empty result, while the end is a valid result
    // holding a null pointer. Each call draws over the same picture, so a frame has to be compared
    // before the next call.
    auto frame = frames.next_frame();
    ASSERT_TRUE(frame && *frame != nullptr) << want;
    if (first == nullptr) first = *frame;
    EXPECT_EQ(*frame, first) << "every frame is drawn into the same picture";
    EXPECT_EQ(letters(**frame), want);
  }
  auto end = frames.next_frame();
  ASSERT_TRUE(end);
  EXPECT_EQ(*end, nullptr);

  // The last frame moves out; the reader is then at its end.
  auto again = kiv::provider_host::GifFrameReader::open(fixtures::as_bytes(gif));
  ASSERT_TRUE(again);
  ASSERT_TRUE((*again)->next_frame());
  ASSERT_TRUE((*again)->next_frame());
  // The taken picture still shows the green square, since the second frame's disposal would only
  // run before a third frame. Two images are left unread, yet the reader must report its end from
  // here on.
  EXPECT_EQ(letters((*again)->take_frame()), expected[1]);
  auto after = (*again)->next_frame();
  ASSERT_TRUE(after);
  EXPECT_EQ(*after, nullptr);
}

TEST(ShareImageDecoders, UnknownEmptyTruncatedAndOverLimitInputs) {
  struct Case {
    std::string name;
    std::string bytes;
    ShareImageFailure expected;
  };
  const std::string png = png_of(fixtures::draw_gradient(64, 64));
  const std::string jpeg = fixtures::encode_jpeg(fixtures::draw_gradient(64, 64), 80);
  std::string bmp = "BM";
  bmp.append(60, '\0');
  // An empty input shares TooLarge with uploads over the size limit. A side of 4097, one more than
  // allowed, is Invalid here in all four formats.
  const std::vector<Case> cases = {
      {"empty", "", ShareImageFailure::TooLarge},
      {"bmp", bmp, ShareImageFailure::Invalid},
      {"text", "hello, world", ShareImageFailure::Invalid},
      {"truncated png", png.substr(0, png.size() / 2), ShareImageFailure::Invalid},
      {"truncated jpeg", jpeg.substr(0, 40), ShareImageFailure::Invalid},
      {"jpeg whose scan data ends early", jpeg.substr(0, jpeg.size() - 100), ShareImageFailure::Invalid},
      {"png signature only", png.substr(0, 8), ShareImageFailure::Invalid},
      {"riff without webp", "RIFF\x10\0\0\0WEBPVP8 ", ShareImageFailure::Invalid},
      {"gif header only", "GIF89a", ShareImageFailure::Invalid},
      {"4097 x 10 png", png_of(fixtures::draw_gradient(4097, 10)), ShareImageFailure::Invalid},
      {"10 x 4097 jpeg", fixtures::encode_jpeg(fixtures::draw_gradient(10, 4097), 50), ShareImageFailure::Invalid},
      {"4097 x 8 webp", fixtures::encode_webp(fixtures::draw_gradient(4097, 8), 50, false),
       ShareImageFailure::Invalid},
      {"gif screen 4097", fixtures::encode_tiny_frame_gif(4097, 8, 1), ShareImageFailure::Invalid},
      {"progressive jpeg with too many scans", fixtures::encode_jpeg_with_many_scans(64), ShareImageFailure::Invalid},
      // 35 bytes that declare a 3592 x 4096 picture and end after its header.
      {"webp header of a large picture",
       std::string("RIFF\x2a\0\0\0WEBPVP8 \x1e\0\0\0\x30\x01\0\x9d\x01\x2a\x08\x0e\0\x10\0\x02\0FF", 35),
       ShareImageFailure::Invalid},
  };
  for (const Case& c : cases) {
    auto decoded = decode_share_input_image(fixtures::as_bytes(c.bytes));
    // Stops at the first input that decodes, because error() may only be read from a failed
    // result.
    ASSERT_FALSE(decoded) << c.name;
    EXPECT_EQ(decoded.error(), c.expected) << c.name;
  }
}

TEST(ShareImageDecoders, LargestAllowedPictureIsExamined) {
  RgbaPicture big = kiv::provider_host::make_rgba_picture(4096, 4096);
  std::fill(big.pixels.begin(), big.pixels.end(), std::uint8_t{255});
  auto decoded = decode_share_input_image(fixtures::as_bytes(png_of(big)));
  ASSERT_TRUE(decoded);
  // 4096 * 4096 = 16777216, so both sides sit exactly on the limit. The read below must then end
  // in NoCode, which tells a searched picture from a refused one.
  EXPECT_EQ(decoded->pixel_count(), 16777216u);
  auto read = read_share_code_from_image(fixtures::as_bytes(png_of(big)));
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), ShareImageFailure::NoCode);
}

TEST(ShareImageDecoders, UploadSizeLimitIsInclusive) {
  // A PNG followed by padding up to the limit is examined (and holds no
  // code); one byte more is refused before anything is decoded.
  std::string upload = png_of(fixtures::draw_gradient(64, 64));
  // 20971520 bytes are 20 * 1024 * 1024. The zeros come after the end of the PNG, so the decoder
  // has to ignore trailing data for this to reach NoCode.
  upload.resize(20971520, '\0');
  auto at_limit = read_share_code_from_image(fixtures::as_bytes(upload));
  ASSERT_FALSE(at_limit);
  EXPECT_EQ(at_limit.error(), ShareImageFailure::NoCode);
  upload.push_back('\0');
  auto over = read_share_code_from_image(fixtures::as_bytes(upload));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), ShareImageFailure::TooLarge);
  auto empty = read_share_code_from_image({});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), ShareImageFailure::TooLarge);
}

TEST(ShareImageDecoders, AnimatedUploadsAreBoundedByFramesAndPixels) {
  struct Case {
    std::uint32_t width, height;
    int frames;
    ShareImageFailure expected;
  };
  // The frame cap is isolated by the small screen: 121 * 256 = 30976 pixels is far below the pixel
  // budget. The images are 1 x 1, so the larger cases pass the budget only because each frame is
  // charged for the whole screen. A screen 4097 wide is TooLarge on this path, where
  // decode_share_input_image calls it Invalid.
  const std::vector<Case> cases = {
      {16, 16, 120, ShareImageFailure::NoCode},
      {16, 16, 121, ShareImageFailure::TooLarge},
      // 16 frames of 4096 x 1024 are exactly 67108864 pixels; the 17th passes.
      {4096, 1024, 16, ShareImageFailure::NoCode},
      {4096, 1024, 17, ShareImageFailure::TooLarge},
      {4097, 16, 1, ShareImageFailure::TooLarge},
  };
  for (const Case& c : cases) {
    auto read =
        read_share_code_from_image(fixtures::as_bytes(fixtures::encode_tiny_frame_gif(c.width, c.height, c.frames)));
    ASSERT_FALSE(read) << c.frames;
    EXPECT_EQ(read.error(), c.expected) << c.width << "x" << c.height << " " << c.frames;
  }
  // Image data larger than its screen counts with its own size: 17 images
  // of 4096 x 1024 on a 16 x 16 screen pass the budget.
  auto oversized = read_share_code_from_image(fixtures::as_bytes(fixtures::encode_tiny_frame_gif(16, 16, 17, 4096, 1024)));
  // Charged by the screen alone, 17 * 256 = 4352 pixels would fit easily; the images themselves
  // add up to 17 * 4194304 = 71303168, over 67108864.
  ASSERT_FALSE(oversized);
  EXPECT_EQ(oversized.error(), ShareImageFailure::TooLarge);

  std::string broken = fixtures::encode_tiny_frame_gif(16, 16, 3);
  // The GIF trailer is a single byte, so cutting six reaches into the third image. The two whole
  // frames before it do not turn the result into NoCode: a damaged frame makes the upload Invalid.
  broken.resize(broken.size() - 6);
  auto read = read_share_code_from_image(fixtures::as_bytes(broken));
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), ShareImageFailure::Invalid);
}

}  // namespace image_decoders_test
