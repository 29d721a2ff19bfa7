// The value type's binary formats' writer (CBOR, MessagePack, UBJSON, BSON),
// which its member functions reference; compiled apart from them.
#include <cstdint>

#include <nlohmann/json.hpp>

template class nlohmann::detail::binary_writer<nlohmann::ordered_json, std::uint8_t>;
template class nlohmann::detail::binary_writer<nlohmann::ordered_json, char>;
