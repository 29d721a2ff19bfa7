/*
 * Binds the draft records to their JSON tables and holds two checks those tables cannot express. A
 * table settles which keys a record takes and into which member each goes; what a text says, such
 * as a draft id or a schema version, is not compared there. validate_draft_id and
 * is_draft_list_request do that as separate calls, so decoding a record does not by itself prove
 * its id well formed.
 */
#include "acquisition/recipe_draft/draft_records.hpp"

#include "common/codec_impl.hpp"

namespace kiv::acquisition::recipe_draft {

using json::field;
using json::Unknown;

namespace detail_draft_records {

// The optional texts may also be left off the end of the array form.
constexpr auto kSelection = json::record<Selection>(
    "Selection", Unknown::Refuse,
    field("identity", &Selection::identity),
    field("displayName", &Selection::display_name),
    field("source", &Selection::source),
    field("variantName", &Selection::variant_name).defaulted().null_when_absent(),
    field("shopName", &Selection::shop_name).defaulted().null_when_absent(),
    field("warehouseItemId", &Selection::warehouse_item_id).defaulted().null_when_absent());

constexpr auto kSave = json::record<Save>(
    "Save", Unknown::Refuse,
    field("schemaVersion", &Save::schema_version),
    field("draftId", &Save::draft_id),
    field("title", &Save::title),
    field("baseRevision", &Save::base_revision),
    field("selections", &Save::selections));

constexpr auto kAdd = json::record<Add>(
    "Add", Unknown::Refuse,
    field("schemaVersion", &Add::schema_version),
    field("draftId", &Add::draft_id),
    field("baseRevision", &Add::base_revision),
    field("selections", &Add::selections));

constexpr auto kGet = json::record<Get>(
    "Get", Unknown::Refuse,
    field("schemaVersion", &Get::schema_version),
    field("draftId", &Get::draft_id));

// The table takes any text as the kind, so a comparison with kDraftKind is a separate step.
constexpr auto kDraft = json::record<Draft>(
    "Draft", Unknown::Refuse,
    field("schemaVersion", &Draft::schema_version),
    field("kind", &Draft::kind),
    field("draftId", &Draft::draft_id),
    field("title", &Draft::title),
    field("createdAt", &Draft::created_at),
    field("selections", &Draft::selections));

}  // namespace detail_draft_records

KIV_JSON_RECORD(Selection, detail_draft_records::kSelection)
KIV_JSON_RECORD(Save, detail_draft_records::kSave)
KIV_JSON_RECORD(Add, detail_draft_records::kAdd)
KIV_JSON_RECORD(Get, detail_draft_records::kGet)
KIV_JSON_RECORD(Draft, detail_draft_records::kDraft)

bool validate_draft_id(std::string_view id) {
  // The prefix has 13 characters, so a valid id is 14 to 113 characters long in all.
  constexpr std::string_view prefix = "recipe-draft-";
  if (!id.starts_with(prefix)) return false;
  const std::string_view rest = id.substr(prefix.size());
  if (rest.empty() || rest.size() > 100) return false;
  // The ranges are spelled out to stay ASCII and independent of the locale; a UTF-8 letter such as
  // "é" fails at its first byte.
  for (char c : rest) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

bool is_draft_list_request(const json::Value& params) {
  // With the size fixed at one, finding "schemaVersion" below also proves that no other member
  // exists.
  if (!params.is_object() || params.size() != 1) return false;
  auto it = params.find("schemaVersion");
  // The type test comes first because get_ref throws on a value that is no string; the number 0.1
  // is therefore answered with false.
  return it != params.end() && it->is_string() &&
         it->get_ref<const std::string&>() == kDraftSchemaVersion;
}

}  // namespace kiv::acquisition::recipe_draft
