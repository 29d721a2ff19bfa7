/*
 * Checks the two share-image requests strictly, does the picture work and answers with the name of
 * a stored file. The handler picks the method and vets the envelope and the exact key set first;
 * only then does the matching function read the fields, so it can index params without looking for
 * missing keys. An export goes from the frame reader through the PNG or GIF encoder to the
 * share-image folder, and a read goes from an input file through the code reader to a stored
 * preview. Image failure codes are mapped through failure(), while errors of the service and file
 * calls are returned as they came.
 */
#include "provider-host/yox_production_routes/share_image_routes.hpp"

#include <utility>

#include "orchestrator/yox_production/production_error.hpp"
#include "orchestrator/yox_production/release/release_state.hpp"
#include "orchestrator/yox_production/release/turntable_frames.hpp"
#include "provider-host/params/request_fields.hpp"
#include "provider-host/params/versioned_params.hpp"
#include "provider-host/share_image/image_encoders.hpp"
#include "provider-host/share_image/image_ops.hpp"
#include "provider-host/share_image/share_code.hpp"
#include "provider-host/share_image/share_code_reader.hpp"
#include "provider-host/share_image/share_gif_export.hpp"
#include "provider-host/share_image/share_image_files.hpp"
#include "provider-host/share_image/share_png_export.hpp"
#include "provider-host/yox_production_routes/unity_work_lane.hpp"

namespace kiv::provider_host {

namespace detail_share_image_routes {

// Limit on the encoded preview, 1024 x 1024 bytes, tested before the write so that an oversized
// preview leaves no file behind.
constexpr std::uint64_t kPreviewMaxBytes = 1048576;
constexpr std::uint32_t kPreviewEdge = 480;

ProductionRouteOutcome failure(ShareImageFailure code) { return Err(share_image_error(code)); }
ProductionRouteOutcome params_invalid() { return Err(share_image_error_with_code("params_invalid")); }

// "kind", the exact key set and "schemaVersion" "0.1".
bool common_checks_pass(const json::Value& payload, std::string_view kind,
                        std::initializer_list<std::string_view> keys) {
  if (!payload.is_object()) return false;
  if (!request_kind_is(payload, kind)) return false;
  auto params_it = payload.find("params");
  if (params_it == payload.end() || !params_it->is_object()) return false;
  const json::Value& params = *params_it;
  // Equal size plus each listed key present makes the key set exact, because object keys are
  // unique and the lists passed in hold no duplicates. For a read request with its two keys, a
  // third key fails here and a misspelled one fails in the loop. A value that may be null, such as
  // "code", must still be sent as a key.
  if (params.size() != keys.size()) return false;
  for (std::string_view key : keys) {
    if (!params.contains(key)) return false;
  }
  return has_schema_version(params, "0.1");
}

// The turntable frames of one line, for the animated export.
class LineTurntableFrames : public TurntableFrameSource {
 public:
  // The reader and the service are held by reference and must outlive this object; only the run id
  // is copied.
  LineTurntableFrames(const ShareTurntableFrameReader& reader, const orchestrator::ProductionService& service,
                      std::string_view run_id)
      : reader_(reader), service_(service), run_id_(run_id) {}
  Result<std::string, orchestrator::AppErrorV1> read_frame_png(int index) const override {
    return reader_(service_, run_id_, index);
  }

 private:
  const ShareTurntableFrameReader& reader_;
  const orchestrator::ProductionService& service_;
  std::string run_id_;
};

// Request checks come before the admission test and the release view, so a malformed request is
// answered with params_invalid even while the line is busy. The index is required and
// range-checked for a GIF too, although only the PNG branch uses it.
ProductionRouteOutcome export_share_image(const YoxProductionRoutes& routes, const ShareTurntableFrameReader& frames,
                                          const json::Value& params) {
  const json::Value& run_id_value = params["runId"];
  const json::Value& index_value = params["index"];
  const json::Value& format_value = params["format"];
  const json::Value& code_value = params["code"];
  // An integer without fraction (1.0 is refused), 0 to 59.
  const bool index_ok = index_value.is_number_integer() &&
                        (index_value.is_number_unsigned() ? index_value.get<std::uint64_t>() <= 59
                                                          : index_value.get<std::int64_t>() >= 0 &&
                                                                index_value.get<std::int64_t>() <= 59);
  if (!run_id_value.is_string() || !index_ok || !format_value.is_string()) return params_invalid();
  const std::string& run_id = run_id_value.get_ref<const std::string&>();
  const std::string& format = format_value.get_ref<const std::string&>();
  if (format != "png" && format != "gif") return params_invalid();
  std::optional<std::string> code;
  // Null leaves the optional empty, which means no code for the encoders. A string must already be
  // in normalised form: one that normalising would change is refused, not silently corrected.
  if (!code_value.is_null()) {
    if (!code_value.is_string()) return params_invalid();
    const std::string& text = code_value.get_ref<const std::string&>();
    auto normalised = normalize_share_code(text);
    if (!normalised || *normalised != text) return params_invalid();
    code = text;
  }
  // The range test leaves 0 to 59 here, so neither conversion loses anything. Its unsigned branch
  // compares as 64-bit unsigned, so 18446744073709551615 is refused there and never read as -1.
  const int index = static_cast<int>(index_value.get<std::int64_t>());
  // The view points into `code`, which lives to the end of the function and so outlasts both
  // encoder calls.
  const std::optional<std::string_view> stamp_code =
      code ? std::optional<std::string_view>(*code) : std::optional<std::string_view>();

  // Without a lane state this test is skipped. With one, a run counts as busy while it is
  // admitted, running or queued.
  if (routes.lanes && routes.lanes->is_run_in_admission_set(run_id)) {
    return Err(share_image_error_with_code("busy"));
  }
  KIV_TRY(json::Value view, orchestrator::build_release_state_view(*routes.service, run_id));
  // The contains test guards the lookup, since operator[] on the non-const view would insert a
  // missing key. Below, only a JSON true passes: a missing "current", false or the string "true"
  // all end as turntable_missing.
  const json::Value* turntable = view.is_object() && view.contains("turntable") ? &view["turntable"] : nullptr;
  if (turntable == nullptr || !turntable->is_object() || !turntable->contains("current") ||
      (*turntable)["current"] != true) {
    return Err(share_image_error_with_code("turntable_missing"));
  }

  std::string bytes;
  // These two start values describe the PNG answer; the GIF branch replaces them with what its
  // encoder reports.
  std::uint32_t edge = kSharePngEdge;
  int frame_count = 1;
  if (format == "gif") {
    LineTurntableFrames source(frames, *routes.service, run_id);
    auto gif = encode_share_turntable_gif(source, stamp_code);
    if (!gif) return failure(gif.error());
    bytes = std::move(gif->bytes);
    edge = gif->edge;
    frame_count = gif->frames;
  } else {
    KIV_TRY(std::string frame_png, frames(*routes.service, run_id, index));
    // Borrows the bytes of frame_png, which must stay unchanged until the render call returns.
    const auto* data = reinterpret_cast<const std::uint8_t*>(frame_png.data());
    auto png = render_share_png_from_frame({data, frame_png.size()}, stamp_code);
    if (!png) return failure(png.error());
    bytes = std::move(*png);
  }
  // Covers both formats and comes before the write, so a refused image is not stored.
  if (bytes.size() > kShareExportMaxBytes) return failure(ShareImageFailure::TooLarge);
  KIV_TRY(std::string artifact, write_share_image_file(*routes.service, bytes, format));
  json::Value answer = json::Value::object();
  answer["schemaVersion"] = "0.1";
  answer["artifactId"] = std::move(artifact);
  answer["byteLength"] = static_cast<std::uint64_t>(bytes.size());
  // Gives image/png or image/gif, as no other format gets past the checks above.
  answer["mediaType"] = "image/" + format;
  answer["width"] = edge;
  answer["height"] = edge;
  answer["frames"] = frame_count;
  return answer;
}

// The preview is made from the picture the code reader returns, so the file is not decoded a
// second time here. If no code can be read, the function ends before any preview is built or
// stored.
ProductionRouteOutcome read_share_image(const YoxProductionRoutes& routes, const json::Value& params) {
  const json::Value& input_value = params["inputId"];
  // The name is tested before the folder is resolved or a file is read, so a refused name reaches
  // neither call.
  if (!input_value.is_string() || !is_share_input_name(input_value.get_ref<const std::string&>())) {
    return params_invalid();
  }
  KIV_TRY(std::filesystem::path folder, resolve_share_image_folder(*routes.service));
  KIV_TRY(std::string input, read_share_input_file(folder, input_value.get_ref<const std::string&>()));
  const auto* data = reinterpret_cast<const std::uint8_t*>(input.data());
  auto read = read_share_code_from_image({data, input.size()});
  if (!read) return failure(read.error());
  RgbaPicture preview = resize_area_average(read->picture, kPreviewEdge, kPreviewEdge);
  auto png = encode_share_frame_png(preview);
  // Whatever the encoder's reason, the answer carries the one code Encode.
  if (!png) return failure(ShareImageFailure::Encode);
  if (png->size() > kPreviewMaxBytes) return failure(ShareImageFailure::TooLarge);
  KIV_TRY(std::string artifact, write_share_image_file(*routes.service, *png, "png"));
  json::Value answer = json::Value::object();
  answer["schemaVersion"] = "0.1";
  answer["code"] = std::move(read->code);
  answer["artifactId"] = std::move(artifact);
  answer["byteLength"] = static_cast<std::uint64_t>(png->size());
  answer["mediaType"] = "image/png";
  return answer;
}

}  // namespace detail_share_image_routes

// An empty optional tells the router to look elsewhere, whereas a refused request is a present
// outcome holding an error. The kind must fit the method as well: an export sent as a "query" is
// params_invalid.
std::optional<ProductionRouteOutcome> handle_yox_share_image_request(const YoxProductionRoutes& routes,
                                                                     const ShareTurntableFrameReader& frames,
                                                                     std::string_view method,
                                                                     const json::Value& payload) {
  namespace d = detail_share_image_routes;
  if (method == kExportShareImageMethod) {
    if (!d::common_checks_pass(payload, "command", {"schemaVersion", "runId", "format", "index", "code"})) {
      return d::params_invalid();
    }
    return d::export_share_image(routes, frames, payload["params"]);
  }
  if (method == kReadShareImageMethod) {
    if (!d::common_checks_pass(payload, "query", {"schemaVersion", "inputId"})) return d::params_invalid();
    return d::read_share_image(routes, payload["params"]);
  }
  return std::nullopt;
}

ShareTurntableFrameReader share_turntable_frame_reader() {
  return [](const orchestrator::ProductionService& service, std::string_view run_id,
            int index) -> Result<std::string, orchestrator::AppErrorV1> {
    // The cast relies on an index that is not negative, as -1 would become 4294967295.
    return orchestrator::read_turntable_frame_png(service, run_id, static_cast<std::uint32_t>(index));
  };
}

SiblingProductionRoute make_share_image_route(ShareTurntableFrameReader frames) {
  // The closure owns the reader, which keeps the references taken during a request valid until it
  // returns.
  return [frames = std::move(frames)](const YoxProductionRoutes& routes, std::string_view method,
                                      const json::Value& payload) {
    return handle_yox_share_image_request(routes, frames, method, payload);
  };
}

}  // namespace kiv::provider_host
