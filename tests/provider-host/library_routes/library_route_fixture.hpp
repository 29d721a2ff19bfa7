// The library and warehouse routes over a fixture library database, the
// real task runtime and a warehouse root in temp folders: requests go through
// the dispatcher's handlers with the whole payload, as the frame loop hands
// them on.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "acquisition/warehouse_task_fixture.hpp"
#include "provider-host/host/family_routes.hpp"
#include "provider-host/host/host_state.hpp"
#include "provider-host/library_routes/library_routes.hpp"
#include "provider-host/library_routes/warehouse_routes.hpp"

namespace library_route_fixture {

namespace fs = std::filesystem;
using kiv::json::Value;

class LibraryRouteTest : public warehouse_task_fixture::WarehouseTaskTest {
 protected:
  LibraryRouteTest() {
    fs::create_directories(root);
    service->data_root = root;
    service->library = db.store;
    service->runtime = runtime;
    service->clock = clock;
    state.task_store = store;
    state.acquisition = service;
  }

  // Every task a test started ends before its folders go away.
  ~LibraryRouteTest() override {
    std::set<std::string> open;
    for (const auto& event : drain_events()) {
      if (event.kind == kiv::orchestrator::TaskEventKind::Accepted) open.insert(event.task_id);
      if (event.kind == kiv::orchestrator::TaskEventKind::Completed) open.erase(event.task_id);
    }
    for (const std::string& id : open) events_until_completed(id);
  }

  // The response to `method` with the payload members given; a payload
  // member left empty is left out.
  Value call(const std::string& method, const std::string& kind, const Value& params,
             const std::string& command_id = "", const std::string& correlation = "c1") {
    Value payload = Value::object();
    payload["method"] = method;
    if (!kind.empty()) payload["kind"] = kind;
    if (!params.is_discarded()) payload["params"] = params;
    if (!command_id.empty()) payload["commandId"] = command_id;
    return call_payload(method, payload, correlation);
  }

  Value call_payload(const std::string& method, const Value& payload, const std::string& correlation = "c1") {
    if (method.starts_with("warehouse.")) {
      return kiv::provider_host::handle_warehouse_request(state.acquisition.get(), method, payload, "r1",
                                                          correlation);
    }
    return kiv::provider_host::handle_library_request(kiv::provider_host::library_route_services(state), method,
                                                      payload, "r1", correlation);
  }

  // Waits for the task to end and answers its stored record.
  kiv::orchestrator::StoredTask await_task(const Value& task_id) {
    const std::string id = task_id.is_string() ? task_id.get<std::string>() : "";
    events_until_completed(id);
    return stored(id);
  }

  // The id of the task accepted last among the events seen so far.
  std::string last_accepted() {
    std::string id;
    for (const auto& event : drain_events()) {
      if (event.kind == kiv::orchestrator::TaskEventKind::Accepted) id = event.task_id;
    }
    return id;
  }

  // Params that the payload leaves out.
  static Value absent() { return Value(Value::value_t::discarded); }

  static std::string code(const Value& response) {
    return response.contains("error") ? response["error"]["code"].get<std::string>() : "(ok)";
  }

  kiv::provider_host::HostState state;
  std::shared_ptr<kiv::provider_host::AcquisitionService> service =
      std::make_shared<kiv::provider_host::AcquisitionService>();
};

}  // namespace library_route_fixture
