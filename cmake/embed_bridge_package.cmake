# Writes a C++ source holding the editor bridge package's files as byte
# tables, in the order given. Run in script mode:
#   cmake -DBASE=<package folder> -DOUTPUT=<file.cpp>
#         -DCORE=<a|b|...> -DPRODUCTION=<c|d|...> -DSTUB=<x|y|...>
#         -DRETIRED=<r|s|...> -P embed_bridge_package.cmake
# CORE and PRODUCTION paths are relative to BASE, STUB paths to
# BASE/modular-avatar-stub. RETIRED names package paths that are no longer
# files of the package; they are embedded as paths only.
string(REPLACE "|" ";" core_files "${CORE}")
string(REPLACE "|" ";" production_files "${PRODUCTION}")
string(REPLACE "|" ";" stub_files "${STUB}")
string(REPLACE "|" ";" retired_paths "${RETIRED}")

set(body "")
set(index 0)
function(embed_table table_name folder files)
  set(entries "")
  foreach(rel IN LISTS files)
    file(READ "${folder}/${rel}" hex HEX)
    string(LENGTH "${hex}" hex_length)
    math(EXPR size "${hex_length} / 2")
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
    string(REGEX REPLACE "((0x..,){24})" "\\1\n    " bytes "${bytes}")
    string(APPEND body "const unsigned char kBytes${index}[${size} + 1] = {\n    ${bytes}0x00};\n")
    string(APPEND entries "    {\"${rel}\", std::string_view(reinterpret_cast<const char*>(kBytes${index}), ${size})},\n")
    math(EXPR index "${index} + 1")
  endforeach()
  string(APPEND body "const BridgePackageFile ${table_name}[] = {\n${entries}};\n\n")
  set(body "${body}" PARENT_SCOPE)
  set(index "${index}" PARENT_SCOPE)
endfunction()

embed_table(kCoreFiles "${BASE}" "${core_files}")
embed_table(kProductionFiles "${BASE}" "${production_files}")
embed_table(kStubFiles "${BASE}/modular-avatar-stub" "${stub_files}")

set(retired_entries "")
foreach(rel IN LISTS retired_paths)
  string(APPEND retired_entries "    \"${rel}\",\n")
endforeach()
if(retired_entries STREQUAL "")
  set(retired_return "{}")
else()
  string(APPEND body "const std::string_view kRetiredPaths[] = {\n${retired_entries}};\n\n")
  set(retired_return "detail_bridge_package_files::kRetiredPaths")
endif()

file(WRITE "${OUTPUT}.tmp" "// Generated from src/unity-bridge/editor_package by cmake/embed_bridge_package.cmake.
#include \"unity-bridge/editor_package/bridge_package_files.hpp\"

namespace kiv::unity_bridge {
namespace detail_bridge_package_files {

${body}}  // namespace detail_bridge_package_files

std::span<const BridgePackageFile> core_bridge_package_files() {
  return detail_bridge_package_files::kCoreFiles;
}

std::span<const BridgePackageFile> production_bridge_package_files() {
  return detail_bridge_package_files::kProductionFiles;
}

std::span<const BridgePackageFile> modular_avatar_stub_files() {
  return detail_bridge_package_files::kStubFiles;
}

std::span<const std::string_view> retired_bridge_package_paths() {
  return ${retired_return};
}

}  // namespace kiv::unity_bridge
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
