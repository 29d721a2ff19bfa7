// Recipe drafts: the request records of "recipeDraft.save", ".addSelection"
// and ".get", the stored draft document and the `Selection` entries inside
// them. All refuse keys outside their tables and take every key as required,
// except the three optional texts of a `Selection`: absent or null is none,
// and in array form a selection takes 3 to 6 elements, the ones left off at
// the end being none. Written selections carry all six keys, null for none.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/codec.hpp"

namespace kiv::acquisition::recipe_draft {

// One selected material: a marketplace product ("cloud", identity "booth:"
// and digits) or a local file known by its digest ("local", identity
// "sha256:" and 64 hex digits).
struct Selection {
  std::string identity;
  std::string display_name;
  std::string source;
  std::optional<std::string> variant_name;
  std::optional<std::string> shop_name;
  std::optional<std::string> warehouse_item_id;

  bool operator==(const Selection&) const = default;
};
KIV_JSON_CODEC(Selection);

// Params of "recipeDraft.save": the whole new list.
struct Save {
  std::string schema_version;
  std::string draft_id;
  std::string title;
  std::uint64_t base_revision = 0;  // 0: not stored yet
  std::vector<Selection> selections;

  bool operator==(const Save&) const = default;
};
KIV_JSON_CODEC(Save);

// Params of "recipeDraft.addSelection".
struct Add {
  std::string schema_version;
  std::string draft_id;
  std::uint64_t base_revision = 0;
  std::vector<Selection> selections;

  bool operator==(const Add&) const = default;
};
KIV_JSON_CODEC(Add);

// Params of "recipeDraft.get".
struct Get {
  std::string schema_version;
  std::string draft_id;

  bool operator==(const Get&) const = default;
};
KIV_JSON_CODEC(Get);

// The stored draft (the "recipe" member of its stored document).
struct Draft {
  std::string schema_version;
  std::string kind;  // "selection_draft"
  std::string draft_id;
  std::string title;
  std::string created_at;
  std::vector<Selection> selections;

  bool operator==(const Draft&) const = default;
};
KIV_JSON_CODEC(Draft);

inline constexpr std::string_view kDraftSchemaVersion = "0.1";
inline constexpr std::string_view kDraftKind = "selection_draft";
inline constexpr std::uint64_t kMaxBaseRevision = 9007199254740990;

// "recipe-draft-" and 1 to 100 of [A-Za-z0-9_-].
bool validate_draft_id(std::string_view id);

// The params of "recipeDraft.list" must equal {"schemaVersion": "0.1"}
// (key order aside): no other member, no other type.
bool is_draft_list_request(const json::Value& params);

}  // namespace kiv::acquisition::recipe_draft
