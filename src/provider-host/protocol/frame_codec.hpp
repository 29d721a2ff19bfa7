// Frames on standard input and output: one JSON object per line, UTF-8.
//
// This file holds the three pieces below the frame loop: the buffered
// standard-input reader and the reader thread that cuts input into lines and
// hands them over through a channel, the parser of one received line, and
// the writer of one outbound frame.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/channel.hpp"
#include "common/file_io.hpp"
#include "common/json.hpp"
#include "common/result.hpp"
#include "provider-host/host/host_error.hpp"

namespace kiv::provider_host {

inline constexpr const char* kFrameVersion = "0.1";

// A line is read with this limit ...
inline constexpr std::size_t kFrameReadLimit = 0x100001;
// ... and the loop refuses a line longer than this, its newline included, so
// a line that reaches the read limit is always refused.
inline constexpr std::size_t kFrameLineCap = 0x100000;

// One frame received from the front end.
struct InboundFrame {
  std::string frame_version;
  std::string frame_id;
  std::string kind;
  json::Value payload;  // null when the frame has none
};

// Parses one line (without its line break) as a frame: an object with
// exactly the members "frameVersion", "frameId", "kind" (strings, required)
// and "payload" (any value, optional); or an array of three or four elements
// in that order. Unknown or repeated members, other top-level values,
// nesting deeper than 127 levels and invalid UTF-8 fail. The error text is
// for diagnostics only.
Result<InboundFrame, std::string> read_inbound_frame(std::string_view line);

// The process's standard input as the frame loop reads it: a file descriptor
// (owned, closed with the reader) behind an 8 KiB buffer.
class StdinReader {
 public:
  static constexpr std::size_t kBufferSize = 8192;

  // Takes over the open standard-input handle (or a pipe's reading end).
  explicit StdinReader(common::NativeFileHandle fd);
  StdinReader(StdinReader&& other) noexcept;
  StdinReader& operator=(StdinReader&& other) noexcept;
  StdinReader(const StdinReader&) = delete;
  StdinReader& operator=(const StdinReader&) = delete;
  ~StdinReader();

  // Reads bytes into a new line until a newline (kept in the line), `limit`
  // bytes, or the end of input. An empty line means end of input; a closed
  // pipe counts as the end of input, an interrupted read is retried.
  Result<std::string, std::error_code> read_line(std::size_t limit);

 private:
  void close_fd();

  common::File fd_;
  std::string buffer_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
};

// The end of input, as the reader thread tells it.
struct EndOfInput {};
// A wake-up of the frame loop by one of its worker pools: an answer is ready.
struct WorkerAnswerReady {};
// The process was asked to stop from outside (a signal, a console event).
struct StopRequested {};

// What the frame loop waits for: from the reader thread one line (its
// newline included when one was read), the end of input or the read error
// that ended the reader; from its worker pools, a wake-up; from the process
// entry, a stop request.
using FrameMessage = std::variant<std::string, std::error_code, EndOfInput, WorkerAnswerReady, StopRequested>;
using FrameSender = common::Sender<FrameMessage>;
using FrameReceiver = common::Receiver<FrameMessage>;

// Body of the reader thread: sends every line read with the read limit until
// the end of input (sent as EndOfInput), a read error (sent as the last
// message) or a send that finds the receiver gone. On return the input is
// closed and the sending end dropped.
void run_stdin_reader(StdinReader reader, FrameSender sender);

// Starts `run_stdin_reader` on a detached thread. A thread that cannot be
// started ends the process.
void start_stdin_reader_thread(StdinReader reader, FrameSender sender);

// Standard output as the frame loop owns it: the native handle (not closed
// here; bytes pass unchanged, so every frame ends in LF alone) behind a
// buffer of 8 KiB. Only the frame loop's thread writes to it.
class FrameOutput {
 public:
  static constexpr std::size_t kBufferSize = 8192;

  explicit FrameOutput(common::NativeFileHandle fd) : fd_(fd) {}
  FrameOutput(const FrameOutput&) = delete;
  FrameOutput& operator=(const FrameOutput&) = delete;

  // Writes {"frameVersion":"0.1","frameId":…,"kind":…,"payload":…}, a
  // newline, and flushes. A frame that fits the buffer goes out with its
  // newline in one write, a larger one before its newline. A failure before
  // every byte of the object got out is an `Encode` error; a failure while
  // the newline is written or flushed is an `Io` error. Part of the frame may
  // have been written either way.
  Result<void, HostError> write_frame(std::string_view frame_id, std::string_view kind,
                                      const json::Value& payload);
  // The same with the payload given as its compact text (written by the
  // JSON layer's compact writer) in pieces, one after another: a large one
  // goes out as it stands, without a copy.
  Result<void, HostError> write_frame_text(std::string_view frame_id, std::string_view kind,
                                           const std::vector<std::string>& payload_text);

 private:
  // The frame's first members, up to its payload, into the buffer.
  void start_frame(std::string_view frame_id, std::string_view kind);
  // Closes the object whose rest is in the buffer and writes it and the
  // newline.
  Result<void, HostError> end_frame();

  common::NativeFileHandle fd_;
  std::string buffer_;
};

inline Result<void, HostError> write_frame(FrameOutput& out, std::string_view frame_id,
                                           std::string_view kind, json::Value payload) {
  return out.write_frame(frame_id, kind, payload);
}

}  // namespace kiv::provider_host
