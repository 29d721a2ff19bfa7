#include <string>
#include <vector>

#define ZX_USE_UTF8 1
#include <ZXing/ReadBarcode.h>

#include "provider-host/share_image/datamatrix_reader.hpp"

namespace kiv::provider_host {

std::vector<std::string> read_datamatrix_with_zxing(const GreyView& picture, DataMatrixScan scan) {
  ZXing::DecodeHints hints;
  hints.setFormats(ZXing::BarcodeFormat::DataMatrix);
  const ZXing::ImageView image(picture.data, picture.width, picture.height, ZXing::ImageFormat::Lum, picture.stride);
  std::vector<std::string> texts;
  auto keep = [&](const ZXing::Result& result) {
    if (!result.isValid()) return;
    const auto& bytes = result.bytes();
    texts.emplace_back(bytes.begin(), bytes.end());
  };
  if (scan == DataMatrixScan::Pure) {
    hints.setIsPure(true);
    keep(ZXing::ReadBarcode(image, hints));
  } else {
    hints.setTryHarder(true);
    for (const auto& result : ZXing::ReadBarcodes(image, hints)) keep(result);
  }
  return texts;
}

}  // namespace kiv::provider_host
