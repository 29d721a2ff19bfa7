// NeuQuant colour quantisation (Dekker's self-organising Kohonen network),
// over RGBA pixels, in integer arithmetic so that the same pixels always give
// the same palette.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace kiv::provider_host {

class NeuQuant {
 public:
  // Learns `colors` (2 to 256) colours from the RGBA pixels, looking at one
  // pixel in `sampling_factor` (1 to 30).
  NeuQuant(std::span<const std::uint8_t> rgba, int colors, int sampling_factor);

  int size() const { return static_cast<int>(network_.size()); }
  // Palette entry i as red, green, blue, alpha.
  std::array<std::uint8_t, 4> color(int index) const;
  // The entry closest to the pixel.
  int index_of(std::uint8_t red, std::uint8_t green, std::uint8_t blue, std::uint8_t alpha) const;

 private:
  struct Neuron {
    std::array<int, 4> value{};  // red, green, blue, alpha (scaled while learning)
    int index = 0;               // palette position once sorted
  };
  void learn(std::span<const std::uint8_t> rgba, int sampling_factor);
  int contest(const std::array<int, 4>& pixel);
  void alter_single(int alpha, int i, const std::array<int, 4>& pixel);
  void alter_neighbours(int radius, int i, const std::array<int, 4>& pixel);
  void unbias();
  void build_index();

  std::vector<Neuron> network_;   // sorted by green after build_index
  std::vector<int> bias_;
  std::vector<int> freq_;
  std::vector<int> radpower_;
  std::array<int, 256> green_index_{};
  std::vector<std::array<std::uint8_t, 4>> palette_;  // by palette position
};

}  // namespace kiv::provider_host
