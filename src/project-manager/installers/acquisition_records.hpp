// "acquisition.json": where the installer in a cache folder was downloaded
// from and what it hashed to, written beside each fresh download as
// two-space indented JSON without a trailing newline.
#pragma once

#include <cstdint>
#include <string>

#include "common/codec.hpp"

namespace kiv::project_manager {

struct SteamAcquisitionRecord {
  std::string source = "official";
  std::string source_page;
  std::string download_route;
  std::string file_sha256;
  std::string leaf_signer;
};
KIV_JSON_CODEC(SteamAcquisitionRecord);

struct PicoAcquisitionRecord {
  std::string source = "official";
  std::string source_page;
  std::string region;
  std::string download_route;
  std::string version;
  std::uint64_t expected_size = 0;
  std::string expected_sha256;
  std::string file_sha256;
  std::string leaf_signer;
};
KIV_JSON_CODEC(PicoAcquisitionRecord);

struct ToolAcquisitionRecord {
  std::string source = "official";
  std::string source_page;
  std::string download_route;
  std::string tool_id;
  std::string version;
  bool mirror_eligible = false;
  std::uint64_t expected_size = 0;
  std::string expected_sha256;
  std::string file_sha256;
};
KIV_JSON_CODEC(ToolAcquisitionRecord);

// The file text of a record.
std::string acquisition_text(const SteamAcquisitionRecord& record);
std::string acquisition_text(const PicoAcquisitionRecord& record);
std::string acquisition_text(const ToolAcquisitionRecord& record);

}  // namespace kiv::project_manager
