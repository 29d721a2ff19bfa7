// The property every stored-record reader keeps: a record it accepts,
// written back in the file's own form, reads again as the same record.
#pragma once

#include <string>
#include <string_view>

#include "support/fuzz_check.hpp"

namespace kiv::fuzz {

// `read` maps text to Result<Record, std::string>; `write` maps the record
// back to text.
template <class Read, class Write>
void check_record_round_trip(std::string_view text, Read read, Write write) {
  auto record = read(text);
  if (!record) {
    check(!record.error().empty(), "a refusal without a message");
    return;
  }
  const std::string written = write(*record);
  auto again = read(written);
  check(again.has_value(), "a written record is refused");
  check(*again == *record, "a written record reads as another record");
  check(write(*again) == written, "a record's text is not stable");
}

}  // namespace kiv::fuzz
