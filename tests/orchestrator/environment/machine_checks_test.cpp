/*
 * Tests the checks for disk space, Windows version, display adapters and network one at a time,
 * along with the two converters that turn diagnostics and editors into fact objects. Each test
 * starts from its own Machine, changes its registry, folders or endpoints and calls the check
 * again, so later expectations build on the values set before them. Many results are compared as
 * compact JSON text, which also fixes the order of the keys and the difference between null and a
 * missing key.
 */
#include "orchestrator/environment/machine_checks.hpp"

#include <gtest/gtest.h>

#include "machine_fixture.hpp"
#include "support/loopback_server.hpp"

namespace kiv::orchestrator {
namespace machine_checks_test {

using testing::compact;
using testing::json_text;
using testing::Machine;
constexpr auto HKLM = platform::RegistryHive::LocalMachine;
// The path is written without its hive, which is passed separately; the registryKey fact shows
// both joined, with HKLM in front.
constexpr const char* kWindows = R"(SOFTWARE\Microsoft\Windows NT\CurrentVersion)";
// The parent of the numbered adapter keys. The test appends "\\0000" and the like to it.
constexpr const char* kAdapters = R"(SYSTEM\CurrentControlSet\Control\Class\{4d36e968-e325-11ce-bfc1-08002be10318})";

using Listener = test_support::TcpListener;

TEST(DiskSpace, FreeAndTotalBytesOrTheTargetAlone) {
  Machine m;
  const auto home = m.tree.dir("home");
  auto item = observe_disk_space(home, CheckZone::Create);
  EXPECT_EQ(item.presence, CheckPresence::Detected);
  EXPECT_EQ(item.zone, CheckZone::Create);
  EXPECT_FALSE(item.error_code);
  std::vector<std::string> keys;
  for (const auto& [key, value] : item.facts.items()) keys.push_back(key);
  // The keys are collected in the order they are stored, so this checks their order as well as
  // their names.
  EXPECT_EQ(keys, (std::vector<std::string>{"target", "freeBytes", "totalBytes"}));
  EXPECT_EQ(item.facts["target"], home.string());
  EXPECT_TRUE(item.facts["freeBytes"].is_number_unsigned());
  EXPECT_GT(item.facts["totalBytes"].get<std::uint64_t>(), 0u);
  // The figures depend on the disk the test runs on, so only their relation can be checked.
  EXPECT_LE(item.facts["freeBytes"].get<std::uint64_t>(), item.facts["totalBytes"].get<std::uint64_t>());

  // A folder that does not exist is a failed detection with an error code, not a plain
  // not_detected, and the facts then hold the target without either figure.
  EXPECT_EQ(compact(observe_disk_space(m.tree / "missing", CheckZone::Play)),
            R"({"schemaVersion":1,"checkId":"disk_space","zone":"play","presence":"detection_failed",)"
            R"("errorCode":"kiv.env.read_failed","facts":{"target":)" + json_text(m.at("missing")) + "}}");
  // Parts of a path that are not valid Unicode are shown as U+FFFD.
  EXPECT_EQ(observe_disk_space(m.tree / "bad\xFF", CheckZone::Play).facts["target"], m.at("bad\xEF\xBF\xBD"));
}

TEST(WindowsVersion, ThreeValuesOrTheKey) {
  Machine m;
  EXPECT_EQ(compact(observe_windows_version(m.defaults)),
            R"({"schemaVersion":1,"checkId":"windows","zone":"play","presence":"not_detected","errorCode":null,)"
            R"("facts":{"registryKey":"HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion"}})");
  // Two of the three values are enough for a detected result: the missing DisplayVersion is
  // written as null, and the registryKey fact is gone.
  m.registry->set_string(HKLM, kWindows, "ProductName", "Windows 10 Pro");
  m.registry->set_string(HKLM, kWindows, "CurrentBuildNumber", "22631");
  EXPECT_EQ(observe_windows_version(m.defaults).facts.dump(),
            R"({"productName":"Windows 10 Pro","displayVersion":null,"build":"22631"})");
  m.registry->set_string(HKLM, kWindows, "DisplayVersion", "23H2");
  EXPECT_EQ(observe_windows_version(m.defaults).facts.dump(),
            R"({"productName":"Windows 10 Pro","displayVersion":"23H2","build":"22631"})");
}

TEST(DisplayAdapters, SubkeysZeroToNineInOrder) {
  Machine m;
  EXPECT_EQ(compact(observe_display_adapters(m.defaults)),
            R"({"schemaVersion":1,"checkId":"gpu","zone":"play","presence":"not_detected","errorCode":null,)"
            R"("facts":{"gpus":[]}})");
  // Written with 0002 before 0000, to show that the result follows the key numbers and not the
  // order of writing.
  m.registry->set_string(HKLM, std::string(kAdapters) + "\\0002", "DriverDesc", "Second");
  m.registry->set_string(HKLM, std::string(kAdapters) + "\\0000", "DriverDesc", "First");
  // A number of four bytes where a text is expected. It is read as no value, and the adapters
  // behind it are still listed.
  m.registry->set_raw(HKLM, std::string(kAdapters) + "\\0001", "DriverDesc", platform::RegistryValueType::Dword,
                      std::string(4, '\0'));
  // Lies past 0009, the last key that is looked at, so "Eleventh" must not appear.
  m.registry->set_string(HKLM, std::string(kAdapters) + "\\0010", "DriverDesc", "Eleventh");
  EXPECT_EQ(read_display_adapter_driver_desc(m.defaults, "0001"), std::nullopt);
  auto item = observe_display_adapters(m.defaults);
  EXPECT_EQ(item.presence, CheckPresence::Detected);
  EXPECT_EQ(item.facts.dump(), R"({"gpus":["First","Second"]})");
}

TEST(Network, ReachableAndUnreachableEndpointsInListOrder) {
  Machine m;
  EXPECT_EQ(compact(observe_network(m.defaults)),
            R"({"schemaVersion":1,"checkId":"network","zone":"play","presence":"not_detected","errorCode":null,)"
            R"("facts":{"reachable":[],"unreachable":[]}})");

  Listener open;
  Listener closed;
  // The port was just in use by this listener and is now closed, which gives a well-formed
  // endpoint that does not answer. Its text is still asked for below.
  closed.close();
  // Besides the closed port, three entries are malformed: one without a port, one with a port that
  // is no number and one without a host. They must end up as unreachable and not stop the check.
  m.defaults.reachability_endpoints = {closed.endpoint(), "127.0.0.1", open.endpoint(), "127.0.0.1:notaport",
                                       open.endpoint("localhost"), ":443"};
  auto item = observe_network(m.defaults);
  EXPECT_EQ(item.presence, CheckPresence::Detected);
  EXPECT_EQ(item.facts["reachable"], (json::Value{open.endpoint(), open.endpoint("localhost")}));
  // Each list keeps the order of the endpoint list, with the reachable entries taken out from
  // between the others.
  EXPECT_EQ(item.facts["unreachable"],
            (json::Value{closed.endpoint(), "127.0.0.1", "127.0.0.1:notaport", ":443"}));
}

TEST(FactObjects, DiagnosticsAndEditors) {
  // An empty input gives an empty array, not null.
  EXPECT_EQ(manager_diagnostics_to_fact_objects({}).dump(), "[]");
  EXPECT_EQ(unity_editors_to_fact_objects({}).dump(), "[]");
  EXPECT_EQ(manager_diagnostics_to_fact_objects({{"kiv.a", DiagnosticSeverity::Error, "d1"},
                                                 {"kiv.b", DiagnosticSeverity::Info, "d2"}})
                .dump(),
            R"([{"code":"kiv.a","severity":"error","detail":"d1"},{"code":"kiv.b","severity":"info","detail":"d2"}])");
  // The two versions differ in their letter: 22f1 is the production target, while the t in 2t3
  // puts the editor in the tuanjie_family class with its own guidance code.
  EXPECT_EQ(unity_editors_to_fact_objects({{*parse_unity_version("2022.3.22f1"), "/e/2022.3.22f1"},
                                           {*parse_unity_version("2022.3.2t3"), "/e/2022.3.2t3"}})
                .dump(),
            R"([{"version":"2022.3.22f1","path":"/e/2022.3.22f1","classification":"production_target",)"
            R"("guidanceCode":"kiv.env_managers.editor_production_target"},)"
            R"({"version":"2022.3.2t3","path":"/e/2022.3.2t3","classification":"tuanjie_family",)"
            R"("guidanceCode":"kiv.env_managers.editor_tuanjie_unsupported"}])");
}

}  // namespace
}  // namespace kiv::orchestrator
