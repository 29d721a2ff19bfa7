// Time-ordered identifiers.
#include "orchestrator/time/time_ordered_uuid.hpp"

#include <gtest/gtest.h>

#include <set>

namespace time_ordered_uuid_test {

using namespace kiv::orchestrator;

TEST(TimeOrderedUuid, LayoutOfTimeCounterAndProcess) {
  EXPECT_EQ(format_time_ordered_uuid(0x0123456789ab, 0x1234567, 0xfedcba),
            "01234567-89ab-7567-9234-000000fedcba");
  EXPECT_EQ(format_time_ordered_uuid(0, 0, 0), "00000000-0000-7000-8000-000000000000");
}

TEST(TimeOrderedUuid, FreshIdentifiersAreDistinctAndWellFormed) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    const std::string id = make_time_ordered_uuid_text();
    ASSERT_EQ(id.size(), 36u);
    EXPECT_EQ(id[8], '-');
    EXPECT_EQ(id[14], '7');
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef-"), std::string::npos) << id;
    EXPECT_TRUE(seen.insert(id).second) << id;
  }
}

}  // namespace
