// The build record reader (one build-record file).
#include "common/codec_io.hpp"
#include "orchestrator/records/build_records.hpp"
#include "support/record_round_trip.hpp"

// Pairs the parser with the pretty JSON writer for the shared round-trip check. Returning 0 lets
// libFuzzer keep the input in its corpus.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace orch = kiv::orchestrator;
  kiv::fuzz::check_record_round_trip(
      kiv::fuzz::bytes_of(data, size), [](std::string_view text) { return orch::parse_build_record(text); },
      [](const orch::BuildRecordV01& record) { return kiv::json::to_pretty(record); });
  return 0;
}
