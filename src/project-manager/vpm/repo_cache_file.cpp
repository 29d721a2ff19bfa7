#include "project-manager/vpm/repo_cache_file.hpp"

#include "common/codec_impl.hpp"

namespace kiv::project_manager::vpm {

using json::field;
using json::Unknown;

// Internal records; a named namespace, since the codec defines a reader and
// a writer for each whether both are used or not.
namespace detail {

struct RepoCacheMeta {
  std::optional<std::string> etag;
};
KIV_JSON_CODEC(RepoCacheMeta);

struct RepoCacheRecord {
  json::Value repo;
  std::map<std::string, std::string> headers;
  std::optional<RepoCacheMeta> meta;
};
KIV_JSON_CODEC(RepoCacheRecord);

constexpr auto kRepoCacheMeta = json::record<RepoCacheMeta>(
    "RepoCacheMeta", Unknown::Ignore, field("etag", &RepoCacheMeta::etag).omit_when_absent()).objects_only();

constexpr auto kRepoCacheRecord =
    json::record<RepoCacheRecord>("RepoCacheFile", Unknown::Ignore,
                                  field("repo", &RepoCacheRecord::repo),
                                  field("headers", &RepoCacheRecord::headers).defaulted().omit_when_empty(),
                                  field(kRepoCacheMetaKey, &RepoCacheRecord::meta).omit_when_absent())
        .objects_only();

KIV_JSON_RECORD(RepoCacheMeta, kRepoCacheMeta)
KIV_JSON_RECORD(RepoCacheRecord, kRepoCacheRecord)

}  // namespace detail

using detail::RepoCacheMeta;
using detail::RepoCacheRecord;

Result<RepoCacheFile, std::string> parse_repo_cache_file(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed) return Err(parsed.error().to_string());
  auto record = json::from_value<RepoCacheRecord>(*parsed);
  if (!record) return Err(std::move(record).error().message);
  KIV_TRY(RepositoryDocument repo, read_repository_document(std::move(record->repo)));
  RepoCacheFile out;
  out.repo = std::move(repo);
  out.headers = std::move(record->headers);
  if (record->meta) out.etag = std::move(record->meta->etag);
  return out;
}

std::optional<std::string> read_repo_cache_etag(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  auto meta = parsed->find(kRepoCacheMetaKey);
  if (meta == parsed->end() || !meta->is_object()) return std::nullopt;
  auto etag = meta->find("etag");
  if (etag == meta->end() || !etag->is_string()) return std::nullopt;
  std::string value = etag->get<std::string>();
  if (value.empty()) return std::nullopt;
  return value;
}

json::Value repo_cache_file_value(const json::Value& repo, const std::map<std::string, std::string>& headers,
                                  const std::optional<std::string>& etag) {
  RepoCacheRecord record{repo, headers, std::nullopt};
  if (etag) record.meta = RepoCacheMeta{etag};
  return json::to_value(record);
}

}  // namespace kiv::project_manager::vpm
