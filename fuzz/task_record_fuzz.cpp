// The readers of a stored task's columns: the state text, the error
// record, the stored cancellation result and the idempotent receipt. The
// first byte picks the reader, the rest is the stored text.
#include "common/codec_io.hpp"
#include "orchestrator/records/task_records.hpp"
#include "support/record_round_trip.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace orch = kiv::orchestrator;
  using kiv::fuzz::check;
  if (size == 0) return 0;
  const std::string_view text = kiv::fuzz::bytes_of(data + 1, size - 1);
  switch (data[0] % 4) {
    case 0:
      if (auto state = orch::parse_task_state(text)) {
        check(orch::to_string(*state) == text, "a state is written as another text");
      }
      break;
    case 1:
      kiv::fuzz::check_record_round_trip(
          text, [](std::string_view t) { return orch::read_app_error_json(t); },
          [](const orch::AppErrorV1& error) { return orch::write_app_error_json(error); });
      break;
    case 2:
      kiv::fuzz::check_record_round_trip(
          text, [](std::string_view t) { return orch::read_stored_cancellation_result(t); },
          [](const orch::StoredCancellationResult& result) {
            return orch::serialize_stored_cancellation_result(result);
          });
      break;
    default:
      kiv::fuzz::check_record_round_trip(
          text,
          [](std::string_view t) -> kiv::Result<orch::CommandAcceptedV1, std::string> {
            auto parsed = kiv::json::parse(t);
            if (!parsed) return kiv::Err(parsed.error().to_string());
            return orch::command_accepted_from_json_value(*parsed);
          },
          [](const orch::CommandAcceptedV1& receipt) {
            return kiv::json::write_compact(orch::command_accepted_to_json_value(receipt));
          });
      break;
  }
  return 0;
}
