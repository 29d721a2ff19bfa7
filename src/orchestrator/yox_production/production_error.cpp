/*
 * Builds production errors from the different forms a failure arrives in. The builders reduce
 * their input to a short code and a detail text and end in one constructor function, which sets
 * the shared fields and the extra advice for an open project. The store variants fix the code to
 * "store_failed" and otherwise reuse the general builders. The one exception is an error the
 * Recipe store refused with, which is returned as it is.
 */
#include "orchestrator/yox_production/production_error.hpp"

#include <fmt/format.h>

#include <utility>
#include <variant>

#include "common/file_io.hpp"

namespace kiv::orchestrator {

namespace {

constexpr std::string_view kProjectOpenCode = "project_open";
// The leading space separates the hint from the detail it is appended to.
constexpr std::string_view kProjectOpenHint = " You can save and close Unity first.";
constexpr std::string_view kCloseEditorAction = "yox.production.closeEditor";

}  // namespace

AppErrorV1 new_yox_production_error(std::string_view short_code, std::string detail) {
  std::string code(kYoxProductionCodePrefix);
  code += short_code;
  AppErrorV1 error = new_app_error(std::move(code), ErrorCategory::Validation,
                                   std::string(kYoxProductionMessageKey),
                                   std::string(kYoxProductionCorrelationId));
  error.recoverable = true;
  error.retryable = false;
  // Compared with the bare short code, before any prefix: "project_open" matches,
  // "kiv.yox_production.project_open" does not.
  const bool project_open = short_code == kProjectOpenCode;
  // Must come before the detail is moved into the params below, or the hint would be lost.
  if (project_open) detail += kProjectOpenHint;
  // Creates the params map; the arrow accesses below need it to exist.
  error.params.emplace();
  error.params->emplace("detail", ParamValue(std::move(detail)));
  if (project_open) error.params->emplace("suggestedAction", ParamValue(std::string(kCloseEditorAction)));
  return error;
}

AppErrorV1 yox_production_error_from_text(std::string_view short_code, std::string text) {
  return new_yox_production_error(short_code, std::move(text));
}

// Copies the text, so the view only has to stay valid during the call.
AppErrorV1 yox_production_error_from_str(std::string_view short_code, std::string_view text) {
  return new_yox_production_error(short_code, std::string(text));
}

AppErrorV1 yox_production_error_from_io_error(std::string_view short_code, const std::error_code& error) {
  return new_yox_production_error(short_code, common::error_text(error));
}

AppErrorV1 yox_production_error_from_io_error(std::string_view short_code, const common::FsError& error) {
  // An `os_error` of 0 means there is no system error to describe, so the layer's message is used.
  // With a nonzero value the system's text replaces that message, which is then dropped.
  if (error.os_error != 0) {
    return yox_production_error_from_io_error(short_code, error.system_error());
  }
  return new_yox_production_error(short_code, error.message);
}

AppErrorV1 yox_production_error_from_json_error(std::string_view short_code, std::string message) {
  return new_yox_production_error(short_code, std::move(message));
}

AppErrorV1 yox_production_error_from_json_error(std::string_view short_code, const json::ParseError& error) {
  return new_yox_production_error(short_code, error.to_string());
}

AppErrorV1 yox_production_error_from_zip_error(std::string_view archive_message) {
  return new_yox_production_error("source_invalid", std::string(archive_message));
}

AppErrorV1 yox_production_error_from_library_error(std::string_view store_error_text) {
  return new_yox_production_error("library_failed", std::string(store_error_text));
}

AppErrorV1 yox_store_error_from_json_error(std::string message) {
  return yox_production_error_from_json_error("store_failed", std::move(message));
}

AppErrorV1 yox_store_error_from_json_error(const json::ParseError& error) {
  return yox_production_error_from_json_error("store_failed", error);
}

AppErrorV1 yox_store_error_from_io_error(const std::error_code& error) {
  return yox_production_error_from_io_error("store_failed", error);
}

// The choice between system text and layer text applies here too, as it is made in the general
// builder.
AppErrorV1 yox_store_error_from_io_error(const common::FsError& error) {
  return yox_production_error_from_io_error("store_failed", error);
}

AppErrorV1 yox_store_error_from_recipe_store_error(const RecipeStoreError& error) {
  // Has to come before the wrapping below, which would replace the refusal's own code and params
  // with "store_failed" and a plain text.
  if (const auto* refused = std::get_if<RecipeStoreError::Refused>(&error.kind)) return refused->error;
  // Turns each kind of failure into its detail text; a conflict with stored revision 7 gives
  // "revision conflict: stored revision is 7".
  struct Detail {
    std::string operator()(const RecipeStoreError::RevisionConflict& conflict) const {
      return fmt::format("revision conflict: stored revision is {}", conflict.stored_revision);
    }
    std::string operator()(const RecipeStoreError::InvalidRecipeId&) const { return "invalid recipe id"; }
    std::string operator()(const RecipeStoreError::Other& other) const { return other.message; }
    // `std::visit` needs an overload for each alternative, so this one must exist although a
    // refusal has already returned above.
    std::string operator()(const RecipeStoreError::Refused& refused) const { return refused.error.code; }
  };
  return new_yox_production_error("store_failed", std::visit(Detail{}, error.kind));
}

// Takes no line, so the caller has to establish first that the line carries such a patch, as
// `review_assembly_plan` does.
AppErrorV1 face_tracking_manual_replay_error() {
  return yox_production_error_from_str(
      "face_tracking_manual_replay",
      "This line contains an opaque creator patch. Recipe saving, assembly, material replacement and version "
      "replay cannot reproduce it. Use the retained full restore point or prepare a separate line from original "
      "materials and reapply the patch.");
}

}  // namespace kiv::orchestrator
