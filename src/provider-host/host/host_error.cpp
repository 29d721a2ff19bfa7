/*
 * Builds the errors that end the frame loop: each factory pairs a kind with one detail text, and
 * to_string turns the pair into a sentence by kind.
 */
#include "provider-host/host/host_error.hpp"

#include <utility>

#include "common/file_io.hpp"

namespace kiv::provider_host {

HostError HostError::io(const std::error_code& error) { return io(common::error_text(error)); }
HostError HostError::io(std::string text) { return HostError(Kind::Io, std::move(text)); }
HostError HostError::store(std::string store_error_text) {
  return HostError(Kind::Store, std::move(store_error_text));
}
HostError HostError::encode(std::string text) { return HostError(Kind::Encode, std::move(text)); }
HostError HostError::encode(const std::error_code& error) { return encode(error.message()); }
HostError HostError::oversized_frame() { return HostError(Kind::OversizedFrame, {}); }
// The detail here is a path, not an error text; it may be empty, and to_string then leaves out the
// lock file part.
HostError HostError::already_running(std::string lock_file) {
  return HostError(Kind::AlreadyRunning, std::move(lock_file));
}

std::string HostError::to_string() const {
  switch (kind_) {
    case Kind::Io:
      return "Provider I/O failed: " + detail_;
    case Kind::Store:
      return "Provider store failed: " + detail_;
    case Kind::Encode:
      return "Provider frame encoding failed: " + detail_;
    case Kind::OversizedFrame:
      // Fixed text: the frame loop compares lines with kFrameLineCap, so a changed cap needs this
      // wording changed too.
      return "Provider frame exceeded one MiB";
    case Kind::AlreadyRunning:
      if (detail_.empty()) return "another Provider already owns this store";
      return "another Provider already owns this store (lock file \"" + detail_ + "\")";
  }
  // Reached only by a kind that no case above returns for.
  return detail_;
}

}  // namespace kiv::provider_host
