// A stand-in for the Unity Editor in tests of bridge runs: started by the
// real process runner with the Editor's command line, it does what the
// project's scenario file tells it instead of running Unity.
//
// It finds the project after "-projectPath" and there:
//   - records its arguments, environment and process id in
//     .fake-unity/invocation.json ({"argv": [...], "environment":
//     ["NAME=value", ...], "pid": n});
//   - reads .fake-unity/scenario.json of the project folder, or else of the
//     nearest parent folder that has one (so a test can script projects the
//     program makes, such as staging projects), {"steps": [...]}, and runs
//     the steps in order. Each step may wait "delayMs" first, then does one
//     thing:
//       {"log": "text"}          appends the text and a line feed to the file
//                                after "-logFile" (nothing without one)
//       {"sleepMs": n}           sleeps
//       {"waitForFile": "name"}  waits until <name> exists in the scenario's
//                                .fake-unity folder (a barrier the test
//                                opens; gives up after 30 s and exits with
//                                code 75)
//       {"createPreviews": true} creates .kiv/previews/<commandId>
//       {"result": "echo", "status": "failed"}
//                                writes a result echoing the request's
//                                version, command id and operation, with the
//                                status given ("succeeded" by default); the
//                                step's "data", "diagnostics" and "operation"
//                                replace the echoed ones, with "$COMMAND_ID"
//                                in their texts replaced by the command id
//       {"staging": true}        does what the bridge does for the request's
//                                staging operation, on plain files, and
//                                writes its succeeded result:
//                                "inspect_project" answers a fingerprint;
//                                "materialize_extracted_package" copies each
//                                extracted asset to its pathname in the
//                                project and answers a fingerprint;
//                                "create_local_vpm_package" moves Assets'
//                                entries into Packages/<id>/Runtime and
//                                writes Packages/<id>/package.json; other
//                                operations get the echo
//       {"resultText": "..."}    writes these exact bytes as the result
//       {"exit": n}              exits with code n
//       {"kill": true}           ends itself with SIGKILL
//   - exits with code 0 after the last step (also without a scenario).
// Results are written as the editor writes them: to "<result>.tmp", then
// renamed over the path after "-kivResult".
//
// Tests script it through the project folder, never through environment
// variables, so any number of them can run side by side.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/hash.hpp"
#include "common/json.hpp"

extern char** environ;

namespace fake_unity {

namespace fs = std::filesystem;
using kiv::json::Value;

std::string argument_after(int argc, char** argv, std::string_view name) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (name == argv[i]) return argv[i + 1];
  }
  return {};
}

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool write_all(const fs::path& path, std::string_view bytes, std::ios::openmode mode) {
  std::ofstream out(path, std::ios::binary | mode);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out.flush());
}

// `value` with every "$COMMAND_ID" in its texts replaced by `id`.
Value with_command_id(const Value& value, const std::string& id) {
  if (value.is_string()) {
    std::string text = value.get<std::string>();
    for (std::size_t at = text.find("$COMMAND_ID"); at != std::string::npos; at = text.find("$COMMAND_ID", at + id.size())) {
      text.replace(at, 11, id);
    }
    return text;
  }
  if (value.is_array() || value.is_object()) {
    Value out = value;
    for (auto it = out.begin(); it != out.end(); ++it) *it = with_command_id(*it, id);
    return out;
  }
  return value;
}

bool write_result(const fs::path& result_path, std::string_view bytes) {
  if (result_path.empty()) return false;
  fs::path temp = result_path;
  temp += ".tmp";
  if (!write_all(temp, bytes, std::ios::trunc)) return false;
  std::error_code ec;
  fs::rename(temp, result_path, ec);
  return !ec;
}

Value string_or(const Value& object, const char* key, Value fallback) {
  if (object.is_object() && object.contains(key)) return object[key];
  return fallback;
}

// The .fake-unity folder of the project, or of its nearest parent, that
// holds a scenario; the project's own when none does.
fs::path scenario_folder(const fs::path& project) {
  std::error_code ec;
  for (fs::path folder = fs::absolute(project, ec); !folder.empty(); folder = folder.parent_path()) {
    if (fs::exists(folder / ".fake-unity" / "scenario.json", ec)) return folder / ".fake-unity";
    if (folder == folder.parent_path()) break;
  }
  return project / ".fake-unity";
}

// The bridge's staging operations on plain files; answers the result's data.
Value run_staging_operation(const fs::path& project, const Value& request, const std::string& command_id) {
  const std::string operation = string_or(request, "operation", "").get<std::string>();
  const Value payload = string_or(request, "payload", Value::object());
  Value data = Value::object();
  std::error_code ec;
  if (operation == "materialize_extracted_package") {
    const fs::path folder = string_or(payload, "sourcePackagePath", "").get<std::string>();
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
      std::string pathname = read_all(entry.path() / "pathname");
      pathname = pathname.substr(0, pathname.find('\n'));
      if (pathname.empty() || pathname.find("..") != std::string::npos) continue;
      if (!fs::exists(entry.path() / "asset")) continue;
      fs::create_directories((project / pathname).parent_path(), ec);
      fs::copy_file(entry.path() / "asset", project / pathname, fs::copy_options::overwrite_existing, ec);
    }
  } else if (operation == "create_local_vpm_package") {
    const std::string id = string_or(payload, "packageId", "").get<std::string>();
    const fs::path package = project / "Packages" / id;
    fs::create_directories(package / "Runtime", ec);
    for (const auto& entry : fs::directory_iterator(project / "Assets", ec)) {
      fs::rename(entry.path(), package / "Runtime" / entry.path().filename(), ec);
    }
    const Value manifest{{"name", id},
                         {"displayName", string_or(payload, "packageDisplayName", "")},
                         {"version", string_or(payload, "packageVersion", "")},
                         {"unity", "2022.3"},
                         {"vpmDependencies", Value::object()}};
    write_all(package / "package.json", kiv::json::write_pretty(manifest) + "\n", std::ios::trunc);
    data["packageRoot"] = "Packages/" + id;
    return data;
  } else if (operation != "inspect_project") {
    return data;
  }
  data["projectFingerprint"] = kiv::common::sha256_digest_text("fake project after " + command_id);
  return data;
}

int run(int argc, char** argv) {
  const fs::path project = argument_after(argc, argv, "-projectPath");
  if (project.empty()) {
    std::fputs("fake-unity: no -projectPath\n", stderr);
    return 64;
  }
  const fs::path own = project / ".fake-unity";
  std::error_code ec;
  fs::create_directories(own, ec);

  Value invocation = Value::object();
  invocation["argv"] = Value::array();
  for (int i = 1; i < argc; ++i) invocation["argv"].push_back(std::string(argv[i]));
  invocation["environment"] = Value::array();
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) invocation["environment"].push_back(std::string(*e));
  invocation["pid"] = static_cast<long long>(::getpid());
  write_all(own / "invocation.json", kiv::json::write_pretty(invocation), std::ios::trunc);

  const fs::path log_path = argument_after(argc, argv, "-logFile");
  const fs::path result_path = argument_after(argc, argv, "-kivResult");
  Value request = Value::object();
  if (auto parsed = kiv::json::parse(read_all(argument_after(argc, argv, "-kivRequest")))) request = *parsed;
  const Value command_id = string_or(request, "commandId", "unknown");

  const fs::path scripted = scenario_folder(project);
  Value scenario = Value::object();
  if (fs::exists(scripted / "scenario.json")) {
    auto parsed = kiv::json::parse(read_all(scripted / "scenario.json"));
    if (!parsed) {
      std::fprintf(stderr, "fake-unity: bad scenario: %s\n", parsed.error().to_string().c_str());
      return 65;
    }
    scenario = *parsed;
  }
  if (!scenario.contains("steps")) return 0;

  for (const Value& step : scenario["steps"]) {
    if (step.contains("delayMs")) {
      std::this_thread::sleep_for(std::chrono::milliseconds(step["delayMs"].get<int>()));
    }
    if (step.contains("log")) {
      if (!log_path.empty()) write_all(log_path, step["log"].get<std::string>() + "\n", std::ios::app);
    } else if (step.contains("sleepMs")) {
      std::this_thread::sleep_for(std::chrono::milliseconds(step["sleepMs"].get<int>()));
    } else if (step.contains("waitForFile")) {
      const fs::path barrier = scripted / step["waitForFile"].get<std::string>();
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (!fs::exists(barrier)) {
        if (std::chrono::steady_clock::now() > give_up) return 75;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    } else if (step.contains("createPreviews")) {
      fs::create_directories(project / ".kiv/previews" / command_id.get<std::string>(), ec);
    } else if (step.contains("result") || step.contains("staging")) {
      Value result = Value::object();
      result["schemaVersion"] = string_or(request, "schemaVersion", 1);
      result["commandId"] = command_id;
      result["operation"] = string_or(request, "operation", "");
      result["status"] = string_or(step, "status", "succeeded");
      result["changedPaths"] = Value::array();
      result["diagnostics"] = Value::array();
      result["data"] = Value::object();
      for (const char* key : {"data", "diagnostics", "operation"}) {
        if (step.contains(key)) result[key] = with_command_id(step[key], command_id.get<std::string>());
      }
      if (step.contains("staging")) result["data"] = run_staging_operation(project, request, command_id.get<std::string>());
      if (!write_result(result_path, kiv::json::write_pretty(result))) return 66;
    } else if (step.contains("resultText")) {
      if (!write_result(result_path, step["resultText"].get<std::string>())) return 66;
    } else if (step.contains("exit")) {
      return step["exit"].get<int>();
    } else if (step.contains("kill")) {
      ::raise(SIGKILL);
    }
  }
  return 0;
}

}  // namespace fake_unity

int main(int argc, char** argv) {
  try {
    return fake_unity::run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fake-unity: %s\n", e.what());
    return 70;
  }
}
