// The numbering of stored files that the removal plan uses to find the
// copies stored at one file: stored paths that key to one file under
// `stored_path_comparison_key` get one number.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "acquisition/shared/library_fs.hpp"

namespace kiv::acquisition::removal {

// Numbers the files that stored paths key to: two paths get one number
// exactly when `stored_path_comparison_key` gives them one key, as the file
// system stands when they are numbered. A key is held as the number of its
// folder part (the text before its last '/') and its last part, so the keys
// under one folder share the folder's text. The numbers of one object stay
// valid across calls; it keeps its own copy of every text it holds.
//
// The paths are taken folder by folder: each parent folder is resolved once
// and held open while its entries are examined. A path whose last component
// is there and is not a link keys as its resolved folder joined with its
// name: resolving the whole path gives the same, since only that component
// is left and it is no link. A missing file keys as the resolved folder
// joined with its upper-cased name, as the key function does; links, odd
// names and other failures go through the key function whole.
class SharedFileNumbers {
 public:
  // The number of each stored path (UTF-8 text), in order.
  std::vector<std::uint32_t> number_all(const std::vector<const std::string*>& paths);
  // The number of one stored path, through the key function.
  std::uint32_t number_by_key(const std::string& stored);

 private:
  static constexpr std::uint32_t kNoFolder = UINT32_MAX;
  // Below this many paths in a folder, examining each costs less than
  // listing the folder.
  static constexpr std::size_t kListingMinimum = 4;

  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  struct FileKeyHash {
    std::size_t operator()(const std::pair<std::uint32_t, std::string_view>& key) const {
      return std::hash<std::string_view>{}(key.second) ^ (static_cast<std::size_t>(key.first) * 0x9e3779b97f4a7c15ULL);
    }
  };

  std::uint32_t number_in_folder(const std::string& stored, std::size_t name_at, std::uint32_t folder,
                                 const library_fs::OpenFolder* handle);
  std::uint32_t number_key_text(std::string_view key);
  std::uint32_t folder_number(std::string_view text);
  std::uint32_t file_number(std::uint32_t folder, std::string_view name);

  std::unordered_map<std::string, std::uint32_t, TextHash, std::equal_to<>> folders_;
  // Names point into `owned_`.
  std::unordered_map<std::pair<std::uint32_t, std::string_view>, std::uint32_t, FileKeyHash> files_;
  std::deque<std::string> owned_;
};

}  // namespace kiv::acquisition::removal
