/*
 * Maps three acquisition records to JSON and renders them as indented text. Each table pairs a
 * JSON key with a struct member, the macro lines connect the tables to their types, and the
 * `acquisition_text` overloads rely on that connection.
 */
#include "project-manager/installers/acquisition_records.hpp"

#include "common/codec_impl.hpp"
#include "common/codec_io.hpp"

namespace kiv::project_manager {

using json::field;

namespace {

// The quoted keys are the stored names: renaming a C++ member leaves the text unchanged, while
// changing a key such as "fileSha256" changes the format. This record has no expected size or
// digest.
constexpr auto kSteamAcquisitionRecord = json::record<SteamAcquisitionRecord>(
    "SteamAcquisitionRecord", json::Unknown::Refuse, field("source", &SteamAcquisitionRecord::source),
    field("sourcePage", &SteamAcquisitionRecord::source_page),
    field("downloadRoute", &SteamAcquisitionRecord::download_route),
    field("fileSha256", &SteamAcquisitionRecord::file_sha256),
    field("leafSigner", &SteamAcquisitionRecord::leaf_signer));

// Expected and actual digest are separate fields, "expectedSha256" and "fileSha256"; nothing here
// compares them.
constexpr auto kPicoAcquisitionRecord = json::record<PicoAcquisitionRecord>(
    "PicoAcquisitionRecord", json::Unknown::Refuse, field("source", &PicoAcquisitionRecord::source),
    field("sourcePage", &PicoAcquisitionRecord::source_page), field("region", &PicoAcquisitionRecord::region),
    field("downloadRoute", &PicoAcquisitionRecord::download_route),
    field("version", &PicoAcquisitionRecord::version),
    field("expectedSize", &PicoAcquisitionRecord::expected_size),
    field("expectedSha256", &PicoAcquisitionRecord::expected_sha256),
    field("fileSha256", &PicoAcquisitionRecord::file_sha256),
    field("leafSigner", &PicoAcquisitionRecord::leaf_signer));

// Unlike the other two, this record has no "leafSigner" field; it adds "toolId" and
// "mirrorEligible".
constexpr auto kToolAcquisitionRecord = json::record<ToolAcquisitionRecord>(
    "ToolAcquisitionRecord", json::Unknown::Refuse, field("source", &ToolAcquisitionRecord::source),
    field("sourcePage", &ToolAcquisitionRecord::source_page),
    field("downloadRoute", &ToolAcquisitionRecord::download_route),
    field("toolId", &ToolAcquisitionRecord::tool_id), field("version", &ToolAcquisitionRecord::version),
    field("mirrorEligible", &ToolAcquisitionRecord::mirror_eligible),
    field("expectedSize", &ToolAcquisitionRecord::expected_size),
    field("expectedSha256", &ToolAcquisitionRecord::expected_sha256),
    field("fileSha256", &ToolAcquisitionRecord::file_sha256));

}  // namespace

// These stand outside the unnamed namespace but after it, since they refer to the tables by name.
KIV_JSON_RECORD(SteamAcquisitionRecord, kSteamAcquisitionRecord)
KIV_JSON_RECORD(PicoAcquisitionRecord, kPicoAcquisitionRecord)
KIV_JSON_RECORD(ToolAcquisitionRecord, kToolAcquisitionRecord)

std::string acquisition_text(const SteamAcquisitionRecord& record) { return json::to_pretty(record); }
// The argument's type selects the table, so a new record kind needs a table, a macro line and an
// overload.
std::string acquisition_text(const PicoAcquisitionRecord& record) { return json::to_pretty(record); }
std::string acquisition_text(const ToolAcquisitionRecord& record) { return json::to_pretty(record); }

}  // namespace kiv::project_manager
