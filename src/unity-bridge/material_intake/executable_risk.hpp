// What makes a package's asset executable content (C# sources, assemblies,
// native plug-ins, editor content, build hooks), and the dependencies a
// material source declares in its "kiv-dependencies.json".
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "orchestrator/records/source_inspection.hpp"
#include "project-manager/projects/io_error.hpp"

namespace kiv::unity_bridge {

// The largest dependency declaration read.
inline constexpr std::uint64_t kMaxDependencyDeclarationBytes = 1 << 20;

// Appends one record per kind that applies to `asset_path` (compared in
// ASCII lower case; the record keeps the path as given), in kind order.
void classify_asset_path(std::string_view package_path, std::string_view asset_path,
                         std::vector<orchestrator::ExecutableRiskEvidence>& out);

// Sorts by package path, asset path (bytes) and kind, and drops repeats.
void order_executable_risks(std::vector<orchestrator::ExecutableRiskEvidence>& risks);

// The text of a kind inside inspection findings ("csharp source", ...).
std::string_view risk_finding_text(orchestrator::ExecutableRiskKind kind);

// Reads `<source>/kiv-dependencies.json`: none there gives an empty list;
// a declaration that is not one JSON object of non-blank id -> non-blank
// range texts is refused with kind invalid data. Sorted by id, then range.
Result<std::vector<orchestrator::DeclaredDependencyV01>, project_manager::IoError>
read_declared_dependencies(const std::filesystem::path& source_folder);

}  // namespace kiv::unity_bridge
