// The texts of the three small enumerations the catalog and warehouse
// results carry, by member order: every record writer that holds one of
// them writes these texts and nothing else.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "acquisition/warehouse/entry_records.hpp"
#include "common/codec_io.hpp"
#include "zov-store/catalog_records.hpp"

namespace enumeration_texts_test {

using kiv::json::Value;

template <class E>
Value texts_by_member_order() {
  Value texts = Value::array();
  for (int member = 0; member < 3; ++member) texts.push_back(kiv::json::to_value(static_cast<E>(member)));
  return texts;
}

TEST(EnumerationTexts, MembersWriteTheirTextsInDeclarationOrder) {
  const std::vector<std::pair<Value, const char*>> table = {
      {texts_by_member_order<kiv::acquisition::warehouse::ArtifactState>(), R"(["pending","clean","quarantined"])"},
      {texts_by_member_order<kiv::zov_store::CatalogHealth>(), R"(["unknown","ok","incompatible"])"},
      {texts_by_member_order<kiv::zov_store::AvailabilityStatus>(), R"(["available","unavailable","unknown"])"},
  };
  for (const auto& [written, expected] : table) EXPECT_EQ(kiv::json::write_compact(written), expected);
}

}  // namespace enumeration_texts_test
