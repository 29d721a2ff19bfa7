#include <dmtx.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "provider-host/share_image/datamatrix_reader.hpp"

namespace kiv::provider_host {

namespace detail_datamatrix_libdmtx {

// At most this many symbols are taken from one picture.
constexpr std::size_t kMaxSymbols = 16;

// The library tries every pixel of the picture as a symbol's edge, which
// takes seconds on a 1024 x 1024 share picture; a search reads every n-th
// pixel of the rows and columns, n the longer edge divided by this (every
// second at 1024). The share pictures are at most 1024 pixels wide and their
// symbols' modules 8 pixels: 4 at that resolution.
constexpr int kSearchEdge = 512;

struct ImageFree {
  void operator()(DmtxImage* image) const { dmtxImageDestroy(&image); }
};
struct DecodeFree {
  void operator()(DmtxDecode* decode) const { dmtxDecodeDestroy(&decode); }
};
struct RegionFree {
  void operator()(DmtxRegion* region) const { dmtxRegionDestroy(&region); }
};
struct MessageFree {
  void operator()(DmtxMessage* message) const { dmtxMessageDestroy(&message); }
};

}  // namespace detail_datamatrix_libdmtx

std::vector<std::string> read_datamatrix_with_libdmtx(const GreyView& picture, DataMatrixScan scan) {
  namespace d = detail_datamatrix_libdmtx;
  std::vector<std::string> texts;
  if (picture.data == nullptr || picture.width <= 0 || picture.height <= 0 || picture.stride < picture.width) {
    return texts;
  }
  // The library only reads the pixels, though its interface takes them
  // writable.
  std::unique_ptr<DmtxImage, d::ImageFree> image(
      dmtxImageCreate(const_cast<unsigned char*>(picture.data), picture.width, picture.height, DmtxPack8bppK));
  if (!image) return texts;
  dmtxImageSetProp(image.get(), DmtxPropRowPadBytes, picture.stride - picture.width);
  dmtxImageSetProp(image.get(), DmtxPropImageFlip, DmtxFlipNone);
  const int shrink = scan == DataMatrixScan::Search ? std::max(1, std::max(picture.width, picture.height) / d::kSearchEdge) : 1;
  std::unique_ptr<DmtxDecode, d::DecodeFree> decode(dmtxDecodeCreate(image.get(), shrink));
  if (!decode) return texts;
  while (texts.size() < d::kMaxSymbols) {
    std::unique_ptr<DmtxRegion, d::RegionFree> region(dmtxRegionFindNext(decode.get(), nullptr));
    if (!region) break;
    std::unique_ptr<DmtxMessage, d::MessageFree> message(
        dmtxDecodeMatrixRegion(decode.get(), region.get(), DmtxUndefined));
    if (!message) continue;
    texts.emplace_back(reinterpret_cast<const char*>(message->output), static_cast<std::size_t>(message->outputIdx));
    if (scan == DataMatrixScan::Pure) break;
  }
  return texts;
}

}  // namespace kiv::provider_host
