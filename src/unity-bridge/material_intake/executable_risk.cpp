/*
 * Derives executable-content findings from asset paths and reads the dependencies that a source
 * folder declares. `classify_asset_path` looks at path text alone, never at file content, and
 * appends to a list that the caller may fill over many paths. `order_executable_risks` then sorts
 * that list and removes repeats, and `risk_finding_text` gives the wording for a kind.
 * `read_declared_dependencies` is independent of these and either returns the whole declaration or
 * refuses it.
 */
#include "unity-bridge/material_intake/executable_risk.hpp"

#include <algorithm>
#include <tuple>

#include <nlohmann/json.hpp>

#include "common/fs_safe.hpp"
#include "common/json.hpp"
#include "common/unicode.hpp"
#include "unity-bridge/material_exec/file_digest.hpp"

namespace kiv::unity_bridge {

using orchestrator::DeclaredDependencyV01;
using orchestrator::ExecutableRiskEvidence;
using orchestrator::ExecutableRiskKind;
using project_manager::IoError;
using project_manager::IoErrorKind;

namespace detail_executable_risk {

// The extension of the last "/"-part: the text after its last "." unless
// that "." is the part's first character.
std::string_view extension_of(std::string_view path) {
  // The folder part is cut off first, so the dot in "a.b/readme" does not count. "x/tool.tar.gz"
  // gives "gz", while "x/.cs" and "x/tool." give an empty extension.
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

// Compares whole parts: "assets/editor/a.png" has the part "editor", "assets/editortools/a.png"
// does not. The last part is compared too, so a file named exactly "editor" matches.
bool has_part(std::string_view path, std::string_view wanted) {
  std::size_t start = 0;
  while (true) {
    const std::size_t end = path.find('/', start);
    if (path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start) ==
        wanted) {
      return true;
    }
    if (end == std::string_view::npos) return false;
    start = end + 1;
  }
}

IoError declaration_refused(std::string message) {
  return project_manager::io_error(IoErrorKind::InvalidData, std::move(message));
}

}  // namespace detail_executable_risk

void classify_asset_path(std::string_view package_path, std::string_view asset_path,
                         std::vector<ExecutableRiskEvidence>& out) {
  namespace d = detail_executable_risk;
  // Used for the tests alone; the evidence records the path with its original case.
  const std::string lower = common::to_ascii_lower(asset_path);
  const std::string_view ext = d::extension_of(lower);
  auto add = [&](ExecutableRiskKind kind) {
    // One path can add several findings: "Assets/Editor/BuildHook.cs" adds C# source, editor
    // content and build entry point, in that order.
    out.push_back(ExecutableRiskEvidence{std::string(package_path), std::string(asset_path), kind});
  };
  const bool csharp = ext == "cs";
  if (csharp) add(ExecutableRiskKind::CSharpSource);
  if (ext == "dll") add(ExecutableRiskKind::ManagedAssembly);
  // A "dll" is reported under both kinds, since the extension does not tell a managed assembly
  // from a native library.
  if (ext == "dll" || ext == "so" || ext == "dylib" || ext == "bundle") add(ExecutableRiskKind::NativePlugin);
  if (d::has_part(lower, "editor")) add(ExecutableRiskKind::EditorContent);
  // The words are searched in the whole path, folders included, so "Assets/Builder/Hat.cs" counts.
  // Files other than C# sources never get this kind.
  if (csharp && (lower.find("build") != std::string::npos || lower.find("postprocess") != std::string::npos ||
                 lower.find("preprocess") != std::string::npos)) {
    add(ExecutableRiskKind::BuildEntryPoint);
  }
}

void order_executable_risks(std::vector<ExecutableRiskEvidence>& risks) {
  auto key = [](const ExecutableRiskEvidence& r) {
    return std::tie(r.package_path, r.asset_path, r.kind);
  };
  std::sort(risks.begin(), risks.end(), [&](const auto& a, const auto& b) { return key(a) < key(b); });
  // `std::unique` drops only neighbours that are equal, so the sort has to come first.
  risks.erase(std::unique(risks.begin(), risks.end()), risks.end());
}

std::string_view risk_finding_text(ExecutableRiskKind kind) {
  switch (kind) {
    case ExecutableRiskKind::CSharpSource: return "csharp source";
    case ExecutableRiskKind::ManagedAssembly: return "managed assembly";
    case ExecutableRiskKind::NativePlugin: return "native plugin";
    case ExecutableRiskKind::EditorContent: return "editor content";
    case ExecutableRiskKind::BuildEntryPoint: return "build entry point";
  }
  // Reached only by a value outside the named kinds. With no default case, compilers can warn when
  // a new kind lacks its text.
  return "executable content";
}

Result<std::vector<DeclaredDependencyV01>, IoError> read_declared_dependencies(
    const std::filesystem::path& source_folder) {
  namespace d = detail_executable_risk;
  const auto path = source_folder / "kiv-dependencies.json";
  auto text = common::read_file_bounded(path, kMaxDependencyDeclarationBytes);
  if (!text) {
    // The declaration is optional: a missing file means no dependencies. Other read failures are
    // errors, so an unreadable declaration is not mistaken for an absent one.
    if (text.error().kind == common::FsErrorKind::NotFound) return std::vector<DeclaredDependencyV01>{};
    if (text.error().kind == common::FsErrorKind::TooLarge) {
      return Err(d::declaration_refused("dependency declaration too large"));
    }
    return Err(io_error_of_file_read(path, text.error()));
  }
  auto parsed = json::parse(*text);
  if (!parsed) return Err(d::declaration_refused("not valid JSON: " + parsed.error().to_string()));
  if (!parsed->is_object()) return Err(d::declaration_refused("expected a JSON object of id → range"));
  std::vector<DeclaredDependencyV01> out;
  // The first bad entry refuses the whole declaration; the entries gathered before it are not
  // returned.
  for (auto it = parsed->begin(); it != parsed->end(); ++it) {
    if (!it.value().is_string()) {
      return Err(d::declaration_refused("dependency '" + it.key() + "' must map to a version-range string"));
    }
    const auto& range = it.value().get_ref<const std::string&>();
    // White space alone counts as empty, for the id as for the range.
    if (common::is_blank(it.key()) || common::is_blank(range)) {
      return Err(d::declaration_refused("dependency id and range must be non-empty"));
    }
    out.push_back(DeclaredDependencyV01{it.key(), range});
  }
  // Makes the result independent of member order: {"b": "1.x", "a": "2.x"} gives "a" and then "b".
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    return std::tie(a.package_id, a.version_range) < std::tie(b.package_id, b.version_range);
  });
  return out;
}

}  // namespace kiv::unity_bridge
