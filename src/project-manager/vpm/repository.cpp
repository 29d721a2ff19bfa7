#include "project-manager/vpm/repository.hpp"

#include "common/codec_impl.hpp"
#include "common/url.hpp"
#include "project-manager/vpm/version.hpp"

namespace kiv::project_manager::vpm {

// Records read here only; a named namespace, since the codec defines a
// writer for each whether it is used or not.
namespace detail {

// The top-level members other than "packages", which is read entry by
// entry so that one malformed version is skipped, not fatal.
struct RepositoryHead {
  std::optional<std::string> name;
  std::optional<std::string> id;
  std::optional<std::string> url;
};
KIV_JSON_CODEC(RepositoryHead);

constexpr auto kRepositoryHead =
    json::record<RepositoryHead>("Repository", json::Unknown::Ignore,
                                 json::field("name", &RepositoryHead::name),
                                 json::field("id", &RepositoryHead::id),
                                 json::field("url", &RepositoryHead::url))
        .objects_only();

KIV_JSON_RECORD(RepositoryHead, kRepositoryHead)

}  // namespace detail

using detail::RepositoryHead;

const std::vector<PackageManifest>* RepositoryDocument::versions_of(std::string_view package_id) const {
  auto it = packages.find(std::string(package_id));
  return it == packages.end() || it->second.empty() ? nullptr : &it->second;
}

Result<RepositoryDocument, std::string> read_repository_document(json::Value value) {
  auto head = json::from_value<RepositoryHead>(value);
  if (!head) return Err(std::move(head).error().message);
  RepositoryDocument doc;
  doc.name = std::move(head->name);
  doc.id = std::move(head->id);
  if (head->url) {
    auto url = common::parse_url(*head->url);
    if (!url) return Err("the repository url " + common::redact_url(*head->url) + " is invalid: " + url.error());
    doc.url = url->href();
  }
  auto packages = value.find("packages");
  if (packages != value.end() && !packages->is_null()) {
    if (!packages->is_object()) {
      return Err(json::detail::invalid_type(*packages, "a map").message + " (repository member \"packages\")");
    }
    for (auto pkg = packages->begin(); pkg != packages->end(); ++pkg) {
      const json::Value& entry = pkg.value();
      auto versions = entry.is_object() ? entry.find("versions") : entry.end();
      if (!entry.is_object() || versions == entry.end() || !versions->is_object()) {
        ++doc.skipped;
        continue;
      }
      auto& list = doc.packages[pkg.key()];
      list.reserve(versions->size());
      for (const auto& v : *versions) {
        auto manifest = json::from_value<PackageManifest>(v);
        if (!manifest || !parse_version(manifest->version)) {
          ++doc.skipped;
          continue;
        }
        list.push_back(std::move(manifest).value());
      }
    }
  }
  doc.source = std::make_shared<const json::Value>(std::move(value));
  return doc;
}

Result<RepositoryDocument, std::string> parse_repository_document(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed) return Err(parsed.error().to_string());
  return read_repository_document(std::move(parsed).value());
}

}  // namespace kiv::project_manager::vpm
