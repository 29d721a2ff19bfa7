// Preview errors, the optimizer metrics check, the texture halving proposal and
// the avatar blueprint id form.
#include "orchestrator/yox_production/steps/receipt_checks.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "orchestrator/yox_production/release/blueprint_id.hpp"
#include "orchestrator/yox_production/texture_memory/texture_halving.hpp"

namespace receipt_checks_test {

using namespace kiv::orchestrator;
using kiv::json::Value;

// Checks functions that work on plain values, so no service, host or project folder is needed.
// Most tests walk through a table of inputs, and the metrics cases each alter a fresh copy of one
// valid report. Error texts are compared in full through detail_of, which expects the detail to be
// there and throws if the key is missing. The halving test brings its own texture type and size
// estimate, so its expected numbers can be worked out by hand.
std::string detail_of(const AppErrorV1& error) { return std::get<std::string>(error.params->at("detail")); }

// Passes the check as it stands, and so also shows that a zero count, a false flag and an unknown
// extra key are accepted.
Value valid_metrics() {
  return Value::parse(R"({"platform": "pc", "overall": "Good", "stats": [], "triangles": 1000,
      "materialSlots": 3, "meshes": 2, "skinnedMeshes": 1, "textureBytes": 0, "meshBytes": 10, "physBones": 4,
      "textureComplete": true, "meshComplete": false, "physBonesKnown": true, "extra": "ignored"})");
}

// The checks stop at the first fault, so a report with two faults shows their order: stats come
// before the counts, and the counts before the flags.
TEST(ReceiptChecks, OptimizerMetricsInCheckOrder) {
  struct Case {
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture anything.
    void (*change)(Value&);
    bool measured;
    const char* message;  // empty: passes
  };
  // The two empty-platform cases differ only in the measured flag: an unmeasured report may leave
  // the platform blank, a measured one may not. An empty overall rating passes where a missing one
  // fails, and 64 stats are accepted where 65 are not.
  const std::vector<Case> cases = {
      {"valid", [](Value&) {}, true, ""},
      {"not an object", [](Value& v) { v = Value::array(); }, false, "optimizerReport metrics must be an object."},
      {"platform number", [](Value& v) { v["platform"] = 1; }, false, "optimizerReport platform must be a string."},
      {"empty platform unmeasured", [](Value& v) { v["platform"] = ""; }, false, ""},
      {"empty platform measured", [](Value& v) { v["platform"] = ""; }, true,
       "Measured optimizerReport requires pc or android platform."},
      {"other platform", [](Value& v) { v["platform"] = "ios"; }, false, "Unsupported optimizerReport platform."},
      {"overall missing", [](Value& v) { v.erase("overall"); }, false, "optimizerReport overall must be a string."},
      {"overall empty", [](Value& v) { v["overall"] = ""; }, true, ""},
      {"overall lower case", [](Value& v) { v["overall"] = "good"; }, true, "Unsupported optimizerReport overall rating."},
      {"stats object before counts", [](Value& v) { v["stats"] = Value::object(); v["triangles"] = -1; }, true,
       "optimizerReport stats must be an array."},
      {"64 stats", [](Value& v) { v["stats"] = Value(std::vector<int>(64, 0)); }, true, ""},
      {"65 stats", [](Value& v) { v["stats"] = Value(std::vector<int>(65, 0)); }, true, "optimizerReport stats exceed bound."},
      {"fraction", [](Value& v) { v["triangles"] = 1.5; }, true, "optimizerReport numeric metric must be a non-negative integer."},
      {"negative", [](Value& v) { v["physBones"] = -1; }, true, "optimizerReport numeric metric must be a non-negative integer."},
      {"missing count", [](Value& v) { v.erase("meshBytes"); }, true, "optimizerReport numeric metric must be a non-negative integer."},
      {"number flag", [](Value& v) { v["textureComplete"] = 1; }, true, "optimizerReport completeness flag must be a boolean."},
      {"counts before flags", [](Value& v) { v["textureComplete"] = 1; v["meshes"] = "2"; }, true,
       "optimizerReport numeric metric must be a non-negative integer."},
  };
  for (const auto& c : cases) {
    Value metrics = valid_metrics();
    c.change(metrics);
    auto checked = parse_optimizer_report(&metrics, c.measured);
    if (std::string(c.message).empty()) {
      EXPECT_TRUE(checked.has_value()) << c.name;
      continue;
    }
    ASSERT_FALSE(checked.has_value()) << c.name;
    EXPECT_EQ(checked.error().code, "kiv.yox_production.receipt_invalid") << c.name;
    EXPECT_EQ(detail_of(checked.error()), c.message) << c.name;
  }
  // A missing report is refused even when nothing was measured.
  EXPECT_FALSE(parse_optimizer_report(nullptr, false).has_value());
  // Exponent notation is a fraction to the JSON reader: not an integer.
  Value exponent = valid_metrics();
  // Equal in value to the 1000 that passes in the valid report; only the notation differs.
  exponent["triangles"] = Value::parse("1e3");
  EXPECT_FALSE(parse_optimizer_report(&exponent, true).has_value());
}

TEST(ReceiptChecks, PreviewErrors) {
  const AppErrorV1 outside = new_preview_outside_folder_error("../x.png");
  EXPECT_EQ(outside.code, "kiv.yox_production.preview_invalid");
  EXPECT_EQ(detail_of(outside), "A preview path is outside the work project's preview folder: ../x.png");
  const AppErrorV1 missing =
      new_preview_missing_error(".kiv/previews/a/f.png", std::make_error_code(std::errc::no_such_file_or_directory));
  EXPECT_EQ(missing.code, "kiv.yox_production.preview_missing");
  // The system's wording varies between platforms, so the expected text is taken from the same
  // error code instead of being written out.
  EXPECT_EQ(detail_of(missing), ".kiv/previews/a/f.png: " +
                                    std::make_error_code(std::errc::no_such_file_or_directory).message());
}

// Holds the fields the halving works with. The cases fill it by position, so reordering the
// members would change their meaning.
struct Texture {
  std::string path;
  std::string format;
  std::uint64_t estimated_bytes = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t max_size = 0;
  bool mipmap = false;
};

TEST(ReceiptChecks, TextureHalving) {
  // Records the last size and format that the estimate was asked for. It is reset for each case,
  // so zeros mean that the estimate was not called.
  struct Seen {
    std::uint32_t width = 0, height = 0;
    std::string format;
  } seen;
  // One byte per pixel keeps the sums simple. Refusing any face count but 1 also checks that the
  // caller passes 1.
  const TextureBytesEstimate estimate = [&](std::uint32_t w, std::uint32_t h, bool, std::string_view format,
                                            std::uint32_t faces) -> std::optional<std::uint64_t> {
    seen = {w, h, std::string(format)};
    if (format == "Unknown" || faces != 1) return std::nullopt;
    return std::uint64_t{w} * h;
  };
  struct Case {
    const char* name;
    Texture texture;
    // Keyed by the exact path: the last case plans "t", which must not affect the texture "T".
    PlannedTextureChanges plan;
    std::optional<std::uint32_t> new_max;
    std::uint32_t new_width, new_height;
    const char* format;
    std::uint64_t saving;
  };
  // A 4096x2048 texture capped at 2048 is in effect 2048x1024, so halving gives 1024x512, or
  // 524'288 bytes. With 1024 already planned, the planned size, format and bytes are the starting
  // point: 512x256, saving 600'000 less 131'072. A cap above the real size does not count, so 600
  // becomes 300. For 8192x16 the short side shrinks in proportion, from 16 to 8.
  const std::vector<Case> cases = {
      {"4096x2048 at 2048", {"T", "DXT5", 4'000'000, 4096, 2048, 2048}, {}, 1024, 1024, 512, "DXT5", 4'000'000 - 524'288},
      {"planned 1024", {"T", "DXT5", 4'000'000, 4096, 2048, 2048}, {{"T", {"BC7", 1024, 600'000}}}, 512, 512, 256,
       "BC7", 600'000 - 131'072},
      {"already 512", {"T", "DXT5", 1, 1024, 1024, 2048}, {{"T", {"DXT5", 512, 1}}}, std::nullopt, 0, 0, "", 0},
      {"600 square", {"T", "DXT1", 500'000, 600, 600, 4096}, {}, 300, 300, 300, "DXT1", 500'000 - 90'000},
      {"8192x16", {"T", "DXT1", 200'000, 8192, 16, 8192}, {}, 4096, 4096, 8, "DXT1", 200'000 - 32'768},
      {"unknown format", {"T", "Unknown", 1, 2048, 2048, 2048}, {}, std::nullopt, 1024, 1024, "Unknown", 0},
      {"other path planned", {"T", "DXT1", 500'000, 600, 600, 4096}, {{"t", {"BC7", 256, 1}}}, 300, 300, 300, "DXT1",
       500'000 - 90'000},
  };
  for (const auto& c : cases) {
    seen = {};
    auto proposal = propose_texture_halving(c.plan, c.texture, estimate);
    ASSERT_EQ(proposal.has_value(), c.new_max.has_value()) << c.name;
    // Compared before the skip below, because cases without a proposal differ here: at 512 the
    // estimate is not asked at all, while the unknown format is asked for at 1024x1024 and
    // refused.
    EXPECT_EQ(seen.width, c.new_width) << c.name;
    EXPECT_EQ(seen.height, c.new_height) << c.name;
    if (!proposal) continue;
    EXPECT_EQ(proposal->new_max_size, *c.new_max) << c.name;
    EXPECT_EQ(proposal->format, c.format) << c.name;
    EXPECT_EQ(proposal->saving, c.saving) << c.name;
    EXPECT_EQ(proposal->new_estimated_bytes, std::uint64_t{c.new_width} * c.new_height) << c.name;
    // The proposal points to the caller's texture and holds no copy, so the texture must outlive
    // it.
    EXPECT_EQ(proposal->texture, &c.texture) << c.name;
  }
  // An estimate above the current one saves nothing instead of wrapping around.
  const Texture small_estimate{"T", "DXT1", 10, 2048, 2048, 2048};
  // Halving gives 1024x1024, estimated at 1'048'576 bytes against 10 now. A proposal still comes
  // back, with a saving of 0.
  EXPECT_EQ(propose_texture_halving({}, small_estimate, estimate)->saving, 0U);
}

TEST(ReceiptChecks, AvatarBlueprintId) {
  struct Case {
    const char* text;
    bool accepted;
  };
  // The prefix must be in lower case, while the hex digits may be in either or both. The case with
  // a double dash has the same length as a valid id, so a length check alone would let it through;
  // the position of each dash counts.
  const std::vector<Case> cases = {
      {"avtr_0123abcd-4567-89ab-cdef-0123456789ab", true},
      {"avtr_0123ABCD-4567-89AB-CDEF-0123456789AB", true},
      {"avtr_0123AbCd-4567-89aB-cDeF-0123456789Ab", true},
      {"AVTR_0123abcd-4567-89ab-cdef-0123456789ab", false},
      {"avtr-0123abcd-4567-89ab-cdef-0123456789ab", false},
      {"avtr_0123abcd456789abcdef0123456789ab", false},
      {"avtr_0123abcd-4567-89ab-cdef-0123456789ab-0000", false},
      {"avtr_{0123abcd-4567-89ab-cdef-0123456789ab}", false},
      {"avtr_0123abcg-4567-89ab-cdef-0123456789ab", false},
      {"avtr_0123abcd-4567-89ab-cdef-0123456789a", false},
      {"avtr_0123abcd--4567-89ab-cdef-0123456789a", false},
      {"", false},
      {"avtr_", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_avatar_blueprint_id(c.text), c.accepted) << c.text;
}

}  // namespace receipt_checks_test
