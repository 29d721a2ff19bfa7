// The line capacity setting: the exact file a save writes, refused values,
// and the values a read falls back from.
#include "orchestrator/yox_production/lines/line_capacity.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "production_service_fixture.hpp"

namespace line_capacity_test {

using namespace kiv::orchestrator;
using production_service_fixture::detail_of;
using production_service_fixture::ServiceFixture;
namespace fs = std::filesystem;

TEST(LineCapacity, SavingWritesTheOneMember) {
  ServiceFixture f;
  const fs::path settings = f.service->data_folder() / "settings.json";
  EXPECT_EQ(read_production_capacity_setting(*f.service), 1U);  // no file, no folder

  ASSERT_TRUE(save_production_capacity_setting(*f.service, 2));
  EXPECT_EQ(kiv::test_support::read_text(settings), "{\n  \"capacity\": 2\n}");
  EXPECT_FALSE(fs::exists(f.service->data_folder() / "settings.pending"));
  EXPECT_EQ(read_production_capacity_setting(*f.service), 2U);

  for (std::uint64_t refused : {0ULL, 4ULL, 1ULL << 40}) {
    auto saved = save_production_capacity_setting(*f.service, refused);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().code, "kiv.yox_production.params_invalid");
    EXPECT_EQ(detail_of(saved.error()), "Capacity must be 1, 2 or 3.");
    EXPECT_EQ(kiv::test_support::read_text(settings), "{\n  \"capacity\": 2\n}");
  }

  // An extra member is read past and dropped by the next save.
  kiv::test_support::write_text(settings, R"({"theme":"dark","capacity":3})");
  EXPECT_EQ(read_production_capacity_setting(*f.service), 3U);
  ASSERT_TRUE(save_production_capacity_setting(*f.service, 3));
  EXPECT_EQ(kiv::test_support::read_text(settings), "{\n  \"capacity\": 3\n}");

  // A failed save keeps the previous file: the pending name is a folder.
  fs::create_directories(f.service->data_folder() / "settings.pending" / "x");
  auto blocked = save_production_capacity_setting(*f.service, 1);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().code, "kiv.yox_production.store_failed");
  EXPECT_EQ(read_production_capacity_setting(*f.service), 3U);
}

TEST(LineCapacity, ReadingFallsBackToOne) {
  ServiceFixture f;
  const fs::path settings = f.service->data_folder() / "settings.json";
  const std::vector<std::pair<std::string, std::uint32_t>> files = {
      {R"({"capacity":1})", 1}, {R"({"capacity":3})", 3}, {R"({"capacity":3.0})", 1}, {R"({"capacity":-1})", 1},
      {R"({"capacity":7})", 1}, {R"({"capacity":0})", 1}, {R"({"capacity":"2"})", 1}, {R"({"other":2})", 1},
      {"[2]", 1},               {"not json", 1}, {"", 1},
  };
  for (const auto& [text, capacity] : files) {
    SCOPED_TRACE(text);
    kiv::test_support::write_text(settings, text);
    EXPECT_EQ(read_production_capacity_setting(*f.service), capacity);
  }
}

}  // namespace line_capacity_test
