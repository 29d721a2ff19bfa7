// The documents of the "packages." family: the operation result that wraps
// every package query's answer and every package task's result, the
// receipt of an accepted package command, and the operation records a
// package task leaves (one success form per operation, and the rejected
// form shared by all of them).
//
// Keys are written in the order of the members; "schemaVersion" always
// comes first and, in the operation records, "kind" second.
#pragma once

#include <optional>

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/codec.hpp"
#include "common/json.hpp"
#include "project-manager/records/package_records.hpp"

namespace kiv::provider_host {

// {"schemaVersion", "operation", "result"}.
struct PackageOperationResult {
  std::string schema_version;
  std::string operation;
  json::Value result;
  bool operator==(const PackageOperationResult&) const = default;
};
KIV_JSON_CODEC(PackageOperationResult);

// {"schemaVersion", "operation", "taskId", "correlationId"}.
struct PackageCommandReceipt {
  std::string schema_version;
  std::string operation;
  std::string task_id;
  std::string correlation_id;
  bool operator==(const PackageCommandReceipt&) const = default;
};
KIV_JSON_CODEC(PackageCommandReceipt);

// The schema tags of the operation records.
inline constexpr std::string_view kPackagesOpsRemove = "kiv.packages-ops/v0.1";
inline constexpr std::string_view kPackagesOpsInstall = "kiv.packages-ops/v0.2";
inline constexpr std::string_view kPackagesOpsRegister = "kiv.packages-ops/v0.3";
inline constexpr std::string_view kPackagesOpsRepoSet = "kiv.packages-ops/v0.4";
inline constexpr std::string_view kPackagesOpsCreate = "kiv.packages-ops/v0.5";
inline constexpr std::string_view kPackagesOpsRepoLifecycle = "kiv.packages-ops/v0.6";

// Enabled ("enabled", v0.6), disabled ("disabled", v0.6) or removed
// ("removed", v0.4) repository.
struct RepoOperationRecord {
  std::string schema_version;
  std::string kind;
  std::string repo_id;
  bool operator==(const RepoOperationRecord&) const = default;
};
KIV_JSON_CODEC(RepoOperationRecord);

// "refreshed" (v0.6).
struct RepoRefreshedRecord {
  std::string schema_version{kPackagesOpsRepoLifecycle};
  std::string kind = "refreshed";
  std::string repo_id;
  bool cache_updated = false;
  bool operator==(const RepoRefreshedRecord&) const = default;
};
KIV_JSON_CODEC(RepoRefreshedRecord);

// "repoReceipt" of an added local repository (v0.4, "repoType" "local").
struct LocalRepoReceiptRecord {
  std::string schema_version{kPackagesOpsRepoSet};
  std::string kind = "repoReceipt";
  std::string repo_type = "local";
  std::string path;
  std::string name;
  bool operator==(const LocalRepoReceiptRecord&) const = default;
};
KIV_JSON_CODEC(LocalRepoReceiptRecord);

// "repoReceipt" of an added remote repository (v0.4, "repoType" "remote").
struct RemoteRepoReceiptRecord {
  std::string schema_version{kPackagesOpsRepoSet};
  std::string kind = "repoReceipt";
  std::string repo_type = "remote";
  std::string url;
  std::string name;
  bool operator==(const RemoteRepoReceiptRecord&) const = default;
};
KIV_JSON_CODEC(RemoteRepoReceiptRecord);

// "created" (v0.5): the backend's project id and path.
struct ProjectCreatedRecord {
  std::string schema_version{kPackagesOpsCreate};
  std::string kind = "created";
  std::string project_id;
  std::string project_path;
  bool operator==(const ProjectCreatedRecord&) const = default;
};
KIV_JSON_CODEC(ProjectCreatedRecord);

// "registered" (v0.3).
struct PackageRegisteredRecord {
  std::string schema_version{kPackagesOpsRegister};
  std::string kind = "registered";
  std::string package_root;
  bool operator==(const PackageRegisteredRecord&) const = default;
};
KIV_JSON_CODEC(PackageRegisteredRecord);

// "receipt" of an applied removal (v0.1); the items as the backend wrote them.
struct RemoveReceiptRecord {
  std::string schema_version{kPackagesOpsRemove};
  std::string kind = "receipt";
  std::string project_path;
  std::string confirmed_digest;
  std::vector<std::string> requested_package_ids;
  std::vector<json::Value> removed_items;
  bool operator==(const RemoveReceiptRecord&) const = default;
};
KIV_JSON_CODEC(RemoveReceiptRecord);

// "receipt" of an applied installation (v0.2).
struct InstallReceiptRecord {
  std::string schema_version{kPackagesOpsInstall};
  std::string kind = "receipt";
  std::string project_path;
  std::string confirmed_digest;
  std::vector<project_manager::PackageRequestV1> requested_packages;
  std::vector<json::Value> applied_items;
  bool operator==(const InstallReceiptRecord&) const = default;
};
KIV_JSON_CODEC(InstallReceiptRecord);

// {"schemaVersion", "kind": "rejected", "guard", "code", "detail"}.
struct RejectedOperationRecord {
  std::string schema_version;
  std::string kind = "rejected";
  std::string guard;
  std::string code;
  std::string detail;
  // The backend's own reason (its error's "reason" parameter), written after
  // "detail" whenever the backend gave one: it tells what happened and what
  // to change (a folder outside the allowed ones, an apply under way, a lock
  // in the way, a settings file that does not parse, a host that cannot be
  // reached, ...).
  std::optional<std::string> reason;
  bool operator==(const RejectedOperationRecord&) const = default;
};
KIV_JSON_CODEC(RejectedOperationRecord);

RejectedOperationRecord build_rejected_operation_record(std::string_view schema_tag,
                                                        std::string_view guard,
                                                        std::string_view code, std::string detail);

// The success envelope of a project query: {"schemaVersion": "0.1",
// "operation": the method name, "result": `result`} as its value.
json::Value build_project_operation_result(std::string_view request_id, std::string_view method,
                                           json::Value result);

}  // namespace kiv::provider_host
