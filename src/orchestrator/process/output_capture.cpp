#include "orchestrator/process/output_capture.hpp"

#include <algorithm>

#include "common/unicode.hpp"

namespace kiv::orchestrator {

void OutputCapture::append(std::string_view bytes) {
  total_ += bytes.size();
  if (kept_.size() < limit_) {
    kept_.append(bytes.substr(0, std::min(bytes.size(), limit_ - kept_.size())));
  }
}

std::string OutputCapture::text() const {
  std::string out = common::to_utf8_lossy(kept_);
  if (truncated()) out += kTruncationMarker;
  return out;
}

}  // namespace kiv::orchestrator
