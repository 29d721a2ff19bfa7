/*
 * Ties each terms record to its JSON object: a KIV_JSON_RECORD block lists the keys of one type,
 * and each field() joins one key string to one member. SpecialNote, BlockingItem,
 * RequiredCondition and UseDecision are nested inside the larger records, so a UseCheck answer
 * passes through several of these lists. The key strings are the wire format, so a member can be
 * renamed freely while a changed key changes what readers of the JSON see. ProductUse repeats the
 * six UseDecision fields flat beside its own two, so a field added to one decision shape usually
 * belongs in the other list as well.
 */
#include "acquisition/terms/terms_records.hpp"

#include "common/codec_impl.hpp"

namespace kiv::acquisition {

using json::field;
using json::Unknown;

// A member added to the struct needs a field() here too: operator== is defaulted and compares
// every member, so one that is missing from this list would be lost in JSON and make a record
// differ from its own round trip. Unknown::Refuse makes reading strict, so an object with an extra
// key is turned down rather than trimmed. For example, product_id "p1", source_id "s1", no
// language and text "Ask first" correspond to
// {"productId":"p1","sourceId":"s1","language":null,"text":"Ask first"}. The same pattern holds
// for the records below.
KIV_JSON_RECORD(SpecialNote,
                json::record<SpecialNote>("SpecialNote", Unknown::Refuse,
                                          field("productId", &SpecialNote::product_id),
                                          field("sourceId", &SpecialNote::source_id),
                                          field("language", &SpecialNote::language),
                                          field("text", &SpecialNote::text)))

KIV_JSON_RECORD(
    ProductTermsDetail,
    json::record<ProductTermsDetail>(
        "ProductTermsDetail", Unknown::Refuse,
        field("schemaVersion", &ProductTermsDetail::schema_version),
        field("productId", &ProductTermsDetail::product_id),
        field("state", &ProductTermsDetail::state),
        field("observedAt", &ProductTermsDetail::observed_at),
        field("captureProblem", &ProductTermsDetail::capture_problem),
        field("sources", &ProductTermsDetail::sources),
        field("effectiveLanguage", &ProductTermsDetail::effective_language),
        field("effectiveItems", &ProductTermsDetail::effective_items),
        field("warnings", &ProductTermsDetail::warnings),
        field("hasSpecialNote", &ProductTermsDetail::has_special_note),
        field("specialNotes", &ProductTermsDetail::special_notes)))

KIV_JSON_RECORD(BlockingItem,
                json::record<BlockingItem>("BlockingItem", Unknown::Refuse,
                                           field("productId", &BlockingItem::product_id),
                                           field("item", &BlockingItem::item),
                                           field("termKey", &BlockingItem::term_key),
                                           field("reason", &BlockingItem::reason)))

KIV_JSON_RECORD(RequiredCondition,
                json::record<RequiredCondition>("RequiredCondition", Unknown::Refuse,
                                                field("productId", &RequiredCondition::product_id),
                                                field("item", &RequiredCondition::item),
                                                field("condition", &RequiredCondition::condition)))

KIV_JSON_RECORD(UseDecision,
                json::record<UseDecision>("UseDecision", Unknown::Refuse,
                                          field("decision", &UseDecision::decision),
                                          field("blockingItems", &UseDecision::blocking_items),
                                          field("conditions", &UseDecision::conditions),
                                          field("advisories", &UseDecision::advisories),
                                          field("hasSpecialNote", &UseDecision::has_special_note),
                                          field("specialNotes", &UseDecision::special_notes)))

KIV_JSON_RECORD(ProductUse,
                json::record<ProductUse>("ProductUse", Unknown::Refuse,
                                         field("productId", &ProductUse::product_id),
                                         field("sourceState", &ProductUse::source_state),
                                         field("decision", &ProductUse::decision),
                                         field("blockingItems", &ProductUse::blocking_items),
                                         field("conditions", &ProductUse::conditions),
                                         field("advisories", &ProductUse::advisories),
                                         field("hasSpecialNote", &ProductUse::has_special_note),
                                         field("specialNotes", &ProductUse::special_notes)))

KIV_JSON_RECORD(UseCheck,
                json::record<UseCheck>("UseCheck", Unknown::Refuse,
                                       field("schemaVersion", &UseCheck::schema_version),
                                       field("presetId", &UseCheck::preset_id),
                                       field("products", &UseCheck::products),
                                       field("matchingProductIds", &UseCheck::matching_product_ids),
                                       field("combination", &UseCheck::combination)))

}  // namespace kiv::acquisition
