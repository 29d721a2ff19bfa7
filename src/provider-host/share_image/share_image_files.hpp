// The share-image folder ("share-images" in the production data folder):
// where exported share images and read previews are stored, each a new file
// "share-<time-ordered id>.<png|gif>" that is never overwritten, and where the
// front end leaves the pictures it asks to read ("input-<36>.bin").
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "orchestrator/records/task_records.hpp"
#include "provider-host/share_image/share_picture.hpp"

namespace kiv::orchestrator {
class ProductionService;
}

namespace kiv::provider_host {

inline constexpr std::string_view kShareImageDetail = "The shared image could not be processed.";

// The production error of a share-image short code, with the fixed detail.
orchestrator::AppErrorV1 share_image_error_with_code(std::string_view short_code);
orchestrator::AppErrorV1 share_image_error(ShareImageFailure failure);
// "share_image_invalid" for an I/O failure (its text is not shown).
orchestrator::AppErrorV1 share_image_invalid_error();

// Creates the folder when missing and returns its canonical path; it must
// resolve inside the canonical production data folder (a link elsewhere is
// refused). Any failure is share_image_invalid.
Result<std::filesystem::path, orchestrator::AppErrorV1> resolve_share_image_folder(
    const orchestrator::ProductionService& service);

// Stores `bytes` as a new file "share-<id>.<extension>" and returns its
// name. The folder's failure is share_image_invalid; creating, writing or
// flushing failures are share_image_encode, and a partly written file is
// removed.
Result<std::string, orchestrator::AppErrorV1> write_share_image_file(const orchestrator::ProductionService& service,
                                                                     std::string_view bytes,
                                                                     std::string_view extension);

// Whether `name` is "input-", 36 hexadecimal digits (either case) or '-',
// then ".bin".
bool is_share_input_name(std::string_view name);

// The whole input file `name` of the folder, at most 20971520 bytes. The
// file is opened without following a link and checked on the open handle,
// so a link swapped in after any earlier look is never followed. Missing
// or unreadable: share_image_invalid; a link, a folder or anything larger:
// share_image_too_large.
Result<std::string, orchestrator::AppErrorV1> read_share_input_file(const std::filesystem::path& folder,
                                                                    std::string_view name);

}  // namespace kiv::provider_host
