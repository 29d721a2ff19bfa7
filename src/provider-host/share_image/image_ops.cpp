/*
 * Resizes RGBA pictures and draws onto them, with everything outside the target clipped away. Both
 * resizers work the same way: a contributions function works out, per axis, which source pixels
 * feed each output pixel and with what weights, and a shared resampler applies the horizontal
 * table and then the vertical one. The filters differ only in those tables, so another filter
 * needs just another function that fills one. Blending and filling change the target in place and
 * take signed offsets, so a shape may start left of or above the picture.
 */
#include "provider-host/share_image/image_ops.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace kiv::provider_host {

namespace detail_image_ops {

// For each output position: the first source index and its weights.
struct Contributions {
  // Output position i reads source pixels first[i] + k with weights[offset[i] + k], for k below
  // count[i]. The runs lie back to back in one flat vector, and each is normalised to sum to 1 so
  // that flat areas keep their brightness.
  std::vector<std::uint32_t> first;
  std::vector<std::uint32_t> count;
  std::vector<std::uint32_t> offset;  // into weights
  std::vector<float> weights;
};

// A sinc windowed by a sinc three times as wide. It is 1 at the centre, zero from distance 3
// outwards and negative in places, about -0.135 at 1.5, so resampled values can overshoot 0 to
// 255. The small-x case avoids 0 / 0.
double lanczos3(double x) {
  x = std::fabs(x);
  if (x < 1e-9) return 1.0;
  if (x >= 3.0) return 0.0;
  const double pi_x = std::numbers::pi * x;
  return 3.0 * std::sin(pi_x) * std::sin(pi_x / 3.0) / (pi_x * pi_x);
}

Contributions lanczos_contributions(std::uint32_t source, std::uint32_t target) {
  Contributions out;
  const double scale = static_cast<double>(source) / target;
  // When shrinking, the kernel is stretched by the scale so that source pixels between the sample
  // points still count; when enlarging it keeps its natural width. Going from 8 to 4 gives scale 2
  // and a support of 6 source pixels on each side.
  const double widen = std::max(1.0, scale);
  const double support = 3.0 * widen;
  out.first.resize(target);
  out.count.resize(target);
  out.offset.resize(target);
  std::vector<double> row;
  for (std::uint32_t i = 0; i < target; ++i) {
    // Pixel centres sit at half positions. For 8 to 4, output 1 is centred at 3.0, and its window
    // of -3 to 9 is cut to source pixels 0 to 7.
    const double center = (i + 0.5) * scale;
    auto lo = static_cast<std::int64_t>(std::floor(center - support));
    auto hi = static_cast<std::int64_t>(std::ceil(center + support));
    lo = std::max<std::int64_t>(lo, 0);
    hi = std::min<std::int64_t>(hi, source);
    row.clear();
    double sum = 0;
    for (std::int64_t j = lo; j < hi; ++j) {
      double w = lanczos3((static_cast<double>(j) + 0.5 - center) / widen);
      row.push_back(w);
      sum += w;
    }
    if (row.empty() || std::fabs(sum) < 1e-12) {  // cannot happen for sane sizes; keep the nearest pixel
      lo = std::min<std::int64_t>(static_cast<std::int64_t>(center), source - 1);
      row.assign(1, 1.0);
      sum = 1.0;
    }
    out.first[i] = static_cast<std::uint32_t>(lo);
    out.count[i] = static_cast<std::uint32_t>(row.size());
    out.offset[i] = static_cast<std::uint32_t>(out.weights.size());
    // Dividing by the sum makes up for the part of the kernel cut off at the picture's edges.
    for (double w : row) out.weights.push_back(static_cast<float>(w / sum));
  }
  return out;
}

// Weights each source pixel by how much of it the output pixel's span covers. For 3 to 2 the scale
// is 1.5: output 0 spans 0 to 1.5 and takes pixels 0 and 1 with weights 2/3 and 1/3, and output 1
// mirrors that. When enlarging, a span that lies inside one source pixel simply repeats it.
Contributions area_contributions(std::uint32_t source, std::uint32_t target) {
  Contributions out;
  const double scale = static_cast<double>(source) / target;
  out.first.resize(target);
  out.count.resize(target);
  out.offset.resize(target);
  for (std::uint32_t i = 0; i < target; ++i) {
    const double begin = i * scale;
    const double end = (i + 1) * scale;
    auto lo = static_cast<std::uint32_t>(std::floor(begin));
    auto hi = std::min<std::uint32_t>(source, static_cast<std::uint32_t>(std::ceil(end)));
    // Keeps at least one candidate pixel when rounding leaves the span empty.
    if (hi <= lo) hi = std::min(lo + 1, source);
    out.first[i] = lo;
    out.offset[i] = static_cast<std::uint32_t>(out.weights.size());
    double sum = 0;
    std::uint32_t n = 0;
    for (std::uint32_t j = lo; j < hi; ++j) {
      double covered = std::min<double>(end, j + 1) - std::max<double>(begin, j);
      if (covered <= 0) covered = 0;
      out.weights.push_back(static_cast<float>(covered));
      sum += covered;
      ++n;
    }
    // With no coverage at all, the entries just pushed are dropped and the first pixel takes the
    // full weight, which avoids a division by zero.
    if (sum <= 0) {
      out.weights.resize(out.offset[i]);
      out.weights.push_back(1.0f);
      n = 1;
      sum = 1;
    }
    for (std::uint32_t k = 0; k < n; ++k) out.weights[out.offset[i] + k] /= static_cast<float>(sum);
    out.count[i] = n;
  }
  return out;
}

std::uint8_t clamp_channel(float value) {
  // Written as a negation so that NaN also becomes 0, along with negative overshoot. Adding 0.5
  // before truncation rounds to nearest: 127.5 gives 128.
  if (!(value > 0.0f)) return 0;
  if (value >= 255.0f) return 255;
  return static_cast<std::uint8_t>(value + 0.5f);
}

// Resamples source row `y` horizontally into `dst` (`width` RGBA floats).
void resample_row(const RgbaPicture& source, std::uint32_t y, std::uint32_t width, const Contributions& horizontal,
                  float* dst) {
  const std::uint8_t* in = source.pixels.data() + std::size_t{y} * source.width * 4;
  for (std::uint32_t x = 0; x < width; ++x) {
    const float* w = horizontal.weights.data() + horizontal.offset[x];
    const std::uint8_t* p = in + std::size_t{horizontal.first[x]} * 4;
    // The sums stay as unrounded, unclamped floats, so rounding happens once, after the vertical
    // pass.
    float r = 0, g = 0, b = 0, a = 0;
    for (std::uint32_t k = 0; k < horizontal.count[x]; ++k, p += 4) {
      r += w[k] * p[0];
      g += w[k] * p[1];
      b += w[k] * p[2];
      a += w[k] * p[3];
    }
    dst[x * 4 + 0] = r;
    dst[x * 4 + 1] = g;
    dst[x * 4 + 2] = b;
    dst[x * 4 + 3] = a;
  }
}

// Separable resampling: rows first, then columns. Each output row needs a
// short run of source rows resampled horizontally; those are kept in a ring
// of as many rows as the longest run (source row s in slot s % ring), each
// made once while the runs move down the picture, instead of a buffer of
// every source row that would be written and read back in full.
RgbaPicture resample(const RgbaPicture& source, std::uint32_t width, std::uint32_t height,
                     const Contributions& horizontal, const Contributions& vertical) {
  RgbaPicture out = make_rgba_picture(width, height);
  // Has to precede the max_element below, which would dereference the end of an empty vector for a
  // height of 0.
  if (width == 0 || height == 0 || source.width == 0 || source.height == 0) return out;
  const std::size_t row_floats = std::size_t{width} * 4;
  const std::uint32_t ring = *std::max_element(vertical.count.begin(), vertical.count.end());
  std::vector<float> rows(row_floats * ring);
  // The source row each slot holds; none yet.
  std::vector<std::int64_t> held(ring, -1);
  std::vector<float> accumulator(row_floats);
  for (std::uint32_t y = 0; y < height; ++y) {
    std::fill(accumulator.begin(), accumulator.end(), 0.0f);
    const float* w = vertical.weights.data() + vertical.offset[y];
    for (std::uint32_t k = 0; k < vertical.count[y]; ++k) {
      const std::uint32_t source_row = vertical.first[y] + k;
      const std::uint32_t slot = source_row % ring;
      float* src = rows.data() + std::size_t{slot} * row_floats;
      // A run is no longer than the ring, so its rows occupy different slots. With a ring of 3,
      // rows 4, 5 and 6 sit in slots 1, 2 and 0; if the next run is 5 to 7, only row 7 is
      // computed, replacing row 4 in slot 1.
      if (held[slot] != source_row) {
        resample_row(source, source_row, width, horizontal, src);
        held[slot] = source_row;
      }
      const float weight = w[k];
      for (std::size_t i = 0; i < accumulator.size(); ++i) accumulator[i] += weight * src[i];
    }
    std::uint8_t* dst = out.pixels.data() + std::size_t{y} * width * 4;
    for (std::size_t i = 0; i < accumulator.size(); ++i) dst[i] = clamp_channel(accumulator[i]);
  }
  return out;
}

}  // namespace detail_image_ops

RgbaPicture resize_lanczos3(const RgbaPicture& source, std::uint32_t width, std::uint32_t height) {
  // An unchanged size returns an exact copy, with no filtering or rounding.
  if (source.width == width && source.height == height) return source;
  return detail_image_ops::resample(source, width, height,
                                    detail_image_ops::lanczos_contributions(source.width, width),
                                    detail_image_ops::lanczos_contributions(source.height, height));
}

RgbaPicture resize_area_average(const RgbaPicture& source, std::uint32_t width, std::uint32_t height) {
  if (source.width == width && source.height == height) return source;
  return detail_image_ops::resample(source, width, height,
                                    detail_image_ops::area_contributions(source.width, width),
                                    detail_image_ops::area_contributions(source.height, height));
}

// Source-over for colours not premultiplied by alpha, one pixel at a time.
void blend_source_over(RgbaPicture& target, const RgbaPicture& source, std::int64_t x, std::int64_t y) {
  for (std::uint32_t sy = 0; sy < source.height; ++sy) {
    std::int64_t ty = y + sy;
    if (ty < 0 || ty >= target.height) continue;
    for (std::uint32_t sx = 0; sx < source.width; ++sx) {
      std::int64_t tx = x + sx;
      if (tx < 0 || tx >= target.width) continue;
      const std::uint8_t* s = source.at(sx, sy);
      std::uint8_t* d = target.at(static_cast<std::uint32_t>(tx), static_cast<std::uint32_t>(ty));
      const std::uint32_t sa = s[3];
      // Beyond saving work, this keeps out_a at 255 or more, so the division below cannot be by
      // zero when the target is transparent too.
      if (sa == 0) continue;
      if (sa == 255) {
        std::copy(s, s + 4, d);
        continue;
      }
      const std::uint32_t da = d[3];
      // Alpha and colours scaled by 255 * 255 to stay in integers.
      const std::uint32_t out_a = sa * 255 + da * (255 - sa);
      for (int c = 0; c < 3; ++c) {
        // The sum is at most 255 * 65025, which fits in 32 bits. For colour 200 at alpha 100 over
        // a fully transparent pixel, out_a is 25500 and the numerator 5100000, giving back 200,
        // with a final alpha of 100.
        std::uint32_t numerator = s[c] * sa * 255 + d[c] * da * (255 - sa);
        d[c] = static_cast<std::uint8_t>((numerator + out_a / 2) / out_a);
      }
      d[3] = static_cast<std::uint8_t>((out_a + 127) / 255);
    }
  }
}

// Overwrites all four channels instead of blending, so a translucent fill replaces what was there.
void fill_rectangle(RgbaPicture& target, std::int64_t x, std::int64_t y, std::int64_t width, std::int64_t height,
                    std::uint8_t red, std::uint8_t green, std::uint8_t blue, std::uint8_t alpha) {
  std::int64_t x0 = std::max<std::int64_t>(x, 0);
  std::int64_t y0 = std::max<std::int64_t>(y, 0);
  // The right and bottom edges are exclusive: x = -5 with width 20 fills columns 0 to 14 of a wide
  // enough target. A zero or negative size leaves the loops nothing to do.
  std::int64_t x1 = std::min<std::int64_t>(x + width, target.width);
  std::int64_t y1 = std::min<std::int64_t>(y + height, target.height);
  for (std::int64_t ty = y0; ty < y1; ++ty) {
    for (std::int64_t tx = x0; tx < x1; ++tx) {
      std::uint8_t* d = target.at(static_cast<std::uint32_t>(tx), static_cast<std::uint32_t>(ty));
      d[0] = red;
      d[1] = green;
      d[2] = blue;
      d[3] = alpha;
    }
  }
}

}  // namespace kiv::provider_host
