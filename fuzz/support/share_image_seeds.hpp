// Seeds of the share-image fuzz targets (written by fuzz_make_seeds).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace make_seeds {

// Writes the seeds as seed-0, seed-1, ... of fuzz/corpus/<target>/ (make_seeds.cpp).
void write_seeds(const std::filesystem::path& corpus, const std::string& target, const std::vector<std::string>& seeds);

// Writes the seeds of the picture decoders and the share-code reader below
// `corpus`; false (with a message) when a seed no longer reaches what it is
// made for (a stamped code that is not found again).
bool write_share_image_seeds(const std::filesystem::path& corpus);

}  // namespace make_seeds
