// The value type's member functions, compiled once for every library and test.
// The text reader and writer they call (the declarations of
// json_instances.hpp) and the binary formats' writer (declared below) are
// compiled in units of their own, which keeps this one short.
#include <cstdint>

#include "common/json_instances.hpp"

extern template class nlohmann::detail::binary_writer<nlohmann::ordered_json, std::uint8_t>;
extern template class nlohmann::detail::binary_writer<nlohmann::ordered_json, char>;

template class nlohmann::basic_json<nlohmann::ordered_map>;
