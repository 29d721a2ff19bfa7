// Bounded capture of one output stream of a child process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kiv::orchestrator {

// The text appended to a stream that produced more than its limit.
inline constexpr std::string_view kTruncationMarker = "\n...[truncated]";

// Keeps at most `limit` bytes and counts every byte offered.
class OutputCapture {
 public:
  explicit OutputCapture(std::size_t limit) : limit_(limit) {}
  void append(std::string_view bytes);
  bool truncated() const { return total_ > limit_; }
  // The kept bytes as UTF-8 text (invalid sequences, a character cut by the
  // limit included, become U+FFFD), with the marker when truncated.
  std::string text() const;

 private:
  std::size_t limit_;
  std::uint64_t total_ = 0;
  std::string kept_;
};

}  // namespace kiv::orchestrator
