// The run document reader (one production run per file).
#include "orchestrator/yox_production/lines/production_run.hpp"
#include "support/record_round_trip.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace orch = kiv::orchestrator;
  // The decoder and its matching encoder go to the shared check as a pair; the target adds no
  // property of its own and returns 0.
  kiv::fuzz::check_record_round_trip(
      kiv::fuzz::bytes_of(data, size), [](std::string_view text) { return orch::decode_run_document(text); },
      [](const orch::ProductionRun& run) { return orch::encode_run_document(run); });
  return 0;
}
