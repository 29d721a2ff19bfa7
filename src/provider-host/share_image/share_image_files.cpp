/*
 * Stores and reads share pictures in a folder below the production data folder, and builds the
 * errors reported for them. Writing resolves and checks the folder anew for each file, then
 * creates the file under a fresh time-ordered name. Reading takes the folder and a name from the
 * caller; the form of that name can be tested beforehand with the name check. Failures become
 * production errors that share one fixed detail and differ by short code.
 */
#include "provider-host/share_image/share_image_files.hpp"

#include <cerrno>
#include <system_error>

#include "common/file_io.hpp"
#include "common/fs_safe.hpp"
#include "common/path_text.hpp"
#include "orchestrator/time/time_ordered_uuid.hpp"
#include "orchestrator/yox_production/lines/run_store.hpp"
#include "orchestrator/yox_production/production_error.hpp"
#include "orchestrator/yox_production/production_service.hpp"
#include "platform/final_path.hpp"

namespace kiv::provider_host {

namespace detail_share_image_files {

// Whether `inner` is `outer` or lies below it, component by component.
bool lies_inside(const std::filesystem::path& inner, const std::filesystem::path& outer) {
  // Compares whole components, so /data2/x is not inside /data although the text begins alike.
  // Equal paths count as inside, and the caller tests for that case itself. Nothing is resolved
  // here, so links and dot-dot parts must be gone from both paths before the call.
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

}  // namespace detail_share_image_files

orchestrator::AppErrorV1 share_image_error_with_code(std::string_view short_code) {
  return orchestrator::new_yox_production_error(short_code, std::string(kShareImageDetail));
}

orchestrator::AppErrorV1 share_image_error(ShareImageFailure failure) {
  return share_image_error_with_code(share_image_failure_code(failure));
}

orchestrator::AppErrorV1 share_image_invalid_error() { return share_image_error(ShareImageFailure::Invalid); }

Result<std::filesystem::path, orchestrator::AppErrorV1> resolve_share_image_folder(
    const orchestrator::ProductionService& service) {
  const std::filesystem::path folder = orchestrator::join_share_images_dir(service);
  if (!common::create_private_directories(folder)) return Err(share_image_invalid_error());
  auto resolved = platform::resolve_final_path(folder);
  if (!resolved) return Err(share_image_invalid_error());
  // The data folder is resolved too: if its own path runs through a link, comparing the resolved
  // child with the unresolved parent would refuse a valid folder.
  auto data = platform::resolve_final_path(service.data_folder());
  if (!data) return Err(share_image_invalid_error());
  // The folder must be the data folder's own child, not a link to a place
  // beside or above it.
  if (*resolved == *data || !detail_share_image_files::lies_inside(*resolved, *data)) {
    return Err(share_image_invalid_error());
  }
  return std::move(resolved).value();
}

Result<std::string, orchestrator::AppErrorV1> write_share_image_file(const orchestrator::ProductionService& service,
                                                                     std::string_view bytes,
                                                                     std::string_view extension) {
  const std::string name = "share-" + orchestrator::make_time_ordered_uuid_text() + "." + std::string(extension);
  KIV_TRY(std::filesystem::path folder, resolve_share_image_folder(service));
  const std::filesystem::path path = folder / common::path_from_utf8(name);
  // A file made and not completed is removed again.
  if (!common::write_new_file(path, bytes)) return Err(share_image_error(ShareImageFailure::Encode));
  return name;
}

bool is_share_input_name(std::string_view name) {
  constexpr std::string_view prefix = "input-";
  constexpr std::string_view suffix = ".bin";
  // The lengths add up as 6 + 36 + 4 = 46, so the 36 characters checked below are exactly those
  // between prefix and suffix. Dashes may stand anywhere among them; a slash or dot is refused,
  // which keeps the name a single path component.
  if (name.size() != 46 || !name.starts_with(prefix) || !name.ends_with(suffix)) return false;
  for (char c : name.substr(prefix.size(), 36)) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex && c != '-') return false;
  }
  return true;
}

Result<std::string, orchestrator::AppErrorV1> read_share_input_file(const std::filesystem::path& folder,
                                                                    std::string_view name) {
  auto bytes = common::read_file_bounded(folder / common::path_from_utf8(name), kShareUploadMaxBytes);
  if (bytes) return std::move(*bytes);
  switch (bytes.error().kind) {
    case common::FsErrorKind::SymbolicLink:
    case common::FsErrorKind::NotRegularFile:
    case common::FsErrorKind::TooLarge:
      return Err(share_image_error(ShareImageFailure::TooLarge));
    default:
      return Err(share_image_invalid_error());
  }
}

}  // namespace kiv::provider_host
