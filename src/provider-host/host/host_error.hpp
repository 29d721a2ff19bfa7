// HostError: why the serving host ended with a failure.
//
// The process entry uses it only through its display text, which names the
// cause inside it; the inner error is not kept apart. It is moved, never
// shared.
#pragma once

#include <cstdint>
#include <string>
#include <system_error>

namespace kiv::provider_host {

class HostError {
 public:
  // Variants in declaration order.
  enum class Kind : std::uint8_t { Io, Store, Encode, OversizedFrame, AlreadyRunning };

  // "Provider I/O failed: <text>".
  static HostError io(const std::error_code& error);
  static HostError io(std::string text);
  // "Provider store failed: <the store error's text>".
  static HostError store(std::string store_error_text);
  // "Provider frame encoding failed: <text>".
  static HostError encode(std::string text);
  static HostError encode(const std::error_code& error);
  // "Provider frame exceeded one MiB".
  static HostError oversized_frame();
  // "another Provider already owns this store", followed by
  // " (lock file \"<path>\")" when the lock file is named.
  static HostError already_running(std::string lock_file = {});

  Kind kind() const { return kind_; }
  // The display text.
  std::string to_string() const;

 private:
  HostError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}

  Kind kind_;
  std::string detail_;
};

}  // namespace kiv::provider_host
