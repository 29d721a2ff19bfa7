/*
 * Exercises the line-based frame protocol in both directions: parsing an inbound line, writing an
 * outbound frame, and moving standard input line by line onto a channel. Pipes take the place of
 * the standard streams, so a test makes an end of input or a vanished reader by closing one end.
 * The writer borrows its descriptor, while the reader is handed its own through release(). On the
 * channel the lines come first, then the end or an error, then the disconnect.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <thread>
#include <vector>

#include "provider-host/protocol/frame_codec.hpp"
#include "platform/unique_fd.hpp"
#include "support/file_size_limit.hpp"
#include "support/line_reader.hpp"
#include "support/temp_dir.hpp"

namespace frame_codec_test {

using kiv::json::Value;
using kiv::provider_host::FrameMessage;
using kiv::provider_host::FrameOutput;
using kiv::provider_host::HostError;
using kiv::provider_host::kFrameReadLimit;
using kiv::provider_host::read_inbound_frame;
using kiv::provider_host::StdinReader;

// Stops the run on failure, as no test here can go on without a pipe.
kiv::platform::Pipe new_pipe() {
  auto pipe = kiv::platform::make_pipe();
  if (!pipe) kiv::fatal("pipe failed");
  return std::move(pipe).value();
}

// Builds arrays inside arrays: nested(3) is "[[[]]]".
std::string nested(int levels) {
  return std::string(static_cast<std::size_t>(levels), '[') +
         std::string(static_cast<std::size_t>(levels), ']');
}

// A frame may be an object with named members or an array read by position: version, id, kind and
// an optional payload. A payload left out reads as null.
TEST(ReadInboundFrame, AcceptedForms) {
  auto object = read_inbound_frame(R"({"frameVersion":"0.1","frameId":"f1","kind":"handshake"})");
  ASSERT_TRUE(object) << object.error();
  EXPECT_EQ(object->frame_version, "0.1");
  EXPECT_EQ(object->frame_id, "f1");
  EXPECT_EQ(object->kind, "handshake");
  EXPECT_TRUE(object->payload.is_null());

  auto array = read_inbound_frame(R"(["0.1","f1","request",{"method":"x"}])");
  ASSERT_TRUE(array) << array.error();
  EXPECT_EQ(array->kind, "request");
  EXPECT_EQ(kiv::json::write_compact(array->payload), R"({"method":"x"})");

  auto three = read_inbound_frame(R"( ["0.2","","x"] )");
  ASSERT_TRUE(three) << three.error();
  // The parser doesn't judge the version: "0.2" here and "v" below are both accepted, as is the
  // empty id.
  EXPECT_EQ(three->frame_version, "0.2");
  EXPECT_TRUE(three->payload.is_null());

  // Member order is free; a payload's repeated member keeps its first
  // position and its last value.
  auto reordered =
      read_inbound_frame(R"({"payload":{"a":1,"b":2,"a":3},"kind":"k","frameId":"i","frameVersion":"v"})");
  ASSERT_TRUE(reordered) << reordered.error();
  EXPECT_EQ(kiv::json::write_compact(reordered->payload), R"({"a":3,"b":2})");

  // The frame is the first of at most 127 levels.
  const std::string deep = R"({"frameVersion":"0.1","frameId":"f","kind":"k","payload":)" +
                           nested(126) + "}";
  // The frame itself is one level and the payload 126, which makes exactly 127. RefusedForms uses
  // nested(127), one level more.
  EXPECT_TRUE(read_inbound_frame(deep));
  EXPECT_TRUE(read_inbound_frame("[\"0.1\",\"f\",\"k\"," + nested(126) + "]"));
}

// Member names are case-sensitive ("frameID" is not "frameId"), and a repeated member of the frame
// itself is refused, though one inside the payload is allowed. An array needs three or four
// elements, and bytes that aren't UTF-8 or text after the frame spoil the line.
TEST(ReadInboundFrame, RefusedForms) {
  const std::vector<std::string> refused = {
      "",
      "   ",
      "not json",
      R"("frame")",
      "42",
      "null",
      R"({"frameVersion":"0.1","frameID":"f1","kind":"handshake"})",
      R"({"frameVersion":"0.1","frameId":"f1","kind":"a","kind":"b"})",
      R"({"frameVersion":"0.1","frameId":"f1","kind":"k","payload":1,"payload":2})",
      R"({"frameVersion":"0.1","frameId":"f1"})",
      R"({"frameVersion":0.1,"frameId":"f1","kind":"k"})",
      R"({"frameVersion":"0.1","frameId":null,"kind":"k"})",
      R"({"frameVersion":"0.1","frameId":"f1","kind":"k"} x)",
      R"(["0.1","f1"])",
      R"(["0.1","f1","k",null,null])",
      R"(["0.1",1,"k"])",
      "{\"frameVersion\":\"0.1\",\"frameId\":\"\xff\",\"kind\":\"k\"}",
      R"({"frameVersion":"0.1","frameId":"f","kind":"k","payload":)" + nested(127) + "}",
  };
  for (const std::string& line : refused) {
    EXPECT_FALSE(read_inbound_frame(line)) << line.substr(0, 80);
  }
}

// --- writer ---

std::string written(const std::string& id, const std::string& kind, const Value& payload) {
  // The frame is written completely before anything is read, so it must fit in the pipe's own
  // buffer.
  auto pipe = new_pipe();
  FrameOutput out(pipe.write.get());
  auto r = out.write_frame(id, kind, payload);
  EXPECT_TRUE(r) << (r ? "" : r.error().to_string());
  // Closing the write end lets read_line meet an end of input if the newline is missing, instead
  // of waiting out its five seconds.
  pipe.write.reset();
  std::string carry, line;
  kiv::test::read_line(pipe.read.get(), carry, line, std::chrono::seconds(5));
  return line;
}

TEST(FrameOutput, WritesCompactFramesWithExactEscapes) {
  EXPECT_EQ(written("f1", "response", Value::parse(R"({"ok":true})")),
            "{\"frameVersion\":\"0.1\",\"frameId\":\"f1\",\"kind\":\"response\",\"payload\":{\"ok\":true}}\n");
  Value payload = Value::object();
  payload["s"] = "tab\t \xC3\xA9 / \x7F \x01 \" \\ \b\f\n\r";
  payload["n"] = -3;
  payload["f"] = 2.5;
  payload["a"] = Value::array({nullptr, false});
  EXPECT_EQ(written("i\"d", "event", payload),
            "{\"frameVersion\":\"0.1\",\"frameId\":\"i\\\"d\",\"kind\":\"event\",\"payload\":"
            "{\"s\":\"tab\\t \xC3\xA9 / \x7F \\u0001 \\\" \\\\ \\b\\f\\n\\r\",\"n\":-3,\"f\":2.5,"
            "\"a\":[null,false]}}\n");
}

// A payload handed over as its compact text, in pieces, goes out as the
// same frame as the value it is the text of, small or larger than the
// buffer.
TEST(FrameOutput, APayloadsTextMakesTheFrameItsValueMakes) {
  // The second payload is three times the size of the output buffer, so it can't be held there
  // whole.
  for (const Value& payload : {Value::parse(R"({"ok":true,"list":[1,"two"]})"),
                               Value{{"entries", std::string(3 * FrameOutput::kBufferSize, 'x')}}}) {
    const std::string text = kiv::json::write_compact(payload);
    // The cut ignores JSON tokens: the first text has 28 bytes, so it is cut after 9, in the
    // middle of "true".
    const std::size_t cut = text.size() / 3;
    auto pipe = new_pipe();
    FrameOutput out(pipe.write.get());
    ASSERT_TRUE(out.write_frame_text("f1", "response", {text.substr(0, cut), text.substr(cut)}));
    pipe.write.reset();
    std::string carry, line;
    kiv::test::read_line(pipe.read.get(), carry, line, std::chrono::seconds(5));
    EXPECT_EQ(line, written("f1", "response", payload));
  }
}

TEST(FrameOutput, AFailureInTheObjectIsEncodeAndInTheNewlineIsIo) {
  // Nothing gets out at all (the reading end is gone), small or large frame.
  auto pipe = new_pipe();
  // With the reading end closed, a write to the pipe fails instead of being stored there.
  pipe.read.reset();
  FrameOutput out(pipe.write.get());
  // The first frame fits in the buffer and the second can't, so the failure is met both with and
  // without an overfull buffer.
  for (const Value& payload : {Value::object(), Value(std::string(FrameOutput::kBufferSize, 'x'))}) {
    auto failed = out.write_frame("f", "response", payload);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind(), HostError::Kind::Encode);
    // rfind with position 0 tests for a prefix without searching the rest of the text.
    EXPECT_EQ(failed.error().to_string().rfind("Provider frame encoding failed: ", 0), 0u);
  }

  // A file that may grow only so far: the object stops part way (Encode), or
  // the whole object gets out and only its newline does not (Io).
  const std::string object = R"({"frameVersion":"0.1","frameId":"f","kind":"response","payload":{}})";
  kiv::test_support::TempDir tmp;
  // The object is 67 bytes long. Limits of 10 and 66 cut it short, while 67 lets it out whole and
  // stops the newline, which would be byte 68.
  const struct {
    std::size_t limit;
    HostError::Kind kind;
  } cases[] = {{10, HostError::Kind::Encode}, {object.size() - 1, HostError::Kind::Encode},
               {object.size(), HostError::Kind::Io}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit);
    const std::string path = (tmp.path() / ("out-" + std::to_string(c.limit))).string();
    kiv::platform::UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    ASSERT_TRUE(file.valid());
    FrameOutput limited(file.get());
    kiv::Result<void, HostError> written = kiv::ok;
    {
      // The limit is confined to this block, so the checks and the next case's file are not under
      // it.
      kiv::test_support::FileSizeLimit limit(c.limit);
      written = limited.write_frame("f", "response", Value::object());
    }
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().kind(), c.kind);
    // What fitted stays in the file: a failed write isn't taken back, so the output ends in a
    // partial frame.
    EXPECT_EQ(kiv::test_support::read_text(path), object.substr(0, c.limit));
  }
}

// --- standard-input reader ---

std::vector<std::string> read_all_lines(const std::string& input) {
  // Some inputs are larger than a megabyte, more than a pipe normally holds, so the writing needs
  // its own thread; on this one it would wait for a reader that hasn't started.
  auto pipe = new_pipe();
  std::thread writer([&] {
    (void)kiv::platform::write_all(pipe.write.get(), input);
    pipe.write.reset();
  });
  StdinReader reader(pipe.read.release());
  std::vector<std::string> lines;
  for (;;) {
    auto line = reader.read_line(kFrameReadLimit);
    EXPECT_TRUE(line);
    // An empty string marks the end of input. A blank line isn't mistaken for it, as it arrives as
    // "\n".
    if (!line || line->empty()) break;
    lines.push_back(std::move(*line));
  }
  // The thread uses `pipe` and `input` by reference, so it has to finish before they go out of
  // scope.
  writer.join();
  return lines;
}

TEST(StdinReader, CutsLinesAtNewlinesAndTheReadLimit) {
  // The newline stays with its line, and a last line without one is still delivered.
  EXPECT_EQ(read_all_lines("a\n\nb"), (std::vector<std::string>{"a\n", "\n", "b"}));
  EXPECT_EQ(read_all_lines("a\n"), (std::vector<std::string>{"a\n"}));
  EXPECT_TRUE(read_all_lines("").empty());

  // 1,048,575 bytes and a newline: one line of exactly the cap.
  const auto at_cap = read_all_lines(std::string(0xFFFFF, 'x') + "\n");
  ASSERT_EQ(at_cap.size(), 1u);
  EXPECT_EQ(at_cap[0].size(), 0x100000u);

  // One byte more is read as 1,048,577 bytes, newline included (the loop
  // refuses it).
  const auto over = read_all_lines(std::string(0x100000, 'x') + "\n");
  ASSERT_EQ(over.size(), 1u);
  // The read limit is one byte above the cap of 0x100000, so an oversized line can be told from
  // one of exactly the cap.
  EXPECT_EQ(over[0].size(), kFrameReadLimit);

  // A longer line is cut at the read limit and the rest comes next.
  const auto cut = read_all_lines(std::string(kFrameReadLimit, 'x') + "y\n");
  ASSERT_EQ(cut.size(), 2u);
  EXPECT_EQ(cut[0], std::string(kFrameReadLimit, 'x'));
  EXPECT_EQ(cut[1], "y\n");
}

TEST(StdinReader, ReaderThreadSendsLinesThenTheEndThenDisconnects) {
  auto pipe = new_pipe();
  auto [sender, receiver] = kiv::common::make_channel<FrameMessage>();
  // The sender moves into the thread, so the channel disconnects once the reader is done with it;
  // the loop below relies on that to stop.
  kiv::provider_host::start_stdin_reader_thread(StdinReader(pipe.read.release()),
                                                std::move(sender));
  ASSERT_TRUE(kiv::platform::write_all(pipe.write.get(), "one\ntwo"));
  pipe.write.reset();
  std::vector<std::string> lines;
  bool ended = false;
  FrameMessage message;
  for (;;) {
    // The timeout turns a reader that hangs into a failed assertion.
    const auto status = receiver.recv_for(message, std::chrono::seconds(5));
    ASSERT_NE(status, kiv::common::RecvStatus::Timeout);
    if (status == kiv::common::RecvStatus::Disconnected) break;
    // Nothing may follow the end marker, not even a second one.
    ASSERT_FALSE(ended) << "a message after the end of input";
    if (std::holds_alternative<kiv::provider_host::EndOfInput>(message)) {
      ended = true;
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<std::string>(message));
    lines.push_back(std::get<std::string>(message));
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"one\n", "two"}));
  EXPECT_TRUE(ended);
}

TEST(StdinReader, ReadErrorIsTheLastMessage) {
  auto [sender, receiver] = kiv::common::make_channel<FrameMessage>();
  // A descriptor open for writing only cannot be read: EBADF.
  auto pipe = new_pipe();
  // Runs on the test's own thread and returns after the read error, so try_recv finds the result
  // without waiting. The next receive reports Disconnected, which shows that no end-of-input
  // message follows an error.
  kiv::provider_host::run_stdin_reader(StdinReader(pipe.write.release()), std::move(sender));
  FrameMessage message;
  ASSERT_EQ(receiver.try_recv(message), kiv::common::RecvStatus::Message);
  EXPECT_TRUE(std::holds_alternative<std::error_code>(message));
  EXPECT_EQ(receiver.try_recv(message), kiv::common::RecvStatus::Disconnected);
}

}  // namespace
