// The provider binary in serving mode, for end-to-end tests: a fixture that
// starts it on a fresh task database and speaks frames to it through pipes.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/json.hpp"
#include "support/provider_command.hpp"
#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"
#include "support/build_paths.hpp"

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

// The variables that place a fixture machine's user folders under `root`
// ("home", "local", "roaming", "programs"), with a plain PATH. HOME and
// LOCALAPPDATA stay Unix paths (scripts/wine-run.sh hands them to a provider
// under Wine in its form); the others are in the provider's form.
inline std::vector<std::string> machine_folders_environment(const std::filesystem::path& root) {
  const std::string r = root.string();
  return {"HOME=" + r + "/home", "LOCALAPPDATA=" + r + "/local", "APPDATA=" + provider_path(root / "roaming"),
          "ProgramFiles=" + provider_path(root / "programs"), "PATH=/usr/bin:/bin"};
}

// Writes the registry fixture "registry.json" in `folder` that names
// `steam_folder` as Steam's install folder; returns the variable that hands
// it to the provider (both paths in the provider's form).
inline std::string steam_registry_variable(const std::filesystem::path& folder,
                                           const std::filesystem::path& steam_folder) {
  const std::filesystem::path file = folder / "registry.json";
  const Value registry{
      {"HKLM",
       {{R"(SOFTWARE\WOW6432Node\Valve\Steam)", {{"values", {{"InstallPath", provider_path(steam_folder)}}}}}}}};
  std::ofstream(file) << json::write_compact(registry);
  return "KIV_REGISTRY_FIXTURE=" + provider_path(file);
}

// Runs Wine's reg.exe with `arguments` in the provider's prefix; its exit code.
inline int run_reg(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), "reg");
  Subprocess reg(KIV_SOURCE_DIR + "/scripts/wine-run.sh", std::move(arguments));
  reg.close_stdin();
  auto status = reg.wait(60s);
  return status && status->exit_code ? *status->exit_code : -1;
}

// Under Wine, Steam's install folder is also written into the prefix's
// registry while the test runs, for a provider that reads the machine's
// registry instead of the fixture file.
class SteamInPrefixRegistry {
 public:
  explicit SteamInPrefixRegistry(const std::filesystem::path& steam_folder) {
    if (!provider_under_wine()) return;
    EXPECT_EQ(run_reg({"add", kKey, "/v", "InstallPath", "/t", "REG_SZ", "/d", provider_path(steam_folder), "/f"}), 0);
  }
  ~SteamInPrefixRegistry() {
    if (provider_under_wine()) { EXPECT_EQ(run_reg({"delete", kKey, "/f"}), 0); }
  }
  SteamInPrefixRegistry(const SteamInPrefixRegistry&) = delete;
  SteamInPrefixRegistry& operator=(const SteamInPrefixRegistry&) = delete;

 private:
  static constexpr const char* kKey = R"(HKLM\SOFTWARE\WOW6432Node\Valve\Steam)";
};

class ServingProvider : public ::testing::Test {
 protected:
  ServingProvider() : provider_(provider_command({"--database", provider_path(dir_.path() / "data" / "tasks.db")})) {}

  void send(const std::string& line) { ASSERT_TRUE(provider_.write(line + "\n")); }
  std::string next(std::chrono::milliseconds limit = 5s) {
    return provider_.read_line(provider_limit(limit)).value_or("<no line>");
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
    auto status = provider_.wait(provider_limit(10s));
    ASSERT_TRUE(status) << "the provider did not end";
    EXPECT_EQ(status->exit_code, code);
    EXPECT_EQ(provider_.stderr_text(), stderr_text);
  }

  kiv::test_support::TempDir dir_;
  Subprocess provider_;
};

// The provider binary over a fresh task database with a whole environment of
// the test's choosing (a fixture machine's folders and variables), or the
// test's own without one. Answers one request at a time; event frames
// written meanwhile are kept.
class EnvironmentProvider {
 public:
  EnvironmentProvider(const std::filesystem::path& database, std::vector<std::string> environment)
      : process_(provider_command({"--database", provider_path(database)}), options(std::move(environment))) {}
  explicit EnvironmentProvider(const std::filesystem::path& database)
      : process_(provider_command({"--database", provider_path(database)})) {}
  // Another program than the provider_command one (e.g. a packaged copy).
  EnvironmentProvider(ProviderCommand command, std::vector<std::string> environment)
      : process_(std::move(command), options(std::move(environment))) {}
  // The provider started in the working folder `working_dir`.
  EnvironmentProvider(const std::filesystem::path& database, std::vector<std::string> environment,
                      const std::filesystem::path& working_dir)
      : process_(provider_command({"--database", provider_path(database)}),
                 options(std::move(environment), working_dir)) {}

  // Writes one frame line as it is.
  bool write_line(const std::string& line) { return process_.write(line + "\n"); }

  // The payload of the response to `request(id, method, extra)`.
  Value call(const std::string& id, const std::string& method, const std::string& extra = "") {
    send(id, method, extra);
    auto [frame_id, payload] = next_response();
    EXPECT_EQ(frame_id, id);
    return payload;
  }

  // Writes `request(id, method, extra)` without waiting for its answer.
  void send(const std::string& id, const std::string& method, const std::string& extra = "") {
    EXPECT_TRUE(process_.write(request(id, method, extra) + "\n"));
  }

  // The frame id and payload of the next response frame (event frames read
  // meanwhile are kept); an empty id and null, with a test failure, when no
  // frame comes within `limit`.
  std::pair<std::string, Value> next_response(std::chrono::milliseconds limit = 20s) {
    for (;;) {
      auto line = process_.read_line(limit);
      if (!line) {
        ADD_FAILURE() << "no answer";
        return {};
      }
      auto frame = kiv::json::parse(*line);
      if (!frame) {
        ADD_FAILURE() << *line;
        return {};
      }
      if ((*frame)["kind"] == "event") {
        events_.push_back((*frame)["payload"]);
        continue;
      }
      return {(*frame)["frameId"].get<std::string>(), (*frame)["payload"]};
    }
  }

  // The "task.get" answer of `task_id` once the task has ended ("succeeded",
  // with warnings or not, "failed" or "cancelled"), asked every 20 ms; the last answer when it has
  // not ended within `limit` (four times that under Wine).
  Value ended_task(const std::string& task_id, std::chrono::milliseconds limit = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + provider_limit(limit);
    for (;;) {
      Value task = call("poll-" + std::to_string(++polls_), "task.get", R"(,"params":{"taskId":")" + task_id + "\"}");
      const Value& state = task["value"]["state"];
      if (state == "succeeded" || state == "succeeded_with_warnings" || state == "failed" || state == "cancelled" ||
          std::chrono::steady_clock::now() >= deadline) {
        return task;
      }
      std::this_thread::sleep_for(20ms);
    }
  }

  // The "value" of a success, or the "error" of a failure.
  Value answer(const std::string& id, const std::string& method, const std::string& extra = "") {
    Value payload = call(id, method, extra);
    return payload["ok"] == true ? payload["value"] : payload["error"];
  }

  // The payloads of the event frames read so far, which are then forgotten.
  std::vector<Value> take_events() { return std::exchange(events_, {}); }

  // The payloads of the event frames read so far, then those that follow,
  // up to and including the first whose "kind" is `kind` (and "taskId"
  // `task_id` unless empty), or until no frame arrives within `limit`.
  std::vector<Value> events_until(const std::string& kind, const std::string& task_id = "",
                                  std::chrono::milliseconds limit = 20s) {
    const auto matches = [&](const Value& event) {
      return event["kind"] == kind && (task_id.empty() || event["taskId"] == task_id);
    };
    for (const Value& event : events_) {
      if (matches(event)) return events_;
    }
    for (;;) {
      auto line = process_.read_line(provider_limit(limit));
      if (!line) {
        ADD_FAILURE() << "no event " << kind;
        return events_;
      }
      auto frame = kiv::json::parse(*line);
      if (!frame || (*frame)["kind"] != "event") continue;
      events_.push_back((*frame)["payload"]);
      if (matches(events_.back())) return events_;
    }
  }

  // Ends the provider at once (SIGKILL to its process group) and waits for it.
  void kill() {
    process_.kill();
    EXPECT_TRUE(process_.wait(provider_limit(10s))) << "the provider did not end";
  }

  // The provider's process id.
  pid_t pid() const { return process_.pid(); }

  // Waits for the provider to end by itself (its input stays open): how it
  // ended, or none when it did not within `limit` (four times that under
  // Wine).
  std::optional<platform::ExitStatus> wait(std::chrono::milliseconds limit = 10s) {
    return process_.wait(provider_limit(limit));
  }

  // Everything the provider wrote to standard error (once it has ended).
  std::string stderr_text() { return process_.stderr_text(); }

  // Closes the input and expects the provider to end with exit code 0.
  void finish() {
    process_.close_stdin();
    auto status = process_.wait(provider_limit(10s));
    ASSERT_TRUE(status) << "the provider did not end";
    EXPECT_EQ(status->exit_code, 0) << process_.stderr_text();
  }

 private:
  static Subprocess::Options options(std::vector<std::string> environment,
                                     std::optional<std::filesystem::path> working_dir = std::nullopt) {
    Subprocess::Options options;
    options.environment = provider_environment(std::move(environment));
    options.working_dir = std::move(working_dir);
    return options;
  }
  Subprocess process_;
  std::vector<Value> events_;
  int polls_ = 0;
};

}  // namespace kiv::test
