// DataMatrix decoding of grey pictures, the one call through which the share
// code reader uses a DataMatrix library. The build picks the library:
// zxing-cpp on Linux, libdmtx on Windows (Debian serves no zxing-cpp source
// to cross-build). Both readers are declared here so that the tests can run
// the share code reader over either.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kiv::provider_host {

// A grey picture: one byte a pixel (0 black, 255 white), `width` pixels a
// row, rows top to bottom and `stride` bytes apart.
struct GreyView {
  const std::uint8_t* data = nullptr;
  int width = 0;
  int height = 0;
  int stride = 0;
};

enum class DataMatrixScan {
  Pure,    // one clean symbol with its quiet zone is the whole picture
  Search,  // symbols anywhere in the picture, looked for thoroughly
};

// The decoded bytes of each ECC 200 symbol found (none when none decodes).
using DataMatrixReader = std::vector<std::string> (*)(const GreyView& picture, DataMatrixScan scan);

// The reader of this build.
std::vector<std::string> read_datamatrix(const GreyView& picture, DataMatrixScan scan);

// The reader over zxing-cpp (built where that library is).
std::vector<std::string> read_datamatrix_with_zxing(const GreyView& picture, DataMatrixScan scan);

// The reader over libdmtx.
std::vector<std::string> read_datamatrix_with_libdmtx(const GreyView& picture, DataMatrixScan scan);

}  // namespace kiv::provider_host
