/*
 * Learns a palette of 2 to 256 RGBA colours from a picture and then finds the nearest entry for a
 * pixel. The constructor runs the steps in a fixed order: it seeds a grey ramp, learn pulls
 * entries towards sampled pixels, unbias scales them back to bytes and fills palette_, and
 * build_index sorts the network by green. After that the object is only read. color uses the
 * unsorted palette_, while index_of searches the sorted network and returns the position stored in
 * each neuron, so both mean the same entry by an index.
 */
#include "provider-host/share_image/neuquant.hpp"

#include <algorithm>
#include <cstdlib>

namespace kiv::provider_host {

namespace detail_neuquant {

constexpr int kCycles = 100;
// Channel values are held times 16 while learning, so 255 is stored as 4080 and small moves
// survive integer division.
constexpr int kNetBiasShift = 4;
constexpr int kIntBiasShift = 16;
constexpr int kIntBias = 1 << kIntBiasShift;
constexpr int kGammaShift = 10;
constexpr int kBetaShift = 10;
constexpr int kBeta = kIntBias >> kBetaShift;
constexpr int kBetaGamma = kIntBias << (kGammaShift - kBetaShift);
constexpr int kRadiusBiasShift = 6;
constexpr int kRadiusBias = 1 << kRadiusBiasShift;
constexpr int kRadiusDec = 30;
constexpr int kAlphaBiasShift = 10;
constexpr int kInitAlpha = 1 << kAlphaBiasShift;
constexpr int kRadBiasShift = 8;
constexpr int kRadBias = 1 << kRadBiasShift;
// A neighbour's weight is alpha (up to 1024) times a falloff (up to 256), hence 10 + 8 = 18 bits
// to divide out in alter_neighbours.
constexpr int kAlphaRadBiasShift = kAlphaBiasShift + kRadBiasShift;
constexpr int kAlphaRadBias = 1 << kAlphaRadBiasShift;
// Step primes through the picture; the step must not divide its length.
constexpr int kPrimes[] = {499, 491, 487, 503};

}  // namespace detail_neuquant

NeuQuant::NeuQuant(std::span<const std::uint8_t> rgba, int colors, int sampling_factor) {
  namespace d = detail_neuquant;
  colors = std::clamp(colors, 2, 256);
  sampling_factor = std::clamp(sampling_factor, 1, 30);
  network_.resize(static_cast<std::size_t>(colors));
  bias_.assign(static_cast<std::size_t>(colors), 0);
  // The win shares start equal; with 256 colours each is 65536 / 256 = 256.
  freq_.assign(static_cast<std::size_t>(colors), d::kIntBias / colors);
  for (int i = 0; i < colors; ++i) {
    int v = (i << (d::kNetBiasShift + 8)) / colors;
    // Start on the grey diagonal, opaque.
    network_[static_cast<std::size_t>(i)].value = {v, v, v, 255 << d::kNetBiasShift};
  }
  // Fewer than four bytes hold no pixel: the grey ramp then stays as the palette, and learn can
  // count on at least one pixel.
  if (rgba.size() >= 4) learn(rgba, sampling_factor);
  // unbias must come before build_index, which uses green values as subscripts of a 256-entry
  // table.
  unbias();
  build_index();
}

// Returns the entry to train: the one with the smallest distance after its bias is taken off. The
// bias grows for entries that seldom win, so they get their turn and the palette does not collapse
// onto a few common colours.
int NeuQuant::contest(const std::array<int, 4>& pixel) {
  namespace d = detail_neuquant;
  int best_distance = 0x7FFFFFFF;
  int best_biased_distance = best_distance;
  int best = -1;
  int best_biased = -1;
  for (std::size_t i = 0; i < network_.size(); ++i) {
    const auto& n = network_[i].value;
    int distance = std::abs(n[0] - pixel[0]) + std::abs(n[1] - pixel[1]) + std::abs(n[2] - pixel[2]) +
                   std::abs(n[3] - pixel[3]);
    if (distance < best_distance) {
      best_distance = distance;
      best = static_cast<int>(i);
    }
    // Brings the bias to the scale of the distances: a win lowers it by 65536, and 65536 >> 12 =
    // 16, one colour level.
    int biased = distance - (bias_[i] >> (d::kIntBiasShift - d::kNetBiasShift));
    if (biased < best_biased_distance) {
      best_biased_distance = biased;
      best_biased = static_cast<int>(i);
    }
    // Each share decays by 1/1024 a sample and the loss is credited to the bias. Shares below 1024
    // lose nothing, because the shift gives 0.
    int beta_freq = freq_[i] >> d::kBetaShift;
    freq_[i] -= beta_freq;
    bias_[i] += beta_freq << d::kGammaShift;
  }
  // The nearest entry without bias pays for the win, even when another entry is returned for
  // training.
  freq_[static_cast<std::size_t>(best)] += d::kBeta;
  bias_[static_cast<std::size_t>(best)] -= d::kBetaGamma;
  return best_biased;
}

// Moves entry i towards the pixel by alpha / 1024 of the gap. With alpha 512, a value of 1600 and
// a pixel of 800 the value becomes 1200; at 1024 it lands on the pixel.
void NeuQuant::alter_single(int alpha, int i, const std::array<int, 4>& pixel) {
  namespace d = detail_neuquant;
  auto& n = network_[static_cast<std::size_t>(i)].value;
  for (int c = 0; c < 4; ++c) n[static_cast<std::size_t>(c)] -= (alpha * (n[static_cast<std::size_t>(c)] - pixel[static_cast<std::size_t>(c)])) / d::kInitAlpha;
}

void NeuQuant::alter_neighbours(int radius, int i, const std::array<int, 4>& pixel) {
  namespace d = detail_neuquant;
  const int size = static_cast<int>(network_.size());
  // Both bounds are exclusive, so neighbours up to radius - 1 away move and the ends of the
  // network are respected.
  int lo = std::max(i - radius, -1);
  int hi = std::min(i + radius, size);
  int j = i + 1;
  int k = i - 1;
  std::size_t q = 0;
  while (j < hi || k > lo) {
    // The increment comes first because slot 0 belongs to the winner, which alter_single has
    // already moved; slot 1 serves the neighbours at distance 1 on both sides.
    int a = radpower_[++q];
    if (j < hi) {
      auto& n = network_[static_cast<std::size_t>(j)].value;
      for (int c = 0; c < 4; ++c) {
        auto cc = static_cast<std::size_t>(c);
        n[cc] -= static_cast<int>((static_cast<long long>(a) * (n[cc] - pixel[cc])) / d::kAlphaRadBias);
      }
      ++j;
    }
    if (k > lo) {
      auto& n = network_[static_cast<std::size_t>(k)].value;
      for (int c = 0; c < 4; ++c) {
        auto cc = static_cast<std::size_t>(c);
        n[cc] -= static_cast<int>((static_cast<long long>(a) * (n[cc] - pixel[cc])) / d::kAlphaRadBias);
      }
      --k;
    }
  }
}

void NeuQuant::learn(std::span<const std::uint8_t> rgba, int sampling_factor) {
  namespace d = detail_neuquant;
  const int size = static_cast<int>(network_.size());
  const std::size_t pixel_count = rgba.size() / 4;
  // Small pictures are learnt from every pixel.
  if (pixel_count < static_cast<std::size_t>(d::kPrimes[3])) sampling_factor = 1;
  const int alpha_decrement = 30 + ((sampling_factor - 1) / 3);
  const std::size_t samples = pixel_count / static_cast<std::size_t>(sampling_factor);
  // Alpha and radius decay about 100 times over the run; at least 1 keeps the modulo below from
  // dividing by zero.
  std::size_t delta = samples / d::kCycles;
  if (delta == 0) delta = 1;
  int alpha = d::kInitAlpha;
  // 256 colours start with a radius of 32 entries. Below 16 colours the radius is at most 1, is
  // set to 0, and only the winner moves.
  int radius = (size >> 3) * d::kRadiusBias;
  int rad = radius >> d::kRadiusBiasShift;
  if (rad <= 1) rad = 0;
  radpower_.assign(static_cast<std::size_t>(std::max(size, 1) + 1), 0);
  auto fill_radpower = [&]() {
    for (int i = 0; i < rad; ++i) {
      // The falloff is parabolic: with rad 32, distance 0 weighs 256 and distance 16 weighs (1024
      // - 256) * 256 / 1024 = 192, each times alpha.
      radpower_[static_cast<std::size_t>(i)] =
          alpha * (((rad * rad - i * i) * d::kRadBias) / (rad * rad));
    }
  };
  fill_radpower();
  std::size_t step = static_cast<std::size_t>(d::kPrimes[3]);
  for (int prime : d::kPrimes) {
    // A prime that does not divide the pixel count shares no factor with it, so the walk reaches
    // every position before repeating one. 499 pixels use a step of 491.
    if (pixel_count % static_cast<std::size_t>(prime) != 0) {
      step = static_cast<std::size_t>(prime);
      break;
    }
  }
  std::size_t position = 0;
  for (std::size_t i = 0; i < samples;) {
    const std::uint8_t* p = rgba.data() + position * 4;
    std::array<int, 4> pixel{p[0] << d::kNetBiasShift, p[1] << d::kNetBiasShift, p[2] << d::kNetBiasShift,
                             p[3] << d::kNetBiasShift};
    int j = contest(pixel);
    alter_single(alpha, j, pixel);
    if (rad > 0) alter_neighbours(rad, j, pixel);
    // The step can exceed a small picture several times over, so wrapping takes a loop: with 100
    // pixels, 499 becomes 99.
    position += step;
    while (position >= pixel_count) position -= pixel_count;
    ++i;
    if (i % delta == 0) {
      // With a divisor of 30 the first decay takes alpha from 1024 to 990; the table must be
      // refilled afterwards since it contains alpha.
      alpha -= alpha / alpha_decrement;
      radius -= radius / d::kRadiusDec;
      rad = radius >> d::kRadiusBiasShift;
      if (rad <= 1) rad = 0;
      fill_radpower();
    }
  }
}

void NeuQuant::unbias() {
  namespace d = detail_neuquant;
  palette_.resize(network_.size());
  for (std::size_t i = 0; i < network_.size(); ++i) {
    for (auto& v : network_[i].value) {
      // Adding 8 before the shift rounds to nearest: 1607 gives 100 and 1608 gives 101.
      v = std::clamp((v + (1 << (d::kNetBiasShift - 1))) >> d::kNetBiasShift, 0, 255);
    }
    // The index travels with the neuron when build_index swaps it, which keeps it pointing at the
    // right palette_ slot.
    network_[i].index = static_cast<int>(i);
    const auto& v = network_[i].value;
    palette_[i] = {static_cast<std::uint8_t>(v[0]), static_cast<std::uint8_t>(v[1]), static_cast<std::uint8_t>(v[2]),
                   static_cast<std::uint8_t>(v[3])};
  }
}

// Sorts the network by green and records where each green value starts, so
// that a lookup walks outwards from the pixel's green value.
void NeuQuant::build_index() {
  const int size = static_cast<int>(network_.size());
  const int last = size - 1;
  int previous = 0;
  int start = 0;
  for (int i = 0; i < size; ++i) {
    int smallest = i;
    int smallest_value = network_[static_cast<std::size_t>(i)].value[1];
    for (int j = i + 1; j < size; ++j) {
      if (network_[static_cast<std::size_t>(j)].value[1] < smallest_value) {
        smallest = j;
        smallest_value = network_[static_cast<std::size_t>(j)].value[1];
      }
    }
    if (smallest != i) std::swap(network_[static_cast<std::size_t>(i)], network_[static_cast<std::size_t>(smallest)]);
    // A new green value closes the run of the previous one, whose lookup starts at the run's
    // middle; values in the gap start at the new entry. Greens 10, 10, 20 give 1 for green 10 and
    // 2 for 11 to 19.
    if (smallest_value != previous) {
      green_index_[static_cast<std::size_t>(previous)] = (start + i) >> 1;
      for (int j = previous + 1; j < smallest_value; ++j) green_index_[static_cast<std::size_t>(j)] = i;
      previous = smallest_value;
      start = i;
    }
  }
  green_index_[static_cast<std::size_t>(previous)] = (start + last) >> 1;
  for (int j = previous + 1; j < 256; ++j) green_index_[static_cast<std::size_t>(j)] = last;
}

// The index must be from 0 to size() - 1.
std::array<std::uint8_t, 4> NeuQuant::color(int index) const { return palette_[static_cast<std::size_t>(index)]; }

// Searches by the sum of the four channel differences, walking up from the green start with i and
// down with j. On a tie the entry found first stays.
int NeuQuant::index_of(std::uint8_t red, std::uint8_t green, std::uint8_t blue, std::uint8_t alpha) const {
  const int size = static_cast<int>(network_.size());
  int best_distance = 0x7FFFFFFF;
  int best = 0;
  int i = green_index_[green];
  int j = i - 1;
  while (i < size || j >= 0) {
    if (i < size) {
      const auto& n = network_[static_cast<std::size_t>(i)];
      int distance = n.value[1] - green;
      // Entries further along differ in green at least as much, so this direction cannot improve
      // the result and ends.
      if (distance >= best_distance) {
        i = size;
      } else {
        ++i;
        // The difference is negative when the pixel's green lies above the largest in the network,
        // hence the absolute value.
        distance = std::abs(distance) + std::abs(n.value[0] - red);
        if (distance < best_distance) {
          distance += std::abs(n.value[2] - blue) + std::abs(n.value[3] - alpha);
          if (distance < best_distance) {
            best_distance = distance;
            best = n.index;
          }
        }
      }
    }
    if (j >= 0) {
      const auto& n = network_[static_cast<std::size_t>(j)];
      int distance = green - n.value[1];
      if (distance >= best_distance) {
        j = -1;
      } else {
        --j;
        distance = std::abs(distance) + std::abs(n.value[0] - red);
        if (distance < best_distance) {
          distance += std::abs(n.value[2] - blue) + std::abs(n.value[3] - alpha);
          if (distance < best_distance) {
            best_distance = distance;
            best = n.index;
          }
        }
      }
    }
  }
  return best;
}

}  // namespace kiv::provider_host
