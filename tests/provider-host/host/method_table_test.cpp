// The method tables as one whole: every name routes to the family whose
// table holds it, no name is listed twice, and the capability entries and
// the rows that stand behind them agree.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>
#include <set>
#include <string>

#include "provider-host/host/capability_table.hpp"
#include "provider-host/host/method_table.hpp"

namespace method_table_test {

namespace ph = kiv::provider_host;

// The bool from the insert is false for a name that is already in the set, which is how a repeated
// row shows. These checks don't stop the loop, so one run reports each bad row, and the collected
// names then serve the sample below.
TEST(MethodTables, EveryRowRoutesToItsOwnFamilyAndNoNameRepeats) {
  std::set<std::string> names;
  for (const ph::MethodDescription& row : ph::method_descriptions()) {
    EXPECT_TRUE(names.insert(std::string(row.name)).second) << row.name << " is listed twice";
    EXPECT_EQ(ph::route_method(row.name), row.family) << row.name;
  }
  // A sample of each family's own names, so that a table left out of the
  // descriptions shows.
  for (const char* name : {"terms.checkUse", "environment.checkUnityLicense", "yox.production.get",
                           "production.getPlan", "download.retry", "catalog.list", "catalog.observeProduct",
                           "library.importPaths", "dependencies.lookup", "downloads.listCompleted",
                           "recipeDraft.get", "recipe.exportProjectDraft", "recipe.resolve", "plan.approve",
                           "job.execute", "record.get", "inspection.requestRun", "warehouse.import",
                           "project.import-copy", "packages.createProject", "tools.actInstaller",
                           "tools.observeConnection", "environment.stopPlay", "environment.testWebsites",
                           "environment.getScenarioSop", "environment.executeDeployment",
                           "environment.observeGameWindow", "environment.inspectManagerApps",
                           "application.getSnapshot", "task.requestCancellation", "release.openForInspection"}) {
    EXPECT_TRUE(names.contains(name)) << name << " has no row";
  }
}

// Rows and capability entries are compared both ways: an operation that a row names must be
// listed, and a listed operation must be named by at least one row.
TEST(MethodTables, CapabilityEntriesAndTheirRowsAgree) {
  std::map<std::string, ph::HostService> service_of;
  for (const ph::MethodDescription& row : ph::method_descriptions()) {
    // A row without an operation has no entry to agree with. Kept in, it would put an empty key
    // into the map and fail the lookup further down.
    if (row.operation.empty()) continue;
    // When the operation is already present, emplace leaves the stored service alone and returns
    // that element. Later rows are therefore compared with the first row that named the operation.
    const auto first = service_of.emplace(std::string(row.operation), row.service).first;
    EXPECT_EQ(first->second, row.service) << row.name << " needs another service than " << row.operation;
  }
  const ph::HostState state;
  const kiv::json::Value operations = ph::build_capability_operations(state);
  std::set<std::string> listed;
  for (const kiv::json::Value& entry : operations) listed.insert(entry["operationId"].get<std::string>());
  // The set drops repeats, so an id listed twice leaves it smaller than the number of entries
  // built.
  EXPECT_EQ(listed.size(), ph::kCapabilityCount);
  for (const auto& [operation, service] : service_of) {
    EXPECT_TRUE(listed.contains(operation)) << operation << " is named by a row but not listed";
  }
  for (const std::string& operation : listed) {
    EXPECT_TRUE(service_of.contains(operation)) << operation << " stands behind no method";
  }
}

}  // namespace method_table_test
