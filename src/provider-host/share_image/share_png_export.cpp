/*
 * Produces the single-frame share PNG as one chain of decode, resize, stamp and encode, where the
 * first failing step ends the work.
 */
#include "provider-host/share_image/share_png_export.hpp"

#include "provider-host/share_image/image_decoders.hpp"
#include "provider-host/share_image/image_encoders.hpp"
#include "provider-host/share_image/image_ops.hpp"
#include "provider-host/share_image/share_plate.hpp"

namespace kiv::provider_host {

ShareResult<std::string> encode_share_frame_png(const RgbaPicture& frame) { return encode_rgba_png(frame); }

ShareResult<std::string> render_share_png_from_frame(std::span<const std::uint8_t> frame_png,
                                                     std::optional<std::string_view> code) {
  KIV_TRY(RgbaPicture frame, decode_share_input_image(frame_png));
  // Resizing comes before stamping so that the mark is drawn at its final pixel size and its
  // 2-level contrast is not resampled.
  RgbaPicture resized = resize_lanczos3(frame, kSharePngEdge, kSharePngEdge);
  KIV_TRY(RgbaPicture stamped, stamp_share_code_into_frame(resized, code, ShareCorner::BottomRight));
  return encode_share_frame_png(stamped);
}

}  // namespace kiv::provider_host
