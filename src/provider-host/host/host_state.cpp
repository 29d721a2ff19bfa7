#include "provider-host/host/host_state.hpp"

#include <utility>

namespace kiv::provider_host {

void RuntimeEvents::push(orchestrator::TaskEvent event) {
  std::lock_guard lock(mutex_);
  events_.push_back(std::move(event));
}

std::vector<orchestrator::TaskEvent> RuntimeEvents::take() {
  std::vector<orchestrator::TaskEvent> taken;
  std::lock_guard lock(mutex_);
  taken.swap(events_);
  return taken;
}

void enqueue_runtime_event(RuntimeEvents& events, std::optional<orchestrator::TaskEvent> event) {
  if (event) events.push(std::move(*event));
}

std::vector<orchestrator::TaskEvent> take_runtime_events(HostState& state) {
  return state.runtime_events->take();
}

std::uint64_t enqueue_download_intent_event(DownloadIntentService& service,
                                            std::string_view download_id,
                                            std::string_view intent) {
  std::uint64_t sequence = 0;
  {
    std::lock_guard lock(service.sequences_mutex);
    sequence = ++service.intent_sequences[std::string(download_id)];
  }
  json::Value event = json::Value::object();
  event["kind"] = "download.intent";
  event["downloadId"] = std::string(download_id);
  event["intent"] = std::string(intent);
  event["intentSeq"] = sequence;
  {
    std::lock_guard lock(service.pending_mutex);
    service.pending_intents.push_back(std::move(event));
  }
  return sequence;
}

}  // namespace kiv::provider_host
