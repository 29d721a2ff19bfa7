/*
 * Walks a source folder, reads each package twice, once for its digest and once as an archive for
 * its asset paths, and condenses the result into two fingerprints. Packages are handled in order
 * of their relative path, and risks are sorted before hashing, so the order in which the file
 * system lists names has no influence. The helpers report an IoError, which
 * inspect_material_source turns into an application error whose code names the stage that failed.
 * The first failure ends the inspection, so a caller never receives a partial result.
 */
#include "unity-bridge/material_intake/source_inspection.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <nlohmann/json.hpp>

#include "common/codec_io.hpp"
#include "common/file_io.hpp"
#include "common/fs_safe.hpp"
#include "common/hash.hpp"
#include "common/path_text.hpp"
#include "common/unicode.hpp"
#include "platform/final_path.hpp"
#include "unity-bridge/material_exec/file_digest.hpp"
#include "unity-bridge/material_exec/unity_package.hpp"
#include "unity-bridge/material_intake/executable_risk.hpp"

namespace kiv::unity_bridge {

namespace fs = std::filesystem;
using orchestrator::AppErrorV1;
using orchestrator::ErrorCategory;
using orchestrator::SourceFolderInspectionV01;
using orchestrator::SourcePackageEvidenceV01;
using project_manager::IoError;
using project_manager::IoErrorKind;

namespace detail_source_inspection {

// The digest pass reads packages in pieces of this size.
constexpr std::size_t kDigestChunk = 64 * 1024;

// Shared by all failures that go through new_material_io_error; the error code and the "reason"
// parameter tell them apart.
constexpr std::string_view kUnreadableKey = "errors.material.sourceUnreadable";

IoError invalid_input(std::string message) {
  return project_manager::io_error(IoErrorKind::InvalidInput, std::move(message));
}
IoError invalid_data(std::string message) {
  return project_manager::io_error(IoErrorKind::InvalidData, std::move(message));
}

// "a.UnityPackage" passes. "a.unitypackage.bak" fails because only the text after the last dot
// counts, and ".unitypackage" fails because a leading dot starts a hidden name, not an extension.
bool has_unitypackage_extension(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  return common::equals_ignore_ascii_case(name.substr(dot + 1), "unitypackage");
}

// The names in `dir`, in byte order, without "." and "..".
Result<std::vector<std::string>, IoError> list_names(const fs::path& dir) {
  auto entries = common::list_directory(dir);
  if (!entries) return Err(project_manager::os_io_error(entries.error()));
  std::vector<std::string> names;
  names.reserve(entries->size());
  for (common::DirectoryEntry& entry : *entries) names.push_back(std::move(entry.name));
  // Sorting makes the walk repeatable, including which of several bad entries is reported first.
  std::sort(names.begin(), names.end());
  return names;
}

// Whether `file` lies below `root` by whole components.
bool lies_below(const fs::path& root, const fs::path& file) {
  // Comparing components instead of text keeps "/a/bc" from counting as below "/a/b". The test is
  // purely lexical, and a path equal to the root passes too.
  auto r = root.begin();
  auto f = file.begin();
  for (; r != root.end(); ++r, ++f) {
    if (r->empty()) continue;  // a trailing separator of the root
    if (f == file.end() || *r != *f) return false;
  }
  return true;
}

// The asset path of a pathname record, refused when unsafe.
Result<std::string, IoError> inspected_asset_path(UnityPackageReader& reader,
                                                  const UnityPackageEntry& entry) {
  KIV_TRY(std::string asset, read_pathname_record_asset(reader, entry));
  // An absolute path, an empty one and one with a colon, such as "C:/x", are refused before the
  // components are looked at.
  bool unsafe = asset.empty() || asset.front() == '/' || asset.find(':') != std::string::npos;
  // Splits at each "/". For "Assets/a.cs" the first part ends at 6, start becomes 7, and the last
  // part "a.cs" ends the loop. "Assets//a.cs" and "Assets/" fail on an empty part,
  // "Assets/../a.cs" on "..".
  for (std::size_t start = 0; !unsafe;) {
    const std::size_t end = asset.find('/', start);
    const std::string_view part = std::string_view(asset).substr(
        start, end == std::string::npos ? std::string::npos : end - start);
    if (part.empty() || part == "..") unsafe = true;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  if (unsafe) return Err(invalid_data("unsafe asset pathname"));
  KIV_TRY_VOID(refuse_packages_target(asset));
  return asset;
}

// The archive pass over one package: its asset paths (sorted, unique) and
// the risks they carry.
Result<void, IoError> read_package_assets(const fs::path& file, SourcePackageEvidenceV01& package,
                                          std::vector<orchestrator::ExecutableRiskEvidence>& risks) {
  KIV_TRY(auto reader, UnityPackageReader::open(file));
  while (true) {
    KIV_TRY(auto entry, reader.next());
    if (!entry) break;
    // The lossy, slash-normalised text serves only to recognise pathname records; the entry itself
    // is passed on unchanged.
    std::string text = common::to_utf8_lossy(entry->raw_path);
    std::replace(text.begin(), text.end(), '\\', '/');
    if (!is_pathname_record(text)) continue;
    KIV_TRY(std::string asset, inspected_asset_path(reader, *entry));
    // Classification has to come before the push below, which moves the asset text away. It also
    // needs package.relative_path, which the caller sets beforehand.
    classify_asset_path(package.relative_path, asset, risks);
    package.asset_paths.push_back(std::move(asset));
  }
  auto& paths = package.asset_paths;
  // std::unique removes only neighbouring repeats, hence the sort. Two records naming the same
  // asset leave one path here; their repeated risks stay until order_executable_risks drops them.
  std::sort(paths.begin(), paths.end());
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
  return ok;
}

std::string digest_of_text(const std::string& text) { return common::sha256_digest_text(text); }

// Starts from an array value, so an empty list is still hashed as an empty array.
template <class T>
json::Value list_value(const std::vector<T>& items) {
  json::Value out = json::Value::array();
  for (const auto& item : items) out.push_back(json::to_value(item));
  return out;
}

}  // namespace detail_source_inspection

AppErrorV1 new_material_io_error(std::string_view code, std::string_view correlation_id,
                                 const IoError& failure) {
  AppErrorV1 error = orchestrator::new_app_error(
      std::string(code), ErrorCategory::Validation,
      std::string(detail_source_inspection::kUnreadableKey), std::string(correlation_id));
  return orchestrator::app_error_with_param(std::move(error), "reason",
                                            std::string(project_manager::io_error_reason_text(failure)));
}

// Source fingerprint, risk fingerprint and plan hash all go through this one function. A change to
// the text it writes changes all of them, and sources inspected earlier would then appear to have
// drifted.
std::string intake_hash_text(const json::Value& value) { return json::write_compact(value); }

// A folder is finished before its next sibling: with "a/z.unitypackage" and "b.unitypackage" the
// walk enters "a", collects "z", drops that level and resumes at "b". Finding no package is not an
// error here; the caller decides on that.
Result<std::vector<fs::path>, IoError> collect_source_package_files(const fs::path& root) {
  namespace d = detail_source_inspection;
  std::vector<fs::path> files;
  // Depth first without recursion: each level keeps its sorted names and
  // the position of the next one to visit.
  struct Level {
    fs::path dir;
    std::vector<std::string> names;
    // Index of the first name not yet visited; the level is dropped once it equals names.size().
    std::size_t next = 0;
  };
  std::vector<Level> stack;
  KIV_TRY(auto top, d::list_names(root));
  stack.push_back(Level{root, std::move(top), 0});
  while (!stack.empty()) {
    Level& level = stack.back();
    if (level.next == level.names.size()) {
      stack.pop_back();
      continue;
    }
    // The position advances before any descent, so the walk continues with the next sibling when
    // it returns. Both `name` and `level` refer into the stack and must not be used after the
    // push_back below, which may move its elements.
    const std::string& name = level.names[level.next++];
    fs::path path = level.dir / common::path_from_utf8(name);
    auto st = common::link_info(path);
    if (!st) return Err(project_manager::os_io_error(st.error()));
    // Tested before the other kinds, so a link fails the walk whatever its name is and is neither
    // entered nor collected.
    if (st->kind == common::FileKind::SymbolicLink) return Err(d::invalid_input("symlink in source folder"));
    // The kind is tested before the name, so a folder called "x.unitypackage" is entered and not
    // taken for a package.
    if (st->kind == common::FileKind::Directory) {
      KIV_TRY(auto names, d::list_names(path));
      stack.push_back(Level{std::move(path), std::move(names), 0});
      continue;
    }
    // Files with another extension, or with a name that is not valid UTF-8, are passed over
    // without an error.
    if (!common::is_valid_utf8(name) || !d::has_unitypackage_extension(name)) continue;
    if (!d::lies_below(root, path)) return Err(d::invalid_input("file outside source"));
    files.push_back(std::move(path));
  }
  return files;
}

// The file must lie below the root. Callers have to ensure this, because a violation ends the
// process instead of returning an error.
std::string source_relative_path_text(const fs::path& root, const fs::path& file) {
  if (!detail_source_inspection::lies_below(root, file)) {
    std::fprintf(stderr, "fatal: %s does not lie below %s\n", common::path_to_utf8(file).c_str(),
                 common::path_to_utf8(root).c_str());
    std::abort();
  }
  const fs::path relative = file.lexically_relative(root);
  std::string out;
  for (const auto& part : relative) {
    const std::string text = common::path_to_utf8_lossy(part);
    // Empty and "." components are dropped, so "/src" and "/src/sub/a.unitypackage" give
    // "sub/a.unitypackage" with no stray separator.
    if (text.empty() || text == ".") continue;
    if (!out.empty()) out += '/';
    out += text;
  }
  return out;
}

Result<SourceFolderInspectionV01, AppErrorV1> inspect_material_source(std::string_view source_path,
                                                                      std::string_view correlation_id) {
  namespace d = detail_source_inspection;
  const std::string corr(correlation_id);
  auto io_failure = [&](std::string_view code, const IoError& e) {
    return new_material_io_error(code, corr, e);
  };

  // 1-2. The canonical folder and its own name.
  const std::string path_text(source_path);
  // An empty path is reported like a missing one and never reaches the resolver.
  if (path_text.empty()) return Err(io_failure("kiv.material.source_invalid", project_manager::os_io_error(ENOENT)));
  auto resolved = platform::resolve_final_path(common::path_from_utf8(path_text));
  if (!resolved) return Err(io_failure("kiv.material.source_invalid", project_manager::os_io_error(resolved.error())));
  const fs::path root = std::move(resolved).value();
  auto st = common::file_info(root);
  // Taken from the resolved path, not from the caller's text. A file system root such as "/" has
  // no last component, so its empty name is refused below.
  const std::string display_name = common::path_to_utf8(root.filename());
  if (!st || st->kind != common::FileKind::Directory || display_name.empty() ||
      !common::is_valid_utf8(display_name) || common::is_blank(display_name)) {
    return Err(orchestrator::new_app_error("kiv.material.source_invalid", ErrorCategory::Validation,
                                           "errors.material.sourceInvalid", corr));
  }

  // 3-5. The package files.
  auto files = collect_source_package_files(root);
  if (!files) return Err(io_failure("kiv.material.source_unreadable", files.error()));
  if (files->empty()) {
    return Err(orchestrator::new_app_error("kiv.material.source_empty", ErrorCategory::Validation,
                                           "errors.material.sourceEmpty", corr));
  }
  std::vector<std::pair<std::string, fs::path>> ordered;
  ordered.reserve(files->size());
  // std::move is only a cast here: the relative text is computed from the intact path before the
  // new pair takes that path over.
  for (auto& file : *files) ordered.emplace_back(source_relative_path_text(root, file), std::move(file));
  // The walk's order differs from the order of the joined text. With folder "a" and file
  // "a.unitypackage" the walk yields "a/z.unitypackage" first, but "." sorts before "/", so
  // "a.unitypackage" leads here.
  std::sort(ordered.begin(), ordered.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });

  // 6. Each package: its digest, then its pathname records.
  SourceFolderInspectionV01 inspection;
  inspection.schema_version = "0.1";
  inspection.display_name = display_name;
  for (auto& [relative, file] : ordered) {
    SourcePackageEvidenceV01 package;
    package.relative_path = relative;
    common::Sha256Hasher hasher;
    // Size and digest come from the same pass and so describe the same bytes, and the package is
    // never held in memory as a whole.
    auto size = common::read_file_chunks(file, common::kNoSizeLimit, d::kDigestChunk,
                                         [&](std::string_view chunk) { hasher.update(chunk); });
    if (!size) {
      return Err(io_failure("kiv.material.source_unreadable", io_error_of_file_read(file, size.error())));
    }
    package.size_bytes = *size;
    package.sha256 = common::digest_text(hasher.finish());
    // Asset paths go into this package, while risks from all packages gather in the inspection's
    // single list.
    if (auto read = d::read_package_assets(file, package, inspection.executable_risks); !read) {
      return Err(io_failure("kiv.material.archive_invalid", read.error()));
    }
    inspection.packages.push_back(std::move(package));
  }

  // 7-8. Risks in order; the declared dependencies.
  order_executable_risks(inspection.executable_risks);
  auto deps = read_declared_dependencies(root);
  if (!deps) return Err(io_failure("kiv.material.deps_invalid", deps.error()));
  inspection.declared_dependencies = std::move(deps).value();

  // 9-10. The fingerprints.
  json::Value source = json::Value::object();
  // The display name is not part of the hashed value, so renaming the source folder alone does not
  // change the fingerprint. Package paths, sizes, digests and declared dependencies belong to what
  // is hashed.
  source["packages"] = d::list_value(inspection.packages);
  source["declared_dependencies"] = d::list_value(inspection.declared_dependencies);
  inspection.source_fingerprint = d::digest_of_text(intake_hash_text(source));
  // Relies on the sorting above, since the hash depends on the order of the list. Sources without
  // risks all share the fingerprint of an empty array.
  inspection.risk_fingerprint =
      d::digest_of_text(intake_hash_text(d::list_value(inspection.executable_risks)));
  return inspection;
}

}  // namespace kiv::unity_bridge
