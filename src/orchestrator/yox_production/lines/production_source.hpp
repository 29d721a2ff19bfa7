// One local package input of a production line: a Unity package stored in
// the library's warehouse, or a Unity package entry inside a stored ZIP
// archive. The adapter lists them, the front end offers them for selection,
// and the material import, the package cache and the digest cache work from
// them.
//
// JSON form (what the routes send): "sourceId", "itemId", "itemName",
// "name", "productIds" and, when the digest is known, "sha256", in this
// order. The file path and the archive entry name stay in memory only.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/codec.hpp"

namespace kiv::orchestrator {

struct ProductionSource {
  // A stored package: its copy id. An archive entry: the archive's copy id,
  // "-" and 24 lower-case hex digits of the SHA-256 of the entry name.
  std::string source_id;
  std::string item_id;
  std::string item_name;
  std::string name;  // the copy's relative path, or the entry name with "/"
  std::vector<std::string> product_ids;
  std::string path;                    // the stored file (the archive for an entry); not sent
  std::optional<std::string> sha256;   // 64 lower-case hex digits when known
  std::optional<std::string> entry;    // the archive's own entry name; not sent

  bool operator==(const ProductionSource&) const = default;
};
KIV_JSON_CODEC(ProductionSource);

}  // namespace kiv::orchestrator
