#include "provider-host/entry/observer_mode.hpp"

#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "common/file_io.hpp"
#include "common/json.hpp"

namespace kiv::provider_host {
namespace {

json::Value optional_number(const std::optional<double>& value) {
  if (!value || !std::isfinite(*value)) return nullptr;
  return *value;
}

json::Value optional_number(const std::optional<std::uint64_t>& value) {
  if (!value) return nullptr;
  return *value;
}

// Shared by the sampling loop and the watcher thread, which may outlive it.
struct StopFlag {
  std::mutex mu;
  std::condition_variable cv;
  bool stop = false;

  void set() {
    {
      std::lock_guard lock(mu);
      stop = true;
    }
    cv.notify_all();
  }
  bool is_set() {
    std::lock_guard lock(mu);
    return stop;
  }
  // Waits `period` or until the flag is set.
  void wait_for(std::chrono::milliseconds period) {
    std::unique_lock lock(mu);
    cv.wait_for(lock, period, [this] { return stop; });
  }
};

// One blocking read of at most one byte; whatever it returns asks to stop.
void watch_stdin_for_stop(common::File input, const std::shared_ptr<StopFlag>& flag) {
  char byte;
  (void)input.read(&byte, 1);
  flag->set();
}

}  // namespace

std::string resource_sample_line(const project_manager::SystemResourceSample& sample) {
  json::Value line = json::Value::object();
  line["cpuUsagePercent"] = optional_number(sample.cpu_usage_percent);
  json::Value gpus = json::Value::array();
  for (const auto& gpu : sample.gpus) {
    json::Value g = json::Value::object();
    g["id"] = gpu.id;
    g["name"] = gpu.name;
    g["kind"] = std::string(project_manager::gpu_kind_text(gpu.kind));
    g["usagePercent"] = optional_number(gpu.usage_percent);
    g["dedicatedUsedBytes"] = optional_number(gpu.dedicated_used_bytes);
    g["dedicatedTotalBytes"] = optional_number(gpu.dedicated_total_bytes);
    gpus.push_back(std::move(g));
  }
  line["gpus"] = std::move(gpus);
  return json::write_compact(line);
}

Result<void, std::string> run_observer_mode(common::NativeFileHandle input_fd, common::NativeFileHandle output_fd,
                                            project_manager::SystemResourceSampler& sampler,
                                            std::chrono::milliseconds period) {
  auto flag = std::make_shared<StopFlag>();
  // The watcher reads its own duplicate of the input, so that it never reads
  // a descriptor that the caller has closed and reused.
  auto input = common::duplicate_handle(input_fd);
  if (!input) {
    sampler.close();
    return Err(common::error_text(input.error()));
  }
  try {
    std::thread(watch_stdin_for_stop, std::move(input).value(), flag).detach();
  } catch (...) {
    fatal("failed to spawn thread");
  }

  Result<void, std::string> result = ok;
  while (!flag->is_set()) {
    std::string line = resource_sample_line(sampler.sample());
    line += '\n';
    if (auto written = common::write_all_to(output_fd, line); !written) {
      result = Err(common::error_text(written.error()));
      break;
    }
    flag->wait_for(period);
  }
  sampler.close();
  return result;
}

}  // namespace kiv::provider_host
