/*
 * Translates the release records to and from JSON through one table per record type, which pairs
 * each stored key with a member. KIV_JSON_RECORD binds the tables to their types, and the read and
 * write functions at the end work through these bindings. A release record contains the turntable
 * and both kinds of attempts, so reading or writing it uses their tables as well.
 */
#include "orchestrator/yox_production/release/release_records.hpp"

#include "common/codec_impl.hpp"

namespace kiv::orchestrator {

using json::field;
using json::Unknown;

namespace {

// The quoted names are the stored keys: a member can be renamed freely, but a changed key no
// longer matches records already saved. Ignored keys have no member to hold them, so a record read
// and saved again loses them.
constexpr auto kTurntable = json::record<Turntable>(
    "Turntable", Unknown::Ignore,
    field("commandId", &Turntable::command_id),
    field("frames", &Turntable::frames),
    field("size", &Turntable::size),
    field("bakedAt", &Turntable::baked_at),
    field("unityFingerprint", &Turntable::unity_fingerprint));

// "endedAt" is optional but must stand in the array form; everything after
// "stage" may be left off the end of the array.
constexpr auto kUploadRecord = json::record<UploadRecord>(
    "UploadRecord", Unknown::Ignore,
    field("uploadId", &UploadRecord::upload_id),
    field("avatarName", &UploadRecord::avatar_name),
    field("startedAt", &UploadRecord::started_at),
    field("endedAt", &UploadRecord::ended_at),
    field("state", &UploadRecord::state),
    field("stage", &UploadRecord::stage),
    field("progress", &UploadRecord::progress).defaulted(),
    field("status", &UploadRecord::status).defaulted(),
    field("blueprintId", &UploadRecord::blueprint_id).defaulted(),
    field("firstUpload", &UploadRecord::first_upload).defaulted(),
    field("reason", &UploadRecord::reason).defaulted(),
    field("detail", &UploadRecord::detail).defaulted(),
    field("errors", &UploadRecord::errors).defaulted(),
    field("sdkSignIn", &UploadRecord::sdk_sign_in).defaulted());

// No field is defaulted here, so the array form needs all eleven places, where an upload's may end
// after its sixth, "stage". The order of the fields is the order in the array; one inserted in the
// middle would shift those behind it.
constexpr auto kLocalTestRecord = json::record<LocalTestRecord>(
    "LocalTestRecord", Unknown::Ignore,
    field("testId", &LocalTestRecord::test_id),
    field("startedAt", &LocalTestRecord::started_at),
    field("endedAt", &LocalTestRecord::ended_at),
    field("state", &LocalTestRecord::state),
    field("stage", &LocalTestRecord::stage),
    field("status", &LocalTestRecord::status),
    field("reason", &LocalTestRecord::reason),
    field("detail", &LocalTestRecord::detail),
    field("errors", &LocalTestRecord::errors),
    field("sdkSignIn", &LocalTestRecord::sdk_sign_in),
    field("sdkReview", &LocalTestRecord::sdk_review));

// A record with only "schemaVersion" and "runId" can be read; the attempt lists then keep their
// defaults.
constexpr auto kReleaseRecord = json::record<ReleaseRecord>(
    "ReleaseRecord", Unknown::Ignore,
    field("schemaVersion", &ReleaseRecord::schema_version),
    field("runId", &ReleaseRecord::run_id),
    field("turntable", &ReleaseRecord::turntable).defaulted(),
    field("uploads", &ReleaseRecord::uploads).defaulted(),
    field("localTests", &ReleaseRecord::local_tests).defaulted());

// Stricter than the tables above: a fourth key makes the reading fail, and none of the three
// fields is defaulted.
constexpr auto kUploadEligibility = json::record<UploadEligibility>(
    "UploadEligibility", Unknown::Refuse,
    field("schemaVersion", &UploadEligibility::schema_version),
    field("canPublish", &UploadEligibility::can_publish),
    field("observedAt", &UploadEligibility::observed_at));

}  // namespace

KIV_JSON_RECORD(Turntable, kTurntable)
KIV_JSON_RECORD(UploadRecord, kUploadRecord)
KIV_JSON_RECORD(LocalTestRecord, kLocalTestRecord)
KIV_JSON_RECORD(ReleaseRecord, kReleaseRecord)
KIV_JSON_RECORD(UploadEligibility, kUploadEligibility)

Result<ReleaseRecord, std::string> read_release_record(std::string_view text) {
  // The error is plain text, so a caller that answers with an AppErrorV1 has to wrap it.
  return json::from_text<ReleaseRecord>(text);
}

Result<UploadEligibility, std::string> read_upload_eligibility(std::string_view text) {
  return json::from_text<UploadEligibility>(text);
}

// Indented here and compact below; the difference is only white space, so reading accepts either
// form.
std::string write_release_record(const ReleaseRecord& record) { return json::to_pretty(record); }

std::string write_upload_eligibility(const UploadEligibility& eligibility) {
  return json::to_compact(eligibility);
}

}  // namespace kiv::orchestrator
