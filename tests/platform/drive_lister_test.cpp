/*
 * Checks how a bit mask of logical drives turns into root paths, and what the fake and the
 * system's drive lister report.
 */
#include "platform/drive_lister.hpp"

#include <gtest/gtest.h>

namespace kiv::platform {
namespace drive_lister_test {

TEST(DriveRoots, FromLogicalDriveMask) {
  struct Case {
    // Bit 0 stands for A:, so 0b1100 has bits 2 and 3 set and gives C: and D:, lowest bit first.
    std::uint32_t mask;
    std::vector<std::string> roots;
  };
  const Case cases[] = {
      {0b1100, {"C:\\", "D:\\"}},
      {1u, {"A:\\"}},
      {1u << 25, {"Z:\\"}},
      {0xFC000000u | (1u << 2), {"C:\\"}},  // bits above 25 ignored
      {0, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(drive_roots_from_mask(c.mask), c.roots) << c.mask;
}

TEST(DriveLister, FakeFailsOnEmptyMaskAndSystemListIsEmpty) {
  FakeDriveLister none(0, std::make_error_code(std::errc::permission_denied));
  EXPECT_EQ(none.list_logical_drives().error(), std::errc::permission_denied);
  FakeDriveLister two(0b1100);
  EXPECT_EQ(two.list_logical_drives()->size(), 2u);
  auto system = system_drive_lister()->list_logical_drives();
  // Outside Windows the call still succeeds; having no drives is an empty list, not an error.
  ASSERT_TRUE(system);
#ifdef _WIN32
  // The machine's drives (Wine maps at least C: and Z:).
  EXPECT_FALSE(system->empty());
  for (const auto& root : *system) EXPECT_TRUE(root.size() == 3 && root.substr(1) == ":\\") << root;
#else
  EXPECT_TRUE(system->empty());
#endif
}

}  // namespace
}  // namespace kiv::platform
