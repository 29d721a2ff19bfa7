#include "platform/process_job.hpp"

#include <algorithm>

namespace kiv::platform {

Result<void, std::error_code> RecordingProcessJob::add_group(pid_t pgid) {
  std::lock_guard lock(mu_);
  if (fail_) return Err(fail_);
  added_.push_back(pgid);
  current_.push_back(pgid);
  return ok;
}

void RecordingProcessJob::remove_group(pid_t pgid) {
  std::lock_guard lock(mu_);
  auto it = std::find(current_.begin(), current_.end(), pgid);
  if (it != current_.end()) current_.erase(it);
}

std::vector<pid_t> RecordingProcessJob::added() const {
  std::lock_guard lock(mu_);
  return added_;
}

std::vector<pid_t> RecordingProcessJob::current() const {
  std::lock_guard lock(mu_);
  return current_;
}

void RecordingProcessJob::fail_adds_with(std::error_code error) {
  std::lock_guard lock(mu_);
  fail_ = error;
}

}  // namespace kiv::platform
