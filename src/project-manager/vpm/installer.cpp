#include "project-manager/vpm/installer.hpp"

#include <fmt/format.h>

#include <cctype>
#include <map>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "common/codec_io.hpp"
#include "common/file_io.hpp"
#include "common/fs_safe.hpp"
#include "common/path_text.hpp"
#include "common/url.hpp"
#include "common/zip/zip_expand.hpp"
#include "platform/http_download.hpp"
#include "project-manager/vpm/apply_journal.hpp"
#include "project-manager/vpm/legacy_paths.hpp"
#include "project-manager/vpm/remote.hpp"

namespace kiv::project_manager::vpm {

namespace fs = std::filesystem;

namespace {

// The modes a package gets in the user's project, before the umask takes its
// bits away: what a plain copy or extraction gives, never the private modes
// of the provider's own files.
constexpr std::uint32_t kPackageFolderMode = 0777;
constexpr std::uint32_t kPackageFileMode = 0666;

// A new regular file that must not exist yet (no link is followed).
Result<std::unique_ptr<common::File>, std::string> create_new_file(const fs::path& path) {
  auto file = common::File::open(path, {.access = common::FileAccess::Write, .creation = common::FileCreation::CreateNew});
  if (!file) {
    return Err(fmt::format("cannot create {}: {}", common::path_to_utf8(path), common::error_text(file.error())));
  }
  return std::make_unique<common::File>(std::move(file).value());
}

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

Result<void, std::string> download_zip(platform::HttpClient& client, const PackageManifest& package,
                                       const PackageOrigin& origin, const fs::path& file) {
  const std::string label = package.name + " " + package.version;
  if (!package.url || package.url->empty()) return Err("package " + label + " has no download URL");
  HeaderMap headers = origin.repo_headers;
  for (const auto& [name, value] : package.headers) headers[name] = value;

  KIV_TRY(auto fd, create_new_file(file));
  std::error_code write_failed;
  const platform::DownloadWriter write = [&](std::string_view chunk) {
    if (auto written = fd->write_all(chunk); !written) {
      write_failed = written.error();
      return false;
    }
    return true;
  };
  platform::BoundedBody body(kMaxPackageZipBytes, true, write);
  auto head = client.get(platform::HttpRequest{*package.url, to_http_headers(headers), std::nullopt},
                         [&](std::string_view chunk) { return body.accept(chunk); });
  if (body.stop == platform::DownloadStop::TooLarge) {
    return Err("downloading " + label + ": the zip is larger than the limit");
  }
  if (write_failed) {
    return Err(fmt::format("writing {}: {}", common::path_to_utf8(file), common::error_text(write_failed)));
  }
  if (!head) return Err("downloading " + label + ": " + head.error().message);
  if (head->status < 200 || head->status > 299) {
    return Err(fmt::format("downloading {}: {} answered status {}", label, common::redact_url(*package.url),
                           head->status));
  }
  if (auto closed = fd->close(); !closed) {
    return Err(fmt::format("writing {}: {}", common::path_to_utf8(file), common::error_text(closed.error())));
  }
  if (package.zip_sha256 && !package.zip_sha256->empty()) {
    const std::string actual = body.finish_sha256();
    if (lower_ascii(*package.zip_sha256) != actual) {
      return Err(fmt::format("the zip of {} does not match its zipSHA256 (expected {}, got {})", label,
                             *package.zip_sha256, actual));
    }
  }
  return ok;
}

// Copies the local package `from` into the new folder `to` (made here, in
// the private staging folder). Folders get the mode a plain copy gives them
// in the user's project (0777 less the umask; the walk makes a folder before
// its entries); files keep their source's mode, as the copy gives it.
Result<void, std::string> copy_local_package(const fs::path& from, const fs::path& to) {
  const auto make_folder = [](const fs::path& folder) -> Result<void, std::string> {
    if (auto made = common::make_directory(folder, kPackageFolderMode); !made) {
      return Err(fmt::format("cannot create directory {}: {}", common::path_to_utf8(folder),
                             common::error_text(made.error())));
    }
    return ok;
  };
  KIV_TRY_VOID(make_folder(to));
  std::optional<std::string> failure;
  auto walked = common::walk_directory(from, [&](const common::WalkedEntry& entry) {
    const fs::path target = to / common::path_from_utf8(entry.relative);
    if (entry.kind == common::FileKind::Directory) {
      if (auto made = make_folder(target); !made) {
        failure = std::move(made).error();
        return false;
      }
    } else if (entry.kind == common::FileKind::Regular) {
      std::error_code ec;
      fs::copy_file(entry.path, target, fs::copy_options::none, ec);
      if (ec) {
        failure = fmt::format("copying the local package {}: {}", common::path_to_utf8(from), common::error_text(ec));
        return false;
      }
    }
    // Links and special files of a local package are not copied.
    return true;
  });
  if (!walked) {
    return Err(fmt::format("copying the local package {}: {}", common::path_to_utf8(from),
                           common::error_text(walked.error().error)));
  }
  if (failure) return Err(std::move(*failure));
  return ok;
}

struct StagedInstall {
  std::string id;
  fs::path staged;  // the unpacked package in the staging folder
  fs::path target;  // Packages/<id>
};

// Holds the project's apply lock for the apply's life and removes the
// staging folder before it gives the lock up, unless the folder holds the
// journal of a commit that failed part-way, which the next recovery of the
// project carries to its end (the lock is then only given up).
struct StagingGuard {
  std::unique_ptr<ApplyLock> lock;
  fs::path staging;
  bool keep = false;
  ~StagingGuard() {
    if (!keep) (void)remove_apply_entry(staging);
    // `lock` is released after this body, once the folder is gone.
  }
};

Result<fs::path, std::string> confined(const fs::path& root, std::string_view relative) {
  auto path = common::confine(root, relative);
  if (!path) return Err(std::move(path).error().message);
  return std::move(path).value();
}

std::string installer_path_text(const fs::path& p) { return common::generic_path_to_utf8(p); }

}  // namespace

bool is_valid_package_id(std::string_view id) {
  if (id.empty() || id.front() == '.') return false;
  for (char c : id) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
    if (!allowed) return false;
  }
  return true;
}

Result<void, std::string> extract_package_zip(const fs::path& zip, const fs::path& dest,
                                              std::uint64_t max_unpacked_bytes) {
  common::zip::ZipExpandLimits limits;
  limits.max_entries = kMaxPackageZipEntries;
  limits.max_total_bytes = max_unpacked_bytes;
  const common::zip::ZipExpandModes modes{kPackageFolderMode, kPackageFileMode};
  auto expanded = common::zip::expand_zip_archive(zip, dest, limits, modes);
  if (!expanded) return Err(std::move(expanded).error().message);
  return ok;
}

Result<void, std::string> apply_pending_changes(const PendingChanges& changes, const UnityProject& project,
                                                platform::HttpClient& client) {
  // Work in id order, whatever order the change map holds.
  std::map<std::string, const PackageChange*> ordered;
  for (const auto& [id, change] : changes.changes) {
    if (!is_valid_package_id(id)) return Err("refusing the package id \"" + id + "\"");
    ordered.emplace(id, &change);
  }

  ApplyInProgress in_progress(project.root);
  if (!in_progress.held()) return Err(std::string("another apply of this project is under way"));

  // Phase 1: check every path, then stage every package.
  KIV_TRY(const fs::path packages_dir, confined(project.root, "Packages"));
  std::vector<StagedInstall> installs;
  ApplyJournal journal;
  for (const auto& [id, change] : ordered) {
    KIV_TRY(fs::path target, confined(project.root, "Packages/" + id));
    if (const auto* install = std::get_if<InstallChange>(change)) {
      if (install->package) {
        if (install->package->name != id) return Err("package " + install->package->name + " is filed as " + id);
        installs.push_back({id, {}, std::move(target)});
        journal.installs.push_back(id);
      }
    } else {
      journal.removals.push_back(id);
    }
  }
  // The legacy paths pass the resolution's rule again here: only what lies
  // below "Assets", reached without a link, is ever deleted (which keeps
  // the apply's own lock file and staging folder out of reach too).
  for (const auto* list : {&changes.remove_legacy_files, &changes.remove_legacy_folders}) {
    for (const fs::path& p : *list) {
      const std::string relative = installer_path_text(p);
      auto checked = check_legacy_path(project.root, relative);
      if (!checked) {
        return Err(legacy_path_refusal(relative, checked.error()));
      }
      if (*checked) journal.legacy.push_back(std::move(**checked));
    }
  }

  std::error_code ec;
  // The lock is taken before the staging folder is made and given up after
  // it is gone, so a recovery (which acts only while it holds the lock)
  // never meets the folder of a live apply.
  if (auto made = common::create_private_directories(packages_dir); !made) return Err(made.error().message);
  auto locked = ApplyLock::try_take(packages_dir);
  if (!locked) {
    return Err(fmt::format("cannot lock {}: {}", common::path_to_utf8(packages_dir / kApplyLockName),
                           common::error_text(locked.error())));
  }
  if (!*locked) return Err(std::string("another apply of this project is under way"));
  const fs::path staging = packages_dir / kStagingFolderName;
  if (auto left = common::link_info(staging); left) {
    // A staging folder that holds a commit journal is a killed apply's. It
    // is carried to its end here, under this apply's lock, as recovery
    // would; this apply stops either way, since it was resolved against the
    // project as it was before.
    if (left->kind == common::FileKind::Directory && common::link_info(staging / kApplyJournalName)) {
      auto settled = settle_left_staging(project.root, staging);
      if (!settled) return Err(interrupted_apply_refusal(staging, settled.error()));
      return Err(std::string(
          "a package change that was cut short has just been completed, so the project is no longer the one this "
          "change was resolved against: preview the change again"));
    }
    // Anything else in its place is what a killed apply staged before its
    // journal, or nobody's (a link, a file): it goes.
    KIV_TRY_VOID(remove_apply_entry(staging));
  } else if (left.error() != std::errc::no_such_file_or_directory) {
    return Err(fmt::format("examining {}: {}", common::path_to_utf8(staging), common::error_text(left.error())));
  }
  StagingGuard guard{std::move(locked).value(), staging};
  if (auto made = common::create_private_directories(staging); !made) return Err(made.error().message);

  for (StagedInstall& install : installs) {
    const auto& change = std::get<InstallChange>(*ordered.at(install.id));
    install.staged = staging / install.id;
    if (change.origin.local_folder) {
      KIV_TRY_VOID(copy_local_package(*change.origin.local_folder, install.staged));
      continue;
    }
    const fs::path zip = staging / (install.id + ".zip");
    KIV_TRY_VOID(download_zip(client, *change.package, change.origin, zip));
    auto extracted = extract_package_zip(zip, install.staged);
    if (!extracted) return Err("installing " + change.package->name + " " + change.package->version + ": " + extracted.error());
    fs::remove(zip, ec);
  }

  // Phase 2: commit, journalled first, so that a kill from here on is
  // carried to its end by the next recovery of the project.
  VpmProjectManifest manifest = project.manifest;
  for (const auto& [id, change] : ordered) {
    if (const auto* install = std::get_if<InstallChange>(change)) {
      if (install->to_dependencies) manifest.dependencies[id] = VpmDependency{*install->to_dependencies};
      if (install->package) {
        manifest.locked[id] = VpmLockedDependency{install->package->version, install->package->vpm_dependencies};
      }
    } else {
      manifest.dependencies.erase(id);
      manifest.locked.erase(id);
    }
  }
  journal.manifest_text = json::to_pretty(manifest) + "\n";
  KIV_TRY_VOID(write_apply_journal(staging, journal));
  if (auto committed = complete_apply_commit(project.root, staging, journal); !committed) {
    // The change is held half done: the refusal says why and the way out,
    // as every later read or change of the project will.
    guard.keep = true;
    return Err(interrupted_apply_refusal(staging, committed.error()));
  }
  return ok;
}

}  // namespace kiv::project_manager::vpm
