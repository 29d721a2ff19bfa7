// The drive-list mode: the machine's drive roots as one JSON line.
#pragma once

#include <string>
#include <vector>

#include "common/file_io.hpp"
#include "common/result.hpp"
#include "platform/drive_lister.hpp"

namespace kiv::provider_host {

// {"schemaVersion":"0.1","drives":[...]} written compactly, without newline.
std::string drive_list_document(const std::vector<std::string>& roots);

// Lists the drives and writes the document and a newline to `output_fd`.
// The failure is the operating system's text; nothing is written then.
Result<void, std::string> run_drive_list_mode(platform::DriveLister& drives, common::NativeFileHandle output_fd);

}  // namespace kiv::provider_host
