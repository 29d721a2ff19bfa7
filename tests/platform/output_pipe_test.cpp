// The pipes of a child's output streams and their readers' stop signal.
#include "platform/output_pipe.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "common/file_io.hpp"

namespace kiv::platform {
namespace output_pipe_test {

TEST(OutputPipe, ReadsUntilEveryWriterHasClosedIt) {
  auto pipe = std::move(OutputPipe::create()).value();
  auto cancel = std::move(CancelSignal::create()).value();
  // A second writer, as a child's copy of the write end would be.
  auto writer = std::move(common::duplicate_handle(pipe.write_end())).value();
  pipe.close_write_end();

  std::string read;
  std::thread reader([&] { pipe.read_until_end(cancel, [&](std::string_view bytes) { read.append(bytes); }); });
  const std::string big(100'000, 'x');  // more than the pipe holds at once
  ASSERT_TRUE(writer.write_all("first "));
  ASSERT_TRUE(writer.write_all(big));
  ASSERT_TRUE(writer.close());
  reader.join();
  EXPECT_EQ(read, "first " + big);
}

TEST(OutputPipe, CancelTakesWhatThePipeHoldsAndStops) {
  auto pipe = std::move(OutputPipe::create()).value();
  auto cancel = std::move(CancelSignal::create()).value();
  // The write end stays open (a process left behind by the child holds it),
  // so the stream never ends by itself.
  ASSERT_TRUE(common::write_all_to(pipe.write_end(), "held"));

  std::string read;
  std::atomic<bool> got_some{false};
  std::thread reader([&] {
    pipe.read_until_end(cancel, [&](std::string_view bytes) {
      read.append(bytes);
      got_some = true;
    });
  });
  while (!got_some) std::this_thread::yield();
  ASSERT_TRUE(common::write_all_to(pipe.write_end(), " then more"));
  cancel.raise();
  reader.join();
  EXPECT_EQ(read, "held then more");

  // A signal raised before reading begins still lets the reader take what
  // is there.
  ASSERT_TRUE(common::write_all_to(pipe.write_end(), "late"));
  read.clear();
  pipe.read_until_end(cancel, [&](std::string_view bytes) { read.append(bytes); });
  EXPECT_EQ(read, "late");
}

}  // namespace output_pipe_test
}  // namespace kiv::platform
