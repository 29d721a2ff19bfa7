// The provider binary in serving mode, for end-to-end tests: a fixture that
// starts it on a fresh task database and speaks frames to it through pipes.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include <nlohmann/json.hpp>

#include "common/json.hpp"
#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"

namespace kiv::test {

using namespace std::chrono_literals;
using json::Value;

inline const std::string kProvider = KIV_PROVIDER_BINARY;

// A request frame whose payload has contractVersion "0.1", requestId `id`,
// correlationId "corr-"+id and `method`; `extra` is appended inside the
// payload object as it is (start it with a comma).
inline std::string request(const std::string& id, const std::string& method,
                           const std::string& extra = "") {
  return R"({"frameVersion":"0.1","frameId":")" + id +
         R"(","kind":"request","payload":{"contractVersion":"0.1","requestId":")" + id +
         R"(","correlationId":"corr-)" + id + R"(","method":")" + method + "\"" + extra + "}}";
}

class ServingProvider : public ::testing::Test {
 protected:
  ServingProvider() : provider_(kProvider, {"--database", (dir_.path() / "data" / "tasks.db").string()}) {}

  void send(const std::string& line) { ASSERT_TRUE(provider_.write(line + "\n")); }
  std::string next(std::chrono::milliseconds limit = 5s) {
    return provider_.read_line(limit).value_or("<no line>");
  }
  Value next_frame() {
    const std::string line = next();
    auto parsed = kiv::json::parse(line);
    EXPECT_TRUE(parsed) << line;
    return parsed ? *parsed : Value();
  }
  // Closes the input and expects the provider to end with `code`.
  void expect_exit(int code, const std::string& stderr_text = "") {
    provider_.close_stdin();
    auto status = provider_.wait(10s);
    ASSERT_TRUE(status) << "the provider did not end";
    EXPECT_EQ(status->exit_code, code);
    EXPECT_EQ(provider_.stderr_text(), stderr_text);
  }

  kiv::test_support::TempDir dir_;
  Subprocess provider_;
};

}  // namespace kiv::test
