// The front end's frames: standard input cut into lines by the frame
// reader, each line read as a frame, the loop's envelope checks (frame
// version and id), and the dispatcher's checks of a request's common members
// on a host started without optional services. An accepted frame written
// back by the frame writer reads as the same frame.
#include <sys/mman.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "provider-host/host/dispatcher.hpp"
#include "provider-host/host/host_state.hpp"
#include "provider-host/protocol/frame_codec.hpp"
#include "provider-host/protocol/method_routes.hpp"
#include "support/fuzz_check.hpp"

namespace frame_fuzz {

namespace host = kiv::provider_host;
using kiv::fuzz::check;

// A memory file holding `bytes`, positioned at its start.
int memory_file(std::string_view bytes) {
  const int fd = ::memfd_create("kiv-fuzz-frame", MFD_CLOEXEC);
  check(fd >= 0, "memfd_create failed");
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    check(n > 0, "writing the memory file failed");
    done += static_cast<std::size_t>(n);
  }
  ::lseek(fd, 0, SEEK_SET);
  return fd;
}

std::string read_back(int fd) {
  std::string out;
  ::lseek(fd, 0, SEEK_SET);
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

void check_written_frame(const host::InboundFrame& frame) {
  const int fd = ::memfd_create("kiv-fuzz-frame-out", MFD_CLOEXEC);
  check(fd >= 0, "memfd_create failed");
  {
    host::FrameOutput out(fd);
    check(out.write_frame(frame.frame_id, frame.kind, frame.payload).has_value(), "a frame cannot be written");
  }
  std::string written = read_back(fd);
  ::close(fd);
  check(!written.empty() && written.back() == '\n', "a written frame does not end its line");
  written.pop_back();
  check(written.find('\n') == std::string::npos, "a written frame spans two lines");
  auto again = host::read_inbound_frame(written);
  check(again.has_value(), "a written frame is refused");
  check(again->frame_version == host::kFrameVersion && again->frame_id == frame.frame_id &&
            again->kind == frame.kind && again->payload == frame.payload,
        "a written frame reads as another frame");
}

// Whether the dispatcher can answer the frame on a host without services:
// the task methods and the shutdown need the task store every real host
// has, and the game-window method looks at the real desktop.
bool dispatchable(const host::InboundFrame& frame) {
  if (frame.kind == "prepare_shutdown" || frame.kind == "continue_shutdown") return false;
  if (frame.kind != "request") return true;
  std::string method;
  if (frame.payload.is_object()) {
    const auto it = frame.payload.find("method");
    if (it != frame.payload.end() && it->is_string()) method = it->get<std::string>();
  }
  const host::MethodFamily family = host::route_method(method);
  return family != host::MethodFamily::HostMethods && family != host::MethodFamily::GameWindow;
}

void handle_line(std::string_view line) {
  if (line.size() > host::kFrameLineCap) return;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  auto frame = host::read_inbound_frame(line);
  if (!frame) {
    check(!frame.error().empty(), "a refused frame without a message");
    return;
  }
  check_written_frame(*frame);
  if (frame->frame_version != host::kFrameVersion || frame->frame_id.empty()) return;
  if (!dispatchable(*frame)) return;
  static host::HostState state;
  auto outcome = host::dispatch_frame(state, *frame);
  check(outcome.has_value(), "a host without a store failed with a store error");
}

}  // namespace frame_fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace host = kiv::provider_host;
  host::StdinReader reader(frame_fuzz::memory_file(kiv::fuzz::bytes_of(data, size)));
  for (int lines = 0; lines < 64; ++lines) {
    auto line = reader.read_line(host::kFrameReadLimit);
    kiv::fuzz::check(line.has_value(), "reading a memory file failed");
    if (line->empty()) break;
    frame_fuzz::handle_line(*line);
  }
  return 0;
}
