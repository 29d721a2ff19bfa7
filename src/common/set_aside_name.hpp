// The private names under which a removal by identity sets an entry aside
// in its own folder (common/file_io.hpp: `Directory::set_aside_child`), for
// the file layer's systems; callers read them back through
// `name_before_set_aside`.
#pragma once

#include <string>
#include <string_view>

namespace kiv::common::detail_set_aside {

// ".kiv-aside-" followed by this process's six letters, six more chosen
// now, "-" and `name`: a name that no other entry has yet (barring chance,
// which the no-replace rename refuses), that tells which process made it and
// from which the entry's own name is read back.
std::string fresh_set_aside_name(std::string_view name);

}  // namespace kiv::common::detail_set_aside
