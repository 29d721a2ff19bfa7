// Shared pieces of the Unity licence tests: a temporary folder, file
// helpers, a fake editor verifier, a scripted licence environment, a task
// context and Unity work lanes that record what they are given, and a fake
// Unity Editor program.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/path_text.hpp"
#include "provider-host/unity_license/license_environment.hpp"
#include "provider-host/unity_license/license_errors.hpp"
#include "provider-host/unity_license/unity_work_lanes.hpp"
#include "support/helper_stand_in.hpp"
#include "support/temp_dir.hpp"

namespace kiv::test {

namespace fs = std::filesystem;

// A private temporary folder; `dir / "name"` names an entry in it.
class LicenseTempDir : public test_support::TempDir {
 public:
  fs::path operator/(const std::string& name) const { return path() / name; }
};

inline void write_bytes(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Answers each asked path from a table (by the path's text); records the asks.
class FakeEditorVerifier final : public provider_host::EditorVerifier {
 public:
  void add(const fs::path& path, std::string version) { versions_[path.string()] = std::move(version); }
  Result<provider_host::VerifiedUnityEditor, provider_host::EditorVerifyFailure> verify_unity_editor(
      const fs::path& path) const override {
    std::lock_guard lock(mu_);
    asked_.push_back(path);
    const auto it = versions_.find(path.string());
    if (it == versions_.end()) {
      return Err(provider_host::EditorVerifyFailure{"kiv.editor_verify.target_missing", "missing", {}});
    }
    return provider_host::VerifiedUnityEditor{path.string(), it->second, path.parent_path().string()};
  }
  std::vector<fs::path> asked() const {
    std::lock_guard lock(mu_);
    return asked_;
  }

 private:
  std::map<std::string, std::string> versions_;
  mutable std::mutex mu_;
  mutable std::vector<fs::path> asked_;
};

// A licence environment whose answers the test sets.
class ScriptedLicenseEnvironment final : public provider_host::UnityLicenseEnvironment {
 public:
  // Observations returned in turn; the last one repeats.
  std::vector<std::optional<bool>> client_running = {true};
  // Editors returned by `resolve_editor` in turn; the last one repeats.
  std::vector<Result<provider_host::ResolvedEditor, orchestrator::AppErrorV1>> editors = {
      provider_host::ResolvedEditor{"/opt/unity/Editor/Unity.exe", "2022.3.22f1"}};
  // Called by `ensure_licensing_client` with the stop check.
  std::function<bool(const provider_host::ShouldStop&)> on_ensure = [](const auto&) { return true; };

  provider_host::UnityLicenseObservation observe() const override {
    std::lock_guard lock(mu_);
    provider_host::UnityLicenseObservation o;
    o.licensing_client_running = client_running[std::min(observes_, client_running.size() - 1)];
    ++observes_;
    return o;
  }
  Result<provider_host::ResolvedEditor, orchestrator::AppErrorV1> resolve_editor(
      std::string_view editor_path) const override {
    std::lock_guard lock(mu_);
    resolved_paths_.emplace_back(editor_path);
    return editors[std::min(resolved_paths_.size() - 1, editors.size() - 1)];
  }
  bool ensure_licensing_client(const provider_host::ShouldStop& should_stop) const override {
    {
      std::lock_guard lock(mu_);
      ++ensures_;
    }
    return on_ensure(should_stop);
  }

  std::size_t observes() const { std::lock_guard lock(mu_); return observes_; }
  std::size_t ensures() const { std::lock_guard lock(mu_); return ensures_; }
  std::vector<std::string> resolved_paths() const { std::lock_guard lock(mu_); return resolved_paths_; }

 private:
  mutable std::mutex mu_;
  mutable std::size_t observes_ = 0;
  mutable std::size_t ensures_ = 0;
  mutable std::vector<std::string> resolved_paths_;
};

// A task context that records progress and answers cancellation from a
// predicate over the number of times it was asked.
class RecordingTaskContext final : public provider_host::UnityLaneTaskContext {
 public:
  std::function<bool(int asks)> cancel_when = [](int) { return false; };

  bool is_task_cancellation_requested() override { return cancel_when(++asks_); }
  void report_task_progress(const json::Value& payload) override { progress.push_back(payload); }
  void mark_task_succeeded_with_warnings() override { warnings = true; }

  std::vector<json::Value> progress;
  bool warnings = false;

 private:
  std::atomic<int> asks_{0};
};

// Unity work lanes that keep every submission and accept it as "task-1", or
// refuse it with a set error. The body is dropped, never run: it holds the
// licence service, which holds these lanes, and keeping it would tie the two
// together for good.
class RecordingUnityLanes final : public provider_host::UnityWorkLanes {
 public:
  struct Accepted {
    provider_host::UnityLaneSubmission submission;
    std::string command_kind;
    std::string idempotency_key;
    std::string fingerprint;
  };
  Result<orchestrator::CommandAcceptedV1, orchestrator::AppErrorV1> accept_unity_lane_task(
      provider_host::UnityLaneSubmission submission, std::string_view command_kind,
      std::string_view idempotency_key, std::string_view request_fingerprint) override {
    if (refusal) return Err(*refusal);
    submission.body = orchestrator::TaskBody{};
    accepted.push_back(Accepted{std::move(submission), std::string(command_kind), std::string(idempotency_key),
                                std::string(request_fingerprint)});
    orchestrator::CommandAcceptedV1 receipt;
    receipt.task_id = "task-" + std::to_string(accepted.size());
    return receipt;
  }
  std::optional<orchestrator::AppErrorV1> refusal;
  std::vector<Accepted> accepted;
};

// A fake Unity Editor: a program that records its arguments and its working
// folder, copies a chosen text to the file after "-logFile" (unless told to
// write no log), then sleeps or exits with a chosen code. A shell program,
// or on Windows the build's helper program acting out the same steps.
struct FakeUnityEditor {
  fs::path program;
  fs::path argv_file;
  fs::path cwd_file;
  fs::path log_source;

  explicit FakeUnityEditor(const fs::path& folder) {
    program = folder / "Editor" / "Unity.exe";
    argv_file = folder / "argv.txt";
    cwd_file = folder / "cwd.txt";
    log_source = folder / "log-source.txt";
  }

  void write(std::string_view log, int exit_code, bool write_log = true, int sleep_seconds = 0) const {
    write_bytes(log_source, log);
    if (common::native_paths_are_windows()) {
      std::vector<std::string> lines = {"args " + common::path_to_utf8(argv_file),
                                        "cwd " + common::path_to_utf8(cwd_file)};
      if (write_log) lines.push_back("log " + common::path_to_utf8(log_source));
      if (sleep_seconds > 0) lines.push_back("sleep " + std::to_string(sleep_seconds * 1000));
      lines.push_back("exit " + std::to_string(exit_code));
      test_support::make_helper_stand_in(program, lines);
      return;
    }
    std::string script = "#!/bin/sh\n";
    script += ": > '" + argv_file.string() + "'\n";
    script += "for a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + argv_file.string() + "'; done\n";
    script += "pwd > '" + cwd_file.string() + "'\n";
    if (write_log) {
      script += "log=\n";
      script += "while [ $# -gt 0 ]; do if [ \"$1\" = -logFile ]; then log=$2; fi; shift; done\n";
      script += "cp '" + log_source.string() + "' \"$log\"\n";
    }
    if (sleep_seconds > 0) script += "sleep " + std::to_string(sleep_seconds) + "\n";
    script += "exit " + std::to_string(exit_code) + "\n";
    write_bytes(program, script);
    fs::permissions(program, fs::perms::owner_all);
  }

  std::vector<std::string> arguments() const {
    std::vector<std::string> out;
    std::ifstream in(argv_file);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
};

inline bool is_licence_error(const orchestrator::AppErrorV1& e, std::string_view code) {
  return e.code == "kiv.unity_license." + std::string(code) &&
         e.message_key == provider_host::kUnityLicenseMessageKey &&
         e.correlation_id == provider_host::kUnityLicenseCorrelationId && e.recoverable && !e.retryable &&
         !e.params && e.category == (code == provider_host::kUnityLicenseUnavailable
                                         ? orchestrator::ErrorCategory::Unavailable
                                         : orchestrator::ErrorCategory::Validation);
}

}  // namespace kiv::test
