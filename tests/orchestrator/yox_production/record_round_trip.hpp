// Write-read-write round trips of a record in its three forms: the JSON
// value, compact text and pretty text. Each form must read back to an equal
// record and write again to the same value or the same bytes.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "common/codec_io.hpp"

namespace record_round_trip {

template <class T>
void expect_round_trips(const T& record) {
  const kiv::json::Value value = kiv::json::to_value(record);
  auto from_value = kiv::json::from_value<T>(value);
  ASSERT_TRUE(from_value) << from_value.error().message;
  EXPECT_EQ(*from_value, record);
  EXPECT_EQ(kiv::json::to_value(*from_value), value);
  for (const std::string& text : {kiv::json::to_compact(record), kiv::json::to_pretty(record)}) {
    SCOPED_TRACE(text);
    auto back = kiv::json::from_text<T>(text);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, record);
    const bool pretty = text.find('\n') != std::string::npos;
    EXPECT_EQ(pretty ? kiv::json::to_pretty(*back) : kiv::json::to_compact(*back), text);
  }
}

}  // namespace record_round_trip
