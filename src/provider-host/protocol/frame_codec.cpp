#include "provider-host/protocol/frame_codec.hpp"

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <exception>
#include <thread>
#include <utility>

namespace kiv::provider_host {

namespace {

Result<std::string, std::string> frame_text_field(json::Value& value, const char* name) {
  if (!value.is_string()) {
    return Err(std::string("invalid type for `") + name + "`, expected a string");
  }
  return std::move(value.get_ref<std::string&>());
}

Result<InboundFrame, std::string> frame_from_array(json::Value& root) {
  auto& elements = root.get_ref<json::Value::array_t&>();
  if (elements.size() < 3 || elements.size() > 4) {
    return Err("invalid length " + std::to_string(elements.size()) + ", expected 3 or 4 elements");
  }
  InboundFrame frame;
  KIV_TRY(frame.frame_version, frame_text_field(elements[0], "frameVersion"));
  KIV_TRY(frame.frame_id, frame_text_field(elements[1], "frameId"));
  KIV_TRY(frame.kind, frame_text_field(elements[2], "kind"));
  if (elements.size() == 4) frame.payload = std::move(elements[3]);
  return frame;
}

Result<InboundFrame, std::string> frame_from_object(json::Value& root) {
  InboundFrame frame;
  bool has_version = false;
  bool has_id = false;
  bool has_kind = false;
  for (auto& [name, value] : root.get_ref<json::Value::object_t&>()) {
    if (name == "frameVersion") {
      KIV_TRY(frame.frame_version, frame_text_field(value, "frameVersion"));
      has_version = true;
    } else if (name == "frameId") {
      KIV_TRY(frame.frame_id, frame_text_field(value, "frameId"));
      has_id = true;
    } else if (name == "kind") {
      KIV_TRY(frame.kind, frame_text_field(value, "kind"));
      has_kind = true;
    } else if (name == "payload") {
      frame.payload = std::move(value);
    } else {
      return Err("unknown field `" + name + "`");
    }
  }
  if (!has_version) return Err(std::string("missing field `frameVersion`"));
  if (!has_id) return Err(std::string("missing field `frameId`"));
  if (!has_kind) return Err(std::string("missing field `kind`"));
  return frame;
}

}  // namespace

Result<InboundFrame, std::string> read_inbound_frame(std::string_view line) {
  auto parsed = json::parse_unique_root_keys(line);
  if (!parsed) return Err(parsed.error().to_string());
  json::Value& root = *parsed;
  if (root.is_object()) return frame_from_object(root);
  if (root.is_array()) return frame_from_array(root);
  return Err(std::string("invalid type, expected a frame object or array"));
}

// --- standard-input reader ---

StdinReader::StdinReader(common::NativeFileHandle fd) : fd_(fd) {}

StdinReader::StdinReader(StdinReader&& other) noexcept
    : fd_(std::move(other.fd_)),
      buffer_(std::move(other.buffer_)),
      pos_(std::exchange(other.pos_, 0)),
      end_(std::exchange(other.end_, 0)) {}

StdinReader& StdinReader::operator=(StdinReader&& other) noexcept {
  if (this != &other) {
    close_fd();
    fd_ = std::move(other.fd_);
    buffer_ = std::move(other.buffer_);
    pos_ = std::exchange(other.pos_, 0);
    end_ = std::exchange(other.end_, 0);
  }
  return *this;
}

StdinReader::~StdinReader() { close_fd(); }

void StdinReader::close_fd() {
  fd_ = common::File();
}

Result<std::string, std::error_code> StdinReader::read_line(std::size_t limit) {
  if (buffer_.size() != kBufferSize) buffer_.resize(kBufferSize);
  std::string line;
  while (line.size() < limit) {
    if (pos_ == end_) {
      // A writing end that went away reads as the end of input.
      auto n = fd_.read(buffer_.data(), kBufferSize);
      if (!n) return Err(n.error());
      if (*n == 0) return line;
      pos_ = 0;
      end_ = *n;
    }
    const char* start = buffer_.data() + pos_;
    std::size_t take = std::min(end_ - pos_, limit - line.size());
    if (const void* nl = std::memchr(start, '\n', take)) {
      take = static_cast<std::size_t>(static_cast<const char*>(nl) - start) + 1;
      line.append(start, take);
      pos_ += take;
      return line;
    }
    line.append(start, take);
    pos_ += take;
  }
  return line;
}

void run_stdin_reader(StdinReader reader, FrameSender sender) {
  for (;;) {
    auto line = reader.read_line(kFrameReadLimit);
    if (!line) {
      sender.send(FrameMessage(std::move(line).error()));
      return;
    }
    if (line->empty()) {
      sender.send(FrameMessage(EndOfInput{}));
      return;
    }
    if (!sender.send(FrameMessage(std::move(*line)))) return;
  }
}

void start_stdin_reader_thread(StdinReader reader, FrameSender sender) {
  try {
    std::thread(run_stdin_reader, std::move(reader), std::move(sender)).detach();
  } catch (const std::exception&) {
    fatal("failed to spawn thread");
  }
}

// --- frame writer ---

void FrameOutput::start_frame(std::string_view frame_id, std::string_view kind) {
  buffer_.clear();
  buffer_ += R"({"frameVersion":"0.1","frameId":)";
  json::append_string(buffer_, frame_id);
  buffer_ += R"(,"kind":)";
  json::append_string(buffer_, kind);
  buffer_ += R"(,"payload":)";
}

Result<void, HostError> FrameOutput::end_frame() {
  buffer_ += '}';
  std::size_t object_left = buffer_.size();
  if (buffer_.size() > kBufferSize) {
    // Too large for the buffer: the object goes out on its own.
    auto written = common::write_all_to(fd_, buffer_);
    buffer_.clear();
    object_left = 0;
    if (!written) return Err(HostError::encode(written.error()));
  }
  buffer_ += '\n';
  // A small frame and its newline go out in one write; a failure before the
  // whole object got out is the object's (Encode), after it the newline's (Io).
  std::size_t written = 0;
  auto flushed = common::write_all_to(fd_, buffer_, &written);
  // Keep a large frame's memory from staying with the writer for good.
  if (buffer_.capacity() > 4 * kBufferSize) std::string().swap(buffer_);
  if (!flushed) return Err(written < object_left ? HostError::encode(flushed.error()) : HostError::io(flushed.error()));
  return ok;
}

Result<void, HostError> FrameOutput::write_frame(std::string_view frame_id, std::string_view kind,
                                                 const json::Value& payload) {
  start_frame(frame_id, kind);
  json::append_compact(buffer_, payload);
  return end_frame();
}

Result<void, HostError> FrameOutput::write_frame_text(std::string_view frame_id, std::string_view kind,
                                                      const std::vector<std::string>& payload_text) {
  start_frame(frame_id, kind);
  std::size_t size = buffer_.size();
  for (const std::string& piece : payload_text) size += piece.size();
  if (size < kBufferSize) {
    for (const std::string& piece : payload_text) buffer_ += piece;
    return end_frame();
  }
  // The start and the payload's pieces go out as they stand; the closing
  // brace and the newline follow.
  auto started = common::write_all_to(fd_, buffer_);
  for (std::size_t i = 0; started && i < payload_text.size(); ++i) started = common::write_all_to(fd_, payload_text[i]);
  buffer_.clear();
  if (!started) return Err(HostError::encode(started.error()));
  return end_frame();
}

}  // namespace kiv::provider_host
