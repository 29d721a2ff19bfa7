// What a production line's release steps keep: the release record
// ("releases/<runId>.json": the baked turntable, the uploads and the local
// tests) and the store-wide upload eligibility ("upload-eligibility.json").
//
// Writers put every key, in the order below, with null for a value that is
// none. Readers take the object or the positional array form; the release
// record, turntable, upload and local-test readers skip keys they do not
// know, the eligibility reader refuses them. No reader checks values
// (versions, run ids, times): the release steps do.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/codec.hpp"

namespace kiv::orchestrator {

// The line's latest accepted turntable bake: `frames` PNG frames of `size`
// pixels in ".kiv/turntables/<commandId>" of the work project.
struct Turntable {
  std::string command_id;
  std::uint32_t frames = 0;
  std::uint32_t size = 0;
  std::string baked_at;
  std::string unity_fingerprint;

  bool operator==(const Turntable&) const = default;
};
KIV_JSON_CODEC(Turntable);

// One upload attempt. The array form needs the first six values ("endedAt"
// given, null allowed); the rest take the values of absent keys.
struct UploadRecord {
  std::string upload_id;
  std::string avatar_name;
  std::string started_at;
  std::optional<std::string> ended_at;
  std::string state;
  std::string stage;
  std::optional<double> progress;
  std::string status;  // empty when absent
  std::optional<std::string> blueprint_id;
  std::optional<bool> first_upload;
  std::optional<std::string> reason;
  std::string detail;  // empty when absent
  std::vector<std::string> errors;
  std::optional<std::string> sdk_sign_in;

  bool operator==(const UploadRecord&) const = default;
};
KIV_JSON_CODEC(UploadRecord);

// One local test. Stricter than an upload: no defaults, and the array form
// holds all eleven values. "sdkReview" is kept as the editor wrote it.
struct LocalTestRecord {
  std::string test_id;
  std::string started_at;
  std::optional<std::string> ended_at;
  std::string state;
  std::string stage;
  std::string status;
  std::optional<std::string> reason;
  std::string detail;
  std::vector<std::string> errors;
  std::optional<std::string> sdk_sign_in;
  std::optional<json::Value> sdk_review;

  bool operator==(const LocalTestRecord&) const = default;
};
KIV_JSON_CODEC(LocalTestRecord);

// A line's release record. Absent "turntable" is none and absent lists are
// empty; the array form holds 2 to 5 values.
struct ReleaseRecord {
  std::string schema_version;
  std::string run_id;
  std::optional<Turntable> turntable;
  std::vector<UploadRecord> uploads;
  std::vector<LocalTestRecord> local_tests;

  bool operator==(const ReleaseRecord&) const = default;
};
KIV_JSON_CODEC(ReleaseRecord);

// The latest observation of whether the signed-in account may publish.
struct UploadEligibility {
  std::string schema_version;
  bool can_publish = false;
  std::string observed_at;

  bool operator==(const UploadEligibility&) const = default;
};
KIV_JSON_CODEC(UploadEligibility);

// The eligibility file is read only when it is at most this large.
inline constexpr std::uint64_t kMaxUploadEligibilityBytes = 4096;

// Whole-file readers: the text must be one JSON value (only whitespace may
// follow); messages end with " at line L column C".
Result<ReleaseRecord, std::string> read_release_record(std::string_view text);
Result<UploadEligibility, std::string> read_upload_eligibility(std::string_view text);

// The release record file's text: indented, every key present.
std::string write_release_record(const ReleaseRecord& record);
// The eligibility file's text: compact.
std::string write_upload_eligibility(const UploadEligibility& eligibility);

}  // namespace kiv::orchestrator
