// The production error: the one error record through which every failure of
// the production work (the work-project adapter, the line engine, the
// production routes) reaches its callers.
//
// It is an `AppErrorV1` with the code "kiv.yox_production." followed by a
// short snake_case code, category validation, message key
// "errors.yoxProduction.failed", correlation id "yox-production",
// recoverable and not retryable, and the failure's text under params
// "detail". The builders below differ only in where the detail text comes
// from; none of them can fail.
#pragma once

#include <string>
#include <string_view>
#include <system_error>

#include "common/fs_safe.hpp"
#include "common/json.hpp"
#include "orchestrator/records/task_records.hpp"
#include "orchestrator/yox_recipe/recipe_store_error.hpp"

namespace kiv::orchestrator {

inline constexpr std::string_view kYoxProductionCodePrefix = "kiv.yox_production.";
inline constexpr std::string_view kYoxProductionMessageKey = "errors.yoxProduction.failed";
inline constexpr std::string_view kYoxProductionCorrelationId = "yox-production";

// The production error with the code "kiv.yox_production.<short_code>" and
// `detail` under params "detail". For the short code "project_open" (that
// exact code only) the detail gets " You can save and close Unity first."
// appended and params gain "suggestedAction" "yox.production.closeEditor".
AppErrorV1 new_yox_production_error(std::string_view short_code, std::string detail);

// A detail the caller composed (taken over) or borrowed (copied).
AppErrorV1 yox_production_error_from_text(std::string_view short_code, std::string text);
AppErrorV1 yox_production_error_from_str(std::string_view short_code, std::string_view text);

// The operating system's own message for the error, unchanged.
AppErrorV1 yox_production_error_from_io_error(std::string_view short_code, const std::error_code& error);
// A failure of the careful file layer: the system's message when the system
// reported one, else the layer's own text.
AppErrorV1 yox_production_error_from_io_error(std::string_view short_code, const common::FsError& error);

// A JSON reading failure: the reader's message with its line and column
// (record readers of stored text already end their messages that way).
AppErrorV1 yox_production_error_from_json_error(std::string_view short_code, std::string message);
AppErrorV1 yox_production_error_from_json_error(std::string_view short_code, const json::ParseError& error);

// An archive reader's failure: always "source_invalid" with its message.
AppErrorV1 yox_production_error_from_zip_error(std::string_view archive_message);

// A library database failure: always "library_failed" with the store
// error's display text.
AppErrorV1 yox_production_error_from_library_error(std::string_view store_error_text);

// The three ways a storage failure becomes "store_failed": the JSON
// reader's or writer's message (with its line and column for a read), the
// operating system's message, or the Recipe store's failure ("revision
// conflict: stored revision is N", "invalid recipe id", or its own text);
// a production error the Recipe store refused with is passed on unchanged.
AppErrorV1 yox_store_error_from_json_error(std::string message);
AppErrorV1 yox_store_error_from_json_error(const json::ParseError& error);
AppErrorV1 yox_store_error_from_io_error(const std::error_code& error);
AppErrorV1 yox_store_error_from_io_error(const common::FsError& error);
AppErrorV1 yox_store_error_from_recipe_store_error(const RecipeStoreError& error);

// "face_tracking_manual_replay": the line carries an opaque creator patch
// that no replay can reproduce.
AppErrorV1 face_tracking_manual_replay_error();

}  // namespace kiv::orchestrator
