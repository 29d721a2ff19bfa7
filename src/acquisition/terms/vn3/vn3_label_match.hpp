// Matching of VN3 answer wordings at a position of a normalised terms text.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "acquisition/terms/vn3/vn3_vocabulary.hpp"

namespace kiv::acquisition {

// A wording found at a cursor: its normalised length in bytes and the wording.
struct Vn3LabelMatch {
  std::size_t length = 0;
  const Choice* choice = nullptr;
};

// Goes through `entries` in order; an entry matches when its normalised text
// (strip_all_whitespace) fits in [cursor, end), ends on a character boundary
// and equals the text there ignoring ASCII case; a match at least as long as
// `best` replaces it. Returns the final best (the one passed in when nothing
// matched). Cursor or end off a character boundary, or end before cursor,
// ends the process.
Vn3LabelMatch match_vn3_label_at_cursor(std::span<const Choice> entries, std::string_view text,
                                        std::size_t cursor, std::size_t end, Vn3LabelMatch best);

// The answer wording at the cursor: the first of `values` that matches there,
// then the longest of it and those after it (the later of equally long
// ones). None when no wording matches.
std::optional<Vn3LabelMatch> match_vn3_answer_at(std::span<const Choice> values,
                                                 std::string_view text, std::size_t cursor,
                                                 std::size_t end);

}  // namespace kiv::acquisition
