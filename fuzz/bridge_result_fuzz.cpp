// The reader of the editor bridge's result files.
#include "common/codec_io.hpp"
#include "orchestrator/records/bridge_records.hpp"
#include "support/record_round_trip.hpp"

// The first lambda reads the input as a result, the second writes a result as pretty JSON; the
// shared round-trip check is given both.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace orch = kiv::orchestrator;
  kiv::fuzz::check_record_round_trip(
      kiv::fuzz::bytes_of(data, size), [](std::string_view text) { return orch::read_unity_result(text); },
      [](const orch::UnityResult& result) { return kiv::json::to_pretty(result); });
  return 0;
}
