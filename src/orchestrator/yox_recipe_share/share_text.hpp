// The share text of a Recipe: one line "kivr" + format version + "." +
// unpadded base64url of the canonical JSON of a `SharedRecipe`, carrying
// one marketplace source statement per Recipe material. The reader also
// takes a bare `SharedRecipe` JSON document. Both sides run the same
// statement checks, so what one writes the other reads back.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "orchestrator/records/task_records.hpp"
#include "orchestrator/yox_recipe/recipe_share.hpp"

namespace kiv::orchestrator {

// The largest canonical JSON body, written or received.
inline constexpr std::size_t kMaxShareBodyBytes = 262144;
// The largest received text, measured before anything else is done with it.
inline constexpr std::size_t kMaxShareTextBytes = 349557;
// The longest shop name, in characters.
inline constexpr std::size_t kMaxShareShopNameChars = 240;

// 1 to 20 ASCII digits, the first not "0".
bool is_canonical_decimal_id(std::string_view text);

// The Recipe validates, the versions agree, and every material has exactly
// one statement of the form its version allows, naming the material's own
// product id when it has one.
Result<void, AppErrorV1> check_recipe_source_statements(const SharedRecipe& shared);

Result<std::string, AppErrorV1> encode_recipe_share_text(const SharedRecipe& shared);

// The checked record of a received share text. The Recipe keeps the id it
// was shared with.
Result<SharedRecipe, AppErrorV1> read_recipe_share_text(std::string_view text);

}  // namespace kiv::orchestrator
