#include "orchestrator/time/task_id.hpp"

#include <fmt/format.h>

#include "common/hash.hpp"

namespace kiv::orchestrator {

std::string format_task_id(std::uint64_t nanoseconds_since_epoch, std::uint64_t counter) {
  return fmt::format("task-{}-{:04}", nanoseconds_since_epoch, counter);
}

std::string command_task_id(std::string_view prefix, std::string_view command_id) {
  std::string id(prefix);
  id += common::sha256_hex(command_id).substr(0, 12);
  return id;
}

std::string CountingTaskIdSource::next_task_id() {
  // Wraps only after 2^64 ids.
  const std::uint64_t counter = counter_.fetch_add(1, std::memory_order_relaxed) + 1;
  const auto since_epoch =
      std::chrono::duration_cast<std::chrono::nanoseconds>(now_().time_since_epoch()).count();
  const std::uint64_t nanos = since_epoch > 0 ? static_cast<std::uint64_t>(since_epoch) : 0;
  return format_task_id(nanos, counter);
}

std::shared_ptr<TaskIdSource> make_task_id_source() { return std::make_shared<CountingTaskIdSource>(); }

}  // namespace kiv::orchestrator
