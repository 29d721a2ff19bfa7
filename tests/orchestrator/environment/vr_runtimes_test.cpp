/*
 * Checks the detection of VR runtimes on a made-up machine, with closest attention to the OpenXR
 * runtime and ALVR. OpenXR is found through a registry value that leads to a JSON manifest, ALVR
 * through an install folder or, failing that, a driver listed in the OpenVR path file. The tests
 * compare whole serialized items, so the order of members counts as well as their values. They
 * keep "not detected" apart from "detection failed": the latter means that something was there but
 * could not be read as expected.
 */
#include "orchestrator/environment/vr_runtimes.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "machine_fixture.hpp"
#include "support/file_system_traits.hpp"

namespace kiv::orchestrator {
namespace vr_runtimes_test {

using testing::compact;
using testing::json_text;
using testing::json_texts;
using testing::Machine;
constexpr auto HKLM = platform::RegistryHive::LocalMachine;
constexpr auto HKCU = platform::RegistryHive::CurrentUser;
constexpr const char* kOpenXr = R"(SOFTWARE\Khronos\OpenXR\1)";

// The presence is put in quotes here, but error and facts are inserted as raw JSON. A caller
// therefore passes null for no error, and an error code with its own quotes.
std::string openxr_item(const std::string& presence, const std::string& error, const std::string& facts) {
  return R"({"schemaVersion":1,"checkId":"openxr_runtime","zone":"play","presence":")" + presence +
         R"(","errorCode":)" + error + R"(,"facts":)" + facts + "}";
}

TEST(OpenXrRuntime, ActiveRuntimeOfTheMachineThenOfTheUser) {
  Machine m;
  EXPECT_EQ(compact(observe_openxr_runtime(m.defaults)),
            openxr_item("not_detected", "null",
                        R"({"registryKeys":["HKLM\\SOFTWARE\\Khronos\\OpenXR\\1:ActiveRuntime",)"
                        R"("HKCU\\SOFTWARE\\Khronos\\OpenXR\\1:ActiveRuntime"]})"));

  const auto steam = m.tree.file("steamxr_win64.json",
                                 R"({"file_format_version":"1.0.0","runtime":{"name":"SteamVR","library_path":"x.dll"}})");
  const auto oculus = m.tree.file("oculus_openxr_64.json", R"({"runtime":{"name":"Oculus"}})");
  // Only the user's value exists at this point, so it is used. Once the machine value is added
  // below, that one decides, although the user's value is still set.
  m.registry->set_string(HKCU, kOpenXr, "ActiveRuntime", oculus.string());
  EXPECT_EQ(compact(observe_openxr_runtime(m.defaults)),
            openxr_item("detected", "null",
                        R"({"activeRuntimePath":)" + json_text(oculus.string()) + R"(,"runtimeName":"Oculus"})"));

  m.registry->set_string(HKLM, kOpenXr, "ActiveRuntime", steam.string());
  EXPECT_EQ(observe_openxr_runtime(m.defaults).facts["runtimeName"], "SteamVR");

  // Present but empty still wins over the user's value; the empty path fails to read.
  m.registry->set_string(HKLM, kOpenXr, "ActiveRuntime", "");
  EXPECT_EQ(compact(observe_openxr_runtime(m.defaults)),
            openxr_item("detection_failed", R"("kiv.env.read_failed")", R"({"activeRuntimePath":""})"));
}

TEST(OpenXrRuntime, ManifestsThatDoNotNameTheRuntime) {
  Machine m;
  // A FIFO with no writer would block a plain open for reading, so the observer has to turn it
  // down by file type. Where none can be made, the whole test is skipped, including the manifests
  // that need no FIFO.
  const auto fifo = m.tree / "fifo.json";
  if (!kiv::test_support::make_fifo(fifo)) GTEST_SKIP() << kiv::test_support::kNoFifos;
  // Each entry breaks a different step: a name that is no string, text that is cut off, no name at
  // all, a folder, a FIFO and a path that does not exist. Even the last one is a failure and not
  // "not detected", because the registry value claims that a runtime is active.
  const std::string manifests[] = {
      m.tree.file("number.json", R"({"runtime":{"name":7}})").string(),
      m.tree.file("broken.json", R"({"runtime":)").string(),
      m.tree.file("nameless.json", R"({"runtime":{}})").string(),
      m.tree.dir("folder.json").string(),
      fifo.string(),
      m.at("missing.json"),
  };
  for (const auto& manifest : manifests) {
    // Setting the value again replaces the one before, so each pass sees a single manifest.
    m.registry->set_string(HKLM, kOpenXr, "ActiveRuntime", manifest);
    EXPECT_EQ(compact(observe_openxr_runtime(m.defaults)),
              openxr_item("detection_failed", R"("kiv.env.read_failed")",
                          R"({"activeRuntimePath":)" + json_text(manifest) + "}"))
        << manifest;
  }
}

TEST(Alvr, InstallFolderThenRegisteredDriver) {
  Machine m;
  const std::string candidates = json_texts({m.at("local/alvr")});
  const auto not_detected = R"({"schemaVersion":1,"checkId":"alvr","zone":"play","presence":"not_detected",)"
                            R"("errorCode":null,"facts":{"searchedCandidates":)" + candidates + "}}";
  EXPECT_EQ(compact(observe_alvr(m.defaults)), not_detected);

  // The runtime path file: the first candidate that is a regular file.
  m.defaults.openvr_paths_files.insert(m.defaults.openvr_paths_files.begin(), m.tree.dir("vrpath-folder"));
  // The folder inserted at index 0 moved the original first candidate to index 1. The folder stays
  // in the list for the rest of the test and has to be passed over each time.
  const auto vrpath = m.defaults.openvr_paths_files[1];
  // Entries that are not strings are ignored, and so is a driver path that does not mention ALVR.
  // The search reaches the fourth entry past 7, "other" and null.
  m.tree.file("local/openvr/openvrpaths.vrpath",
              R"({"config":[],"external_drivers":[7,"C:\\Drivers\\other",null,"C:\\Drivers\\ALVR Server\\driver"],)"
              R"("jsonid":"vrpathreg","runtime":[],"version":1})");
  EXPECT_EQ(compact(observe_alvr(m.defaults)),
            R"({"schemaVersion":1,"checkId":"alvr","zone":"play","presence":"detected","errorCode":null,)"
            R"("facts":{"registeredDriver":"C:\\Drivers\\ALVR Server\\driver"}})");

  // Valid JSON of an unexpected shape counts as "no driver registered", not as an error. The last
  // content is not even an object, and the one before it holds a string where a list belongs.
  for (const char* content : {R"({"external_drivers":[1,"C:\\Drivers\\other"]})", R"({"external_drivers":null})",
                              R"({"external_drivers":"alvr"})", R"([])"}) {
    m.tree.file("local/openvr/openvrpaths.vrpath", content);
    EXPECT_EQ(compact(observe_alvr(m.defaults)), not_detected) << content;
  }
  // Text that does not parse is a failure, since nobody can tell whether a driver was registered.
  // The searched folders are still reported with it.
  m.tree.file("local/openvr/openvrpaths.vrpath", "{not json");
  EXPECT_EQ(compact(observe_alvr(m.defaults)),
            R"({"schemaVersion":1,"checkId":"alvr","zone":"play","presence":"detection_failed",)"
            R"("errorCode":"kiv.env.read_failed","facts":{"searchedCandidates":)" + candidates + "}}");

  // A link to a runtime path file is not taken.
  std::filesystem::remove(vrpath);
  if (!kiv::test_support::make_symlink(m.tree.file("real.vrpath", R"({"external_drivers":["alvr"]})"), vrpath)) GTEST_SKIP() << kiv::test_support::kNoSymlinks;
  EXPECT_EQ(compact(observe_alvr(m.defaults)), not_detected);

  // An install folder decides before the (malformed) runtime path file is read.
  m.tree.dir("local/alvr");
  // The link has to go first: an ordinary write to this path would follow it and change the link's
  // target, leaving a link in place.
  std::filesystem::remove(vrpath);
  m.tree.file("local/openvr/openvrpaths.vrpath", "{not json");
  EXPECT_EQ(compact(observe_alvr(m.defaults)),
            R"({"schemaVersion":1,"checkId":"alvr","zone":"play","presence":"detected","errorCode":null,)"
            R"("facts":{"root":)" + json_text(m.at("local/alvr")) + R"(,"searchedCandidates":)" + candidates + "}}");
}

TEST(VrRuntimes, TwelveItemsInOrder) {
  Machine m;
  m.tree.dir("programs/Varjo");
  std::vector<std::string> ids;
  for (const auto& item : observe_vr_runtimes(m.defaults)) {
    EXPECT_EQ(item.zone, CheckZone::Play);
    ids.push_back(item.check_id);
    if (item.check_id == "varjo_runtime") {
      // The list of searched candidates stays complete even though the first one matched. If the
      // item were missing, this check would not run, but the comparison of ids after the loop
      // would then fail.
      EXPECT_EQ(item.facts.dump(), R"({"root":)" + json_text(m.at("programs/Varjo")) + R"(,"searchedCandidates":)" +
                                       json_texts({m.at("programs/Varjo"), m.at("Varjo")}) + "}");
    }
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"steamvr", "openxr_runtime", "oculus_runtime", "pico_runtime",
                                           "vive_runtime", "virtual_desktop", "alvr", "psvr2", "bigscreen_beyond",
                                           "pimax_runtime", "varjo_runtime", "hp_omnicept"}));
}

}  // namespace
}  // namespace kiv::orchestrator
