// The strict JSON reader in its four forms. An accepted text written back
// (compact, pretty, canonical) reads as the same value, and the positions
// `locate` finds agree with the full source map.
#include <nlohmann/json.hpp>

#include "common/json.hpp"
#include "common/json_equal.hpp"
#include "support/fuzz_check.hpp"

namespace json_fuzz {

using kiv::fuzz::check;

// Walks the tree depth first. `value` must be a node of `root` itself, because the map and
// `locate` know a value by its address; an equal copy would not be found.
void check_positions(std::string_view text, const kiv::json::Value& root,
                     const kiv::json::SourceMap& map, const kiv::json::Value& value, int& budget) {
  // The budget is passed by reference, so it caps the nodes visited in the whole walk, not per
  // branch: starting at 64, the 65th call returns here.
  if (--budget < 0) return;
  if (&value != &root) {
    const auto end = map.value_end.find(&value);
    check(end != map.value_end.end(), "a value without its end position");
    check(kiv::json::locate(text, root, &value) == end->second, "locate disagrees with the source map");
    // A missing key position is accepted, unlike a missing end position, which aborts.
    const auto key = map.key_end.find(&value);
    if (key != map.key_end.end()) {
      check(kiv::json::locate(text, root, &value, true) == key->second,
            "locate disagrees with the source map on a key");
    }
  }
  if (value.is_object() || value.is_array()) {
    for (const auto& child : value) check_positions(text, root, map, child, budget);
  }
}

}  // namespace json_fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using kiv::fuzz::check;
  const std::string_view text = kiv::fuzz::bytes_of(data, size);
  auto plain = kiv::json::parse(text);
  auto unique = kiv::json::parse_unique_root_keys(text);
  kiv::json::SourceMap repeats;
  auto keeping = kiv::json::parse_keeping_repeats(text, repeats);
  kiv::json::SourceMap map;
  auto mapped = kiv::json::parse(text, map);

  check(plain.has_value() == mapped.has_value(), "parse and parse with a map disagree");
  check(plain.has_value() == keeping.has_value(), "parse and parse_keeping_repeats disagree");
  // This holds one way only: a text that `parse` accepts and `parse_unique_root_keys` refuses
  // passes.
  if (unique) check(plain.has_value(), "a text with unique root keys that parse refuses");
  if (!plain) {
    (void)plain.error().to_string();
    return 0;
  }
  check(*plain == *mapped && *plain == *keeping, "the parse forms read different values");
  if (unique) check(*unique == *plain, "parse_unique_root_keys read another value");

  const std::string compact = kiv::json::write_compact(*plain);
  auto again = kiv::json::parse(compact);
  check(again && *again == *plain, "compact text does not read back as the same value");
  auto pretty = kiv::json::parse(kiv::json::write_pretty(*plain));
  check(pretty && *pretty == *plain, "pretty text does not read back as the same value");
  auto canonical = kiv::json::parse(kiv::json::write_canonical(*plain));
  // Canonical text may reorder members, so it is compared without their order; the compact and
  // pretty forms must match under `==`.
  check(canonical && kiv::json::equal_ignoring_member_order(*canonical, *plain),
        "canonical text does not read back as an equal value");
  check(kiv::json::write_compact(*again) == compact, "compact text is not stable");

  int budget = 64;
  // The walk needs `mapped`, not the equal `plain`: `map` was filled while `mapped` was read, and
  // its keys are addresses of that tree's nodes.
  json_fuzz::check_positions(text, *mapped, map, *mapped, budget);
  return 0;
}
