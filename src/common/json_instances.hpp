// The JSON value type's largest templates, compiled once.
//
// Every unit that uses the value type would otherwise instantiate and compile
// its member functions, text reader and text writer again (about a fifth of
// the code of a typical test unit). The declarations below tell the compiler
// that these specializations are compiled elsewhere (src/common/json_instances/);
// the optimiser may still inline their members. The precompiled headers include
// this file; a unit that does not see it compiles its own copy, which is
// correct too.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

extern template class nlohmann::basic_json<nlohmann::ordered_map>;
extern template class nlohmann::detail::lexer<nlohmann::ordered_json,
                                              nlohmann::detail::iterator_input_adapter<const char*>>;
extern template class nlohmann::detail::parser<nlohmann::ordered_json,
                                               nlohmann::detail::iterator_input_adapter<const char*>>;
extern template class nlohmann::detail::lexer<nlohmann::ordered_json,
                                              nlohmann::detail::iterator_input_adapter<std::string::const_iterator>>;
extern template class nlohmann::detail::parser<nlohmann::ordered_json,
                                               nlohmann::detail::iterator_input_adapter<std::string::const_iterator>>;
extern template class nlohmann::detail::json_sax_dom_parser<nlohmann::ordered_json>;
extern template class nlohmann::detail::json_sax_dom_callback_parser<nlohmann::ordered_json>;
extern template class nlohmann::detail::serializer<nlohmann::ordered_json>;
