// The library's text writer (dump), compiled once.
#include <nlohmann/json.hpp>

template class nlohmann::detail::serializer<nlohmann::ordered_json>;
