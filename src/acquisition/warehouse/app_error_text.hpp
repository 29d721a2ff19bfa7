// The one-line text of an application error that the warehouse import tasks
// put into the "reason" of an event when a generation submission stopped:
//
//   AppErrorV1 { schema_version: 1, code: "c", category: Validation, ...,
//                params: Some({"k": Text("v")}), ... }
//
// Members in declaration order; texts quoted with backslash escapes; the
// category by its capitalised name; absent optionals as None; parameter maps
// in key order with each value as Flag(..), Number(..) or Text(..), numbers
// in the shared float layout.
#pragma once

#include <string>

#include "orchestrator/records/task_records.hpp"

namespace kiv::acquisition {

std::string app_error_text(const orchestrator::AppErrorV1& error);

}  // namespace kiv::acquisition
