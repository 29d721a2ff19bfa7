/*
 * Builds the two preview errors and checks the shape of one metrics object from an optimizer
 * report. The check walks the object in a fixed order (platform, overall rating, stats, counts,
 * flags) and stops at the first failure, so one message is returned however many members are
 * wrong. It reads the object without changing or copying it, and members it does not look up are
 * ignored.
 */
#include "orchestrator/yox_production/steps/receipt_checks.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <string>

#include "common/file_io.hpp"
#include "orchestrator/yox_production/production_error.hpp"

namespace kiv::orchestrator {

namespace detail_receipt_checks {

constexpr std::string_view kReceiptInvalid = "receipt_invalid";
constexpr std::size_t kMaxStats = 64;

Result<void, AppErrorV1> receipt_invalid(std::string_view message) {
  return Err(new_yox_production_error(kReceiptInvalid, std::string(message)));
}

// A JSON number written without fraction or exponent and not negative.
bool is_non_negative_integer(const json::Value& value) {
  // The JSON library keeps signed and unsigned integers as separate kinds. A 5 held as signed
  // passes through the second test, -1 is refused there, and 5.0 is a floating-point value that
  // fails both.
  if (value.is_number_unsigned()) return true;
  return value.is_number_integer() && value.get<std::int64_t>() >= 0;
}

// The result points into `object`, so it holds only while that object lives and is not modified.
// Null means the key is absent; a key present with JSON null gives a non-null pointer, and the
// type tests of the callers refuse it.
const json::Value* member(const json::Value& object, std::string_view key) {
  auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

}  // namespace detail_receipt_checks

AppErrorV1 new_preview_outside_folder_error(std::string_view path) {
  std::string message = "A preview path is outside the work project's preview folder: ";
  message += path;
  return new_yox_production_error("preview_invalid", std::move(message));
}

AppErrorV1 new_preview_missing_error(std::string_view path, const std::error_code& error) {
  std::string message(path);
  message += ": ";
  message += common::error_text(error);
  return new_yox_production_error("preview_missing", std::move(message));
}

Result<void, AppErrorV1> parse_optimizer_report(const json::Value* metrics, bool measured) {
  using namespace detail_receipt_checks;
  if (metrics == nullptr || !metrics->is_object()) return receipt_invalid("optimizerReport metrics must be an object.");

  const json::Value* platform = member(*metrics, "platform");
  if (platform == nullptr || !platform->is_string()) return receipt_invalid("optimizerReport platform must be a string.");
  // Taking a string reference from a value of another type throws, so the is_string test above has
  // to come first.
  const std::string& platform_text = platform->get_ref<const std::string&>();
  const bool known_platform = platform_text == "pc" || platform_text == "android";
  // An empty platform passes only when nothing was measured. For example, "" with `measured` true
  // fails here, "" with `measured` false passes both lines, and "ios" fails in either case.
  if (measured && !known_platform) return receipt_invalid("Measured optimizerReport requires pc or android platform.");
  if (!measured && !known_platform && !platform_text.empty()) return receipt_invalid("Unsupported optimizerReport platform.");

  const json::Value* overall = member(*metrics, "overall");
  if (overall == nullptr || !overall->is_string()) return receipt_invalid("optimizerReport overall must be a string.");
  // The match is exact and case-sensitive: "good" is refused. The empty rating is accepted whether
  // or not the report was measured.
  constexpr std::array<std::string_view, 7> kRatings = {"", "None", "Good", "Poor", "Medium", "VeryPoor", "Excellent"};
  const std::string& rating = overall->get_ref<const std::string&>();
  if (std::find(kRatings.begin(), kRatings.end(), rating) == kRatings.end()) {
    return receipt_invalid("Unsupported optimizerReport overall rating.");
  }

  const json::Value* stats = member(*metrics, "stats");
  if (stats == nullptr || !stats->is_array()) return receipt_invalid("optimizerReport stats must be an array.");
  // Only the number of entries is bounded, 64 passing and 65 failing; what each entry holds is not
  // examined here.
  if (stats->size() > kMaxStats) return receipt_invalid("optimizerReport stats exceed bound.");

  // Every one of these counts is required, and a missing one fails with the same message as one of
  // the wrong type. Zero is a valid count.
  for (const std::string_view key :
       {"triangles", "materialSlots", "meshes", "skinnedMeshes", "textureBytes", "meshBytes", "physBones"}) {
    const json::Value* count = member(*metrics, key);
    if (count == nullptr || !is_non_negative_integer(*count)) {
      return receipt_invalid("optimizerReport numeric metric must be a non-negative integer.");
    }
  }
  for (const std::string_view key : {"textureComplete", "meshComplete", "physBonesKnown"}) {
    const json::Value* flag = member(*metrics, key);
    if (flag == nullptr || !flag->is_boolean()) return receipt_invalid("optimizerReport completeness flag must be a boolean.");
  }
  return {};
}

}  // namespace kiv::orchestrator
