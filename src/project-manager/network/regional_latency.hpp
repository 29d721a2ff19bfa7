// The latency of the regional reference endpoints over warm connections:
// per URL, three reference clients ("slots"), each warmed up with one HEAD
// and then asked in up to nine paced passes, one request at a time across
// all URLs. A sample is the time from sending a HEAD to its complete head.
// A connection that fails once is retired with its samples; a URL with at
// least five samples from at least two connections is measured (median,
// 90th percentile, smallest), any other ends with the status its failures
// give. Runs under the exclusive regional probe lock (see https_network_probe).
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "project-manager/network/network_records.hpp"
#include "project-manager/network/probe_clients.hpp"

namespace kiv::project_manager {

inline constexpr std::size_t kReferenceSlots = 3;
inline constexpr int kRegionalPasses = 9;

struct ProbeFailure {
  ProbeStatus status = ProbeStatus::ProbeError;
  std::optional<std::uint16_t> http_status;
  bool operator==(const ProbeFailure&) const = default;
};

struct ProbeSample {
  std::uint64_t ms = 0;
  std::size_t slot = 0;
  bool operator==(const ProbeSample&) const = default;
};

struct ProbeRunState {
  std::string url;
  std::array<ProbeClient, kReferenceSlots> slots;
  std::vector<ProbeSample> samples;  // in the order taken
  std::vector<ProbeFailure> failures;
  std::optional<std::chrono::steady_clock::time_point> last_success;
  std::size_t cursor = 0;
  std::optional<std::uint16_t> last_status;
  bool via_proxy = false;
};

// Slot i holds client i; each slot without a client records a
// "probe_error" failure without a code.
ProbeRunState new_probe_run_state(std::string url, bool via_proxy, std::vector<ProbeClient> clients);

// Appends the failure, empties the slot (its client and connection go) and
// removes every sample taken on it.
void record_probe_failure(ProbeRunState& state, std::size_t slot, ProbeFailure failure);

// One answer of a reference request, classified: "Connection: close" first,
// then 200..299 or 404 as a sample, any other code as a status, transport
// failures by time-out. `Abandoned` is a request that was cancelled.
struct ReferenceAnswer {
  enum class Kind : std::uint8_t { Sample, ConnectionClose, Status, Transport, Abandoned };
  Kind kind = Kind::Abandoned;
  int status = 0;
  bool timed_out = false;
  std::uint64_t ms = 0;  // of a sample
};
ReferenceAnswer classify_reference_answer(const Result<platform::HttpExchangeResponse, platform::HttpError>& answer);

// The failure a non-sample answer records; nothing for a sample or an
// abandoned request.
std::optional<ProbeFailure> failure_of(const ReferenceAnswer& answer);

// One HEAD to `url` with `client`.
ReferenceAnswer warm_up_connection(const std::string& url, platform::HttpClient& client);

// The observation of one URL at the end of the measurement that began at
// `start` (see the file comment for the rules).
WebsiteObservation summarize_probe_run_state(const ProbeRunState& state, std::chrono::steady_clock::time_point start,
                                             std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

// Measures `urls` (regional references, in order) until `deadline` or the
// ninth pass: proxy detection (at most the proxy phase), warm-ups (until the
// deadline), then the passes, never asking one URL twice within `pacing`
// after a success. A request in flight at the deadline may finish. One
// observation per URL, in order.
std::vector<WebsiteObservation> measure_regional_references(const ProbeContext& context,
                                                            std::chrono::steady_clock::time_point deadline,
                                                            std::chrono::milliseconds pacing,
                                                            const std::vector<std::string>& urls);

}  // namespace kiv::project_manager
