#include "platform/file_version_reader.hpp"

namespace kiv::platform {

std::shared_ptr<const FileVersionReader> system_file_version_reader() { return pe_file_version_reader(); }

}  // namespace kiv::platform
