// Task ids of ordinary commands: "task-<nanoseconds since epoch>-<counter>",
// the counter zero-padded to at least four digits ("task-{}-{:04}").
//
// Each source counts on its own from 1; ids taken from one source at the
// same time on different threads differ in their counter even when the
// nanoseconds are equal. Tasks of other origins carry their own prefixes,
// listed below; the production and demo ones are derived from the command id.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "orchestrator/time/timestamp.hpp"

namespace kiv::orchestrator {

inline constexpr std::string_view kTaskIdPrefix = "task-";
inline constexpr std::string_view kProductionTaskIdPrefix = "prod-";
inline constexpr std::string_view kDemoTaskIdPrefix = "demo-";
inline constexpr std::string_view kLibraryDownloadTaskIdPrefix = "library-download-";

// "task-" + nanoseconds + "-" + counter padded to at least four digits.
std::string format_task_id(std::uint64_t nanoseconds_since_epoch, std::uint64_t counter);

// `prefix` followed by the first 12 lower-case hex digits of SHA-256 over
// the command id's bytes: the same command id always names the same task
// ("prod-" + "abc" -> "prod-ba7816bf8f01").
std::string command_task_id(std::string_view prefix, std::string_view command_id);

class TaskIdSource {
 public:
  virtual ~TaskIdSource() = default;
  virtual std::string next_task_id() = 0;
};

// Counts from 1 and stamps ids with the precise system clock (or with the
// time function a test hands in).
class CountingTaskIdSource final : public TaskIdSource {
 public:
  using TimeFunction = std::function<SystemTime()>;
  CountingTaskIdSource() : now_(&precise_system_now) {}
  explicit CountingTaskIdSource(TimeFunction now) : now_(std::move(now)) {}

  std::string next_task_id() override;

 private:
  std::atomic<std::uint64_t> counter_{0};
  TimeFunction now_;
};

std::shared_ptr<TaskIdSource> make_task_id_source();

}  // namespace kiv::orchestrator
