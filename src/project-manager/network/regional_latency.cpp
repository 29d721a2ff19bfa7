/*
 * Measures the regional references in phases: proxy detection and warm-ups run in parallel, the
 * timed passes run one request at a time, and a summary per URL ends the work. One ProbeRunState
 * per URL carries clients, samples and failures from phase to phase. Worker threads hand their
 * answers back through a task group, so only the calling thread changes the states. A failure
 * empties its slot, and later passes skip it.
 */
#include "project-manager/network/regional_latency.hpp"

#include <algorithm>
#include <set>
#include <thread>

#include "project-manager/network/network_check.hpp"
#include "project-manager/network/probe_rules.hpp"
#include "project-manager/network/probe_tasks.hpp"

namespace kiv::project_manager {

namespace {

using Clock = std::chrono::steady_clock;

// A context without a resolver gets an empty table that finds no host, which leaves proxy
// detection to the environment rule. The table is static because a reference to it is returned.
const Resolver& resolver_of(const ProbeContext& context) {
  static const StaticResolver none({});
  return context.resolver ? *context.resolver : none;
}

// Answers arrive in the order the tasks finish, so each one carries the indices of the state and
// slot it belongs to.
struct WarmUp {
  std::size_t state = 0;
  std::size_t slot = 0;
  ReferenceAnswer answer;
};

// Up to nine passes over the states, one request at a time, in URL order,
// until the deadline.
void run_passes(std::vector<ProbeRunState>& states, Clock::time_point deadline, std::chrono::milliseconds pacing) {
  for (int pass = 1; pass <= kRegionalPasses; ++pass) {
    for (auto& state : states) {
      if (Clock::now() >= deadline) return;
      // Pacing is kept per URL, not per slot, and counts from the last sample. Warm-ups do not set
      // last_success, so the first pass does not wait. A sleep here also delays the URLs that
      // follow.
      if (state.last_success && *state.last_success + pacing > Clock::now()) {
        std::this_thread::sleep_until(*state.last_success + pacing);
        // The sleep may have crossed the deadline, so it is tested again before a request goes
        // out.
        if (Clock::now() >= deadline) return;
      }
      std::optional<std::size_t> chosen;
      // Takes the filled slots in turn, making at most one full round. With the cursor at 1 and
      // slot 1 empty, slot 2 is chosen and the cursor wraps to 0. When all slots are empty the URL
      // is skipped.
      for (std::size_t k = 0; k < kReferenceSlots && !chosen; ++k) {
        const std::size_t slot = state.cursor;
        state.cursor = (state.cursor + 1) % kReferenceSlots;
        if (state.slots[slot]) chosen = slot;
      }
      if (!chosen) continue;
      const auto answer = warm_up_connection(state.url, *state.slots[*chosen]);
      if (answer.kind == ReferenceAnswer::Kind::Sample) {
        state.samples.push_back({answer.ms, *chosen});
        state.last_status = status_code_of(answer.status);
        // Read after the answer, so the pacing gap starts at the end of the request.
        state.last_success = Clock::now();
      } else if (auto failure = failure_of(answer)) {
        record_probe_failure(state, *chosen, *failure);
      }
    }
  }
}

}  // namespace

ProbeRunState new_probe_run_state(std::string url, bool via_proxy, std::vector<ProbeClient> clients) {
  ProbeRunState state;
  state.url = std::move(url);
  state.via_proxy = via_proxy;
  for (std::size_t i = 0; i < kReferenceSlots; ++i) {
    if (i < clients.size() && clients[i]) {
      state.slots[i] = std::move(clients[i]);
    } else {
      // These entries make a URL without any client end as ProbeError; a state with no failures at
      // all would be summarised as a time-out.
      state.failures.push_back({ProbeStatus::ProbeError, std::nullopt});
    }
  }
  return state;
}

// The slot must be below kReferenceSlots. Removing samples can undo a result: with three samples
// on slot 0 and two on slot 1, a failure on slot 1 leaves three, too few to be measured.
void record_probe_failure(ProbeRunState& state, std::size_t slot, ProbeFailure failure) {
  state.failures.push_back(failure);
  state.slots[slot].reset();
  std::erase_if(state.samples, [&](const ProbeSample& s) { return s.slot == slot; });
}

ReferenceAnswer classify_reference_answer(const Result<platform::HttpExchangeResponse, platform::HttpError>& answer) {
  using Kind = ReferenceAnswer::Kind;
  if (!answer) {
    // A cancelled request is kept apart from transport failures so that it does not count against
    // the connection.
    if (answer.error().kind == platform::HttpErrorKind::Aborted) return {Kind::Abandoned};
    return {Kind::Transport, 0, answer.error().timed_out};
  }
  // Tested before the code, because a connection the server is about to close cannot serve later
  // passes, even after a 200.
  if (connection_requests_close(answer->headers)) return {Kind::ConnectionClose, answer->status};
  if ((answer->status >= 200 && answer->status <= 299) || answer->status == 404) {
    return {Kind::Sample, answer->status, false, whole_milliseconds(answer->head_time)};
  }
  return {Kind::Status, answer->status};
}

std::optional<ProbeFailure> failure_of(const ReferenceAnswer& answer) {
  using Kind = ReferenceAnswer::Kind;
  switch (answer.kind) {
    case Kind::ConnectionClose:
      return ProbeFailure{ProbeStatus::ProbeError, std::nullopt};
    case Kind::Status:
      return ProbeFailure{status_for_http_code(answer.status), status_code_of(answer.status)};
    case Kind::Transport:
      return ProbeFailure{answer.timed_out ? ProbeStatus::Timeout : ProbeStatus::ConnectionFailed, std::nullopt};
    case Kind::Sample:
    case Kind::Abandoned:
      break;
  }
  return std::nullopt;
}

ReferenceAnswer warm_up_connection(const std::string& url, platform::HttpClient& client) {
  return classify_reference_answer(client.exchange({platform::HttpMethod::Head, url, nullptr, std::nullopt}));
}

WebsiteObservation summarize_probe_run_state(const ProbeRunState& state, Clock::time_point start,
                                             Clock::time_point now) {
  WebsiteObservation out;
  out.url = state.url;
  const std::size_t n = state.samples.size();
  std::set<std::size_t> slots;
  for (const auto& s : state.samples) slots.insert(s.slot);
  // A URL that answers 404 can get here too; it is reported as HttpError and still carries its
  // measurement.
  if (n >= 5 && slots.size() >= 2) {
    const std::uint16_t code = state.last_status.value_or(404);
    std::vector<std::uint64_t> sorted;
    for (const auto& s : state.samples) sorted.push_back(s.ms);
    std::sort(sorted.begin(), sorted.end());
    out.status = status_for_http_code(code);
    out.http_status = code;
    out.elapsed_ms = sorted.front();
    // Both values are picked by rank from the sorted times. For n = 10 the indices are 4 and 99 /
    // 10 - 1 = 8; for n = 5 they are 2 and 4, the latter being the largest sample.
    out.regional = RegionalMeasurement{sorted[(n - 1) / 2], sorted[(9 * n + 9) / 10 - 1],
                                       static_cast<std::uint32_t>(n), static_cast<std::uint32_t>(slots.size()),
                                       state.via_proxy};
    return out;
  }
  const std::uint64_t since = whole_milliseconds(now - start);
  auto any = [&](ProbeStatus status) {
    return std::any_of(state.failures.begin(), state.failures.end(),
                       [&](const ProbeFailure& f) { return f.status == status; });
  };
  out.elapsed_ms = since;
  // A time-out outranks the other failures. No failure at all means the samples were too few when
  // time ran out, which counts as a time-out as well.
  if (any(ProbeStatus::Timeout) || state.failures.empty()) {
    out.status = ProbeStatus::Timeout;
    return out;
  }
  if (any(ProbeStatus::ConnectionFailed)) {
    out.status = ProbeStatus::ConnectionFailed;
    return out;
  }
  // The first coded failure in recorded order wins: a 503 followed by a 301 is reported as 503.
  for (const auto& f : state.failures) {
    if (f.status == ProbeStatus::HttpError || f.status == ProbeStatus::Redirected) {
      out.status = f.status;
      out.http_status = f.http_status;
      return out;
    }
  }
  // Closing connections and absent clients end here, and the elapsed time set above is cleared
  // again.
  out.status = ProbeStatus::ProbeError;
  out.elapsed_ms = 0;
  return out;
}

std::vector<WebsiteObservation> measure_regional_references(const ProbeContext& context, Clock::time_point deadline,
                                                            std::chrono::milliseconds pacing,
                                                            const std::vector<std::string>& urls) {
  const auto start = Clock::now();

  // Proxy phase.
  std::vector<bool> via_proxy(urls.size(), false);
  {
    // The inner max keeps the phase from ending before it starts when the deadline has already
    // passed.
    const auto phase_end = std::min(start + context.limits.proxy_phase, std::max(deadline, start));
    ProbeTaskGroup<std::pair<std::size_t, bool>> detections;
    for (std::size_t i = 0; i < urls.size(); ++i) {
      // The references to context and urls stay valid because the group joins its threads when
      // this block ends.
      detections.spawn([&context, &url = urls[i], i, phase_end] {
        return std::make_pair(i, detect_proxy_path(url, resolver_of(context), context.environment, phase_end));
      });
    }
    // A URL whose detection did not finish in time keeps false.
    for (const auto& [index, flag] : detections.collect_until(phase_end)) via_proxy[index] = flag;
  }

  // One cancellation for every reference client: it ends the warm-ups that
  // are still running at the deadline, after which no pass sends anything.
  auto cancellation = std::make_shared<platform::HttpCancellation>();
  std::vector<ProbeRunState> states;
  for (std::size_t i = 0; i < urls.size(); ++i) {
    states.push_back(
        new_probe_run_state(urls[i], via_proxy[i], build_reference_clients(context, kReferenceSlots, cancellation)));
  }

  // Warm-up phase; past the deadline a warm-up would only be cancelled unsent.
  if (Clock::now() < deadline) {
    // Leaving this block joins the threads, so no warm-up is still using a client when the passes
    // begin.
    ProbeTaskGroup<WarmUp> warm_ups(cancellation);
    for (std::size_t s = 0; s < states.size(); ++s) {
      for (std::size_t slot = 0; slot < kReferenceSlots; ++slot) {
        if (!states[s].slots[slot]) continue;
        // The task holds its own client handle and URL, since a late one may still run while the
        // loop below empties slots.
        warm_ups.spawn([client = states[s].slots[slot], url = states[s].url, s, slot] {
          return WarmUp{s, slot, warm_up_connection(url, *client)};
        });
      }
    }
    for (const auto& w : warm_ups.collect_until(deadline)) {
      // A good warm-up adds no sample; the samples come from the passes alone.
      if (auto failure = failure_of(w.answer)) record_probe_failure(states[w.state], w.slot, *failure);
    }
  }

  run_passes(states, deadline, pacing);
  std::vector<WebsiteObservation> out;
  const auto now = Clock::now();
  for (const auto& state : states) out.push_back(summarize_probe_run_state(state, start, now));
  return out;
}

}  // namespace kiv::project_manager
