// Licence-terms tables: the terms links captured from a product's
// description (a capture snapshot per product and a shared terms source per
// link), the results of fetching and parsing each source (VN3 documents with
// their items), and the product terms view that reads a capture back with
// its sources' documents and derives one state for the product.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/codec.hpp"
#include "zov-store/zov_store.hpp"

namespace kiv::zov_store {

// ------------------------------------------------------------ documents

struct TermItem {
  std::string item;  // the VN3 item letter, "A" to "X"
  std::string term_key;
  std::string value;
  std::optional<std::string> condition;
  std::string raw_text;
  std::optional<std::string> summary_raw_text;

  bool operator==(const TermItem&) const = default;
};
KIV_JSON_CODEC(TermItem);

// Stored as {"code","item"} (item null when absent); also read from the
// two-element array form [code, item].
struct TermWarning {
  std::string code;
  std::optional<std::string> item;

  bool operator==(const TermWarning&) const = default;
};
KIV_JSON_CODEC(TermWarning);

struct TermsDocument {
  std::string sha256;
  std::string parser_version;
  std::string status;
  std::optional<std::string> generator_version;
  std::optional<std::string> vn3_version;
  std::optional<std::string> language;
  std::optional<std::string> content_title;
  std::optional<std::string> licensor;
  std::optional<std::string> credit_notation;
  std::vector<std::string> hashtags;
  std::optional<std::string> agreement_version;
  std::optional<std::string> special_note;
  std::vector<TermWarning> warnings;
  std::vector<TermItem> items;

  bool operator==(const TermsDocument&) const = default;
};
// Written with every key, absent optional values as null.
KIV_JSON_CODEC(TermsDocument);

inline constexpr std::string_view kVn3ParserVersion = "vn3-parser/1";
// Items of a parsed document: one per VN3 item letter at most.
inline constexpr std::size_t kMaxTermItems = 24;

// Records the result of fetching one source, in one transaction: the
// document and its items, the source row (status, fetch time, digest,
// parser version, problem) and one observation per linked product.
// Refusals ("invalid product observation: ..."): "terms result", "missing
// terms document", "unknown terms source".
//
// A stored document of the same source, digest and parser version is kept
// when its status equals the new one; one of another status (a placeholder
// from a failed text extraction, say) is replaced with its items, so the
// source's status and its readable document never disagree.
//
// With a `reader_revision` (the revision of the reading that made the
// document), a stored document is kept only when that revision also made
// it; else it is replaced, and the revision is kept beside its key. The
// parser version stays the document's stored key; the revision tells
// readings under that one version apart, so that a document read by an
// earlier reader is read again.
ZovResult<void> record_terms_source_result(ZovStore& store, std::string_view source_id,
                                           std::string_view status, std::string_view fetched_at,
                                           const std::optional<std::string>& problem,
                                           const std::optional<TermsDocument>& document,
                                           std::optional<std::string_view> reader_revision = std::nullopt);

// The stored document, or none.
ZovResult<std::optional<TermsDocument>> read_terms_document(ZovStore& store,
                                                            std::string_view source_id,
                                                            std::string_view sha256,
                                                            std::string_view parser_version);

// The stored document when `reader_revision` made it, or none (none stored,
// or one read by another reader, or before readings kept their revision).
ZovResult<std::optional<TermsDocument>> read_terms_document_read_by(ZovStore& store,
                                                                    std::string_view source_id,
                                                                    std::string_view sha256,
                                                                    std::string_view parser_version,
                                                                    std::string_view reader_revision);
ZovResult<std::optional<TermsDocument>> query_terms_document(ZovStore::Locked& locked,
                                                             std::string_view source_id,
                                                             std::string_view sha256,
                                                             std::string_view parser_version);

// A document without parsed content and with one warning (a placeholder for
// content that could not be read or recognised).
TermsDocument new_vn3_document_with_warning(std::string_view status, std::string_view sha256,
                                            std::string_view parser_version,
                                            std::string_view warning_code);

// ------------------------------------------------------------ links and view

struct TermsLink {
  std::string source_id;   // at most 256 bytes
  std::string source_kind;  // "vn3", "docs", "link" or "drive"
  std::string source_url;   // at most 4096 bytes
  std::optional<std::string> google_file_id;

  bool operator==(const TermsLink&) const = default;
};

inline constexpr std::size_t kMaxTermsLinks = 256;
inline constexpr std::size_t kMaxTermsSourceIdBytes = 256;
inline constexpr std::size_t kMaxTermsSourceUrlBytes = 4096;

struct TermsSourceRecord {
  std::string source_id;
  std::string source_kind;
  std::string source_url;
  std::optional<std::string> google_file_id;
  std::string status;
  std::optional<std::string> fetched_at;
  std::optional<std::string> problem;
  std::optional<TermsDocument> document;

  bool operator==(const TermsSourceRecord&) const = default;
};
// Written with every key, absent optional values as null.
KIV_JSON_CODEC(TermsSourceRecord);

struct ProductTermsCapture {
  std::string schema_version;  // "0.1"
  std::string product_id;
  std::string state;
  std::optional<std::string> observed_at;
  std::optional<std::string> capture_problem;
  std::vector<TermsSourceRecord> sources;  // by source id

  bool operator==(const ProductTermsCapture&) const = default;
};

// Captures a product's terms links (the first 256; a longer list marks the
// snapshot "source_limit"), replacing its earlier list. Refusal: "terms
// links" (an unknown kind or an over-long id or URL), before anything is
// written.
ZovResult<void> record_product_terms_links(ZovStore& store, std::string_view product_id,
                                           const std::vector<TermsLink>& links,
                                           std::string_view observed_at);
// The same, but nothing is written when the product has a capture already.
ZovResult<void> record_unobserved_product_terms_links(ZovStore& store, std::string_view product_id,
                                                      const std::vector<TermsLink>& links,
                                                      std::string_view observed_at);
ZovResult<void> write_product_terms_links(ZovStore& store, std::string_view product_id,
                                          const std::vector<TermsLink>& links,
                                          std::string_view observed_at, bool only_if_unobserved);

// The product's capture with its sources and their stored documents. Its
// state: "unsupported" with a capture problem, "not_observed" without a
// capture; over the sources with a file id, all "parsed" gives "parsed",
// some "parsed" gives "partial", all of one other status gives that status,
// mixed ones "partial"; a "translation" source (a Korean or Chinese sheet)
// is left out where a parsed Japanese or English document of the same
// licence version stands beside it. Without sources with a file id:
// "link_only" when there are sources, else "no_vn3".
ZovResult<ProductTermsCapture> read_product_terms_view(ZovStore& store, std::string_view product_id);

struct ProductDescription {
  std::string product_id;
  std::optional<std::string> description;

  bool operator==(const ProductDescription&) const = default;
};

// None when no product has the id.
ZovResult<std::optional<ProductDescription>> read_product_description(ZovStore& store,
                                                                      std::string_view product_id);

// Complete products with a library type or a mapped artifact, without those
// whose card was removed, by product id.
ZovResult<std::vector<ProductDescription>> list_products_needing_terms(ZovStore& store);

}  // namespace kiv::zov_store
