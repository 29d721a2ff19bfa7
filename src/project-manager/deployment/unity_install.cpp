/*
 * Checks, runs and interprets a Unity command-line tool for one deployment step at a time.
 * `run_unity_cli_step` repeats the probe and compares the result with the plan's record, then
 * either takes the managed editor road or builds one install command for the tool. Child processes
 * go through `run_unity_cli`, which fixes their environment and output cap, and the reader
 * functions turn a finished run into a `DeploymentCode`. No state is kept between calls: a step's
 * input comes in `UnityCliStep`, and progress leaves through the report callback, whose answer can
 * end the step early.
 */
#include "project-manager/deployment/unity_install.hpp"

#include <cerrno>

#include <nlohmann/json.hpp>

#include "common/base64.hpp"
#include "common/file_io.hpp"
#include "common/hash.hpp"
#include "common/json.hpp"
#include "common/path_text.hpp"
#include "common/unicode.hpp"
#include "project-manager/deployment/unity_cli_bootstrap.hpp"
#include "project-manager/installers/installer_checks.hpp"

namespace kiv::project_manager {

namespace detail_unity_install {

namespace fs = std::filesystem;
using orchestrator::DeploymentAction;
using orchestrator::InstallerKind;
using orchestrator::ProcessOutput;
using namespace std::chrono_literals;

// Both tools get this list after a single `--module` switch, so a change here alters the managed
// and the Hub command together.
const std::vector<std::string> kModules = {"android", "android-sdk-ndk-tools", "android-open-jdk"};

DeploymentCode code(std::string_view text) { return DeploymentCode(text); }

// A missing exit code counts as unclean and is tested before it is dereferenced. `job_drained` is
// not part of this test; `read_cli_editors_add_result` asks for it in addition.
bool is_clean(const ProcessOutput& out) {
  return !out.time_limit_reached && !out.stopped_on_request && out.exit_code && *out.exit_code == 0 &&
         !out.output_truncated;
}

// Plain, case-sensitive substring search in which the order of the parts does not matter. A help
// text may gain lines without failing the probe, but a renamed switch fails it.
bool contains_all(const std::string& text, std::initializer_list<std::string_view> parts) {
  for (std::string_view part : parts) {
    if (text.find(part) == std::string::npos) return false;
  }
  return true;
}

// Folds a failed start, a timeout, cut output and a non-zero exit into "nothing", since the probe
// needs no reason. The 30 seconds apply to each run: the four runs of a managed probe can take up
// to about 120 seconds, the two of a Hub probe about 60.
std::optional<ProcessOutput> clean_run(orchestrator::ProcessRunner& runner, const fs::path& program,
                                       std::vector<std::string> arguments) {
  auto run = run_unity_cli(runner, program, std::move(arguments), 30s);
  if (!run || !is_clean(*run)) return std::nullopt;
  return std::move(run).value();
}

// File kind and signer are both read through the one open handle, so the two answers concern the
// same file even if the path comes to name another one meanwhile.
bool has_unity_signer(const platform::SignatureVerifier& signatures, const fs::path& path) {
  auto file = common::File::open(path, {.follow_links = true});
  if (!file) return false;
  auto st = file->info();
  if (!st || st->kind != common::FileKind::Regular) return false;
  return check_authenticode_signer(signatures, file->native_handle(), kUnitySigners);
}

// "data"/"editor"/<key> of a dry-run answer is exactly `want`.
bool editor_member_is(const json::Value& answer, const char* key, std::string_view want) {
  // The type is tested at each level, so an answer of another shape gives false instead of an
  // exception; `get_ref` would throw if, say, "version" held a number.
  if (!answer.is_object()) return false;
  const auto data = answer.find("data");
  if (data == answer.end() || !data->is_object()) return false;
  const auto editor = data->find("editor");
  if (editor == data->end() || !editor->is_object()) return false;
  const auto member = editor->find(key);
  return member != editor->end() && member->is_string() && member->get_ref<const std::string&>() == want;
}

// The dry run describes the expected release, or the code why not.
Result<void, DeploymentCode> check_dry_run(const ProcessOutput& output, const std::string& checksum) {
  // Reading the run's outcome first lets a timed-out, cut or failed dry run keep its own code; the
  // release is compared only in an answer that reports success.
  KIV_TRY_VOID(read_cli_install_result(output, DeploymentAction::InstallEditor));
  auto answer = json::parse(output.stdout_text);
  if (!answer) return Err(code(kVendorResultUnreadable));
  // An empty expected checksum is refused outright. Without that test, a digest that was never set
  // would match an answer whose "checksum" is an empty string.
  if (!editor_member_is(*answer, "version", kUnityEditorVersion) ||
      !editor_member_is(*answer, "architecture", "x86_64") || checksum.empty() ||
      !editor_member_is(*answer, "checksum", checksum)) {
    return Err(code(kEditorSourceChanged));
  }
  return ok;
}

// A value answered by the callback means stop and becomes the step's error; no value means carry
// on.
Result<void, DeploymentCode> report_or(const StepCallback& report, orchestrator::DeploymentActivity activity) {
  if (auto answered = report(activity)) return Err(*answered);
  return ok;
}

// The tool's own `install` command serves here only as a dry run that confirms which release it
// would fetch. The installation itself is done by `step.install_editor`, and the tool is then
// called again to register the resulting editor. The order matters: nothing is installed before
// the dry run matches, and the registration needs the installed folder.
Result<void, DeploymentCode> managed_editor_road(orchestrator::ProcessRunner& runner, const UnityCliStep& step,
                                                 const StepCallback& report) {
  const fs::path program = common::path_from_utf8(step.installer.location);
  orchestrator::DeploymentActivity resolving;
  resolving.phase = orchestrator::ActivityPhase::ResolvingSource;
  resolving.source = orchestrator::EditorDownloadSource::Official;
  KIV_TRY_VOID(report_or(report, resolving));

  auto dry = run_unity_cli(runner, program,
                           {"--no-log-proxy", "--format", "json", "install", std::string(kUnityEditorVersion),
                            "--changeset", std::string(kUnityEditorChangeset), "--architecture", "x86_64",
                            "--force", "--dry-run"},
                           120s);
  // A dry run that yields no process output returns its code directly, without a SourceFailed
  // report and without asking for the Hub fallback.
  if (!dry) return Err(dry.error());
  // Whatever the check found wrong, the caller gets the fallback code; the precise reason survives
  // only as `cause` in the report. If the callback answers that report with a code, that code is
  // returned instead.
  if (auto checked = check_dry_run(*dry, step.editor_checksum); !checked) {
    orchestrator::DeploymentActivity failed;
    failed.phase = orchestrator::ActivityPhase::SourceFailed;
    failed.source = orchestrator::EditorDownloadSource::Official;
    failed.cause = checked.error();
    KIV_TRY_VOID(report_or(report, failed));
    return Err(code(kHubFallbackRequired));
  }

  // Calling an empty `std::function` would throw, so a step without an install road asks for the
  // Hub fallback instead.
  if (!step.install_editor) return Err(code(kHubFallbackRequired));
  // From here on errors are passed through as they are, so a failed installation does not turn
  // into the fallback code.
  KIV_TRY(const fs::path folder, step.install_editor(step.policy, report));
  const fs::path executable = folder / "Editor" / "Unity.exe";
  // The path is handed to the tool as a UTF-8 argument, so one that cannot be expressed that way
  // is refused before the registration is announced.
  if (!common::path_is_valid_utf8(executable)) return Err(code(deployment_code::kInvalidLocation));
  orchestrator::DeploymentActivity registering;
  registering.phase = orchestrator::ActivityPhase::Registering;
  // The folder's last component tells which edition was installed: a folder ending in
  // "2022.3.22f1c1" is reported as that version, any other name as "2022.3.22f1".
  registering.editor_version =
      std::string(folder.filename() == kUnityEditorChinaVersion ? kUnityEditorChinaVersion : kUnityEditorVersion);
  KIV_TRY_VOID(report_or(report, registering));
  KIV_TRY(const ProcessOutput added,
          run_unity_cli(runner, program,
                        {"--no-log-proxy", "--format", "json", "editors", "add", common::path_to_utf8(executable)}, 120s));
  return read_cli_editors_add_result(added);
}

}  // namespace detail_unity_install

// An error here means that the runner gave no output at all. A timeout or a non-zero exit still
// comes back as a value, so callers must judge the `ProcessOutput` themselves.
Result<orchestrator::ProcessOutput, DeploymentCode> run_unity_cli(orchestrator::ProcessRunner& runner,
                                                                  const std::filesystem::path& program,
                                                                  std::vector<std::string> arguments,
                                                                  std::chrono::seconds limit) {
  orchestrator::ChildProcessOptions options = orchestrator::new_child_process_options();
  options.program = program;
  options.arguments = std::move(arguments);
  options.run_time_limit = limit;
  options.output_limit_bytes = kUnityCliOutputLimit;
  // Removing UNITY_FORMAT also keeps an inherited setting from choosing the output format; calls
  // whose answer is parsed ask for JSON by argument.
  for (const char* name : {"UNITY_SERVICE_ACCOUNT_ID", "UNITY_SERVICE_ACCOUNT_SECRET", "UNITY_AUTH_TOKEN", "UNITY_FORMAT"}) {
    options.removed_environment.emplace_back(name);
  }
  for (const char* name : {"UNITY_NO_CLOUD", "UNITY_NO_PAGER", "UNITY_NO_UPDATE_CHECK", "UNITY_NON_INTERACTIVE"}) {
    options.environment[name] = "1";
  }
  auto run = runner.run_process(options);
  if (!run) return Err(DeploymentCode(deployment_code::kProcessFailed));
  return std::move(run).value();
}

std::optional<std::string> sha256_file_bounded(const std::filesystem::path& path) {
  auto file = common::File::open(path, {.follow_links = true});
  if (!file) return std::nullopt;
  auto st = file->info();
  if (!st || st->kind != common::FileKind::Regular) return std::nullopt;
  const std::uint64_t size = st->size;
  // Both ends are inclusive: 1 byte and exactly 268,435,456 bytes pass, an empty file does not.
  if (size < 1 || size > kUnityCliMaxFileBytes) return std::nullopt;
  common::Sha256Hasher hasher;
  std::vector<char> chunk(65'536);
  std::uint64_t total = 0;
  for (;;) {
    auto n = file->read(chunk.data(), chunk.size());
    if (!n) return std::nullopt;
    if (*n == 0) break;
    total += *n;
    // The size was taken before reading, so the cap is applied again to the bytes that really
    // arrive; a file that keeps growing cannot keep the loop running.
    if (total > kUnityCliMaxFileBytes) return std::nullopt;
    hasher.update(std::string_view(chunk.data(), *n));
  }
  // A file whose length changed during the read has no usable digest: 100 bytes at the start and
  // 150 read gives nothing.
  if (total != size) return std::nullopt;
  return common::to_hex_lower(hasher.finish());
}

std::optional<orchestrator::DeploymentInstaller> probe_unity_cli(orchestrator::ProcessRunner& runner,
                                                                 const platform::SignatureVerifier& signatures,
                                                                 const std::filesystem::path& path,
                                                                 orchestrator::InstallerKind kind,
                                                                 std::string_view editor_root) {
  using namespace detail_unity_install;
  // Path, kind and signer are settled before the first `clean_run`, so a candidate that fails them
  // is never started.
  if (!path.has_parent_path() || !is_plain_folder_chain(path.parent_path()) || !path.is_absolute()) return std::nullopt;
  if (kind != InstallerKind::UnityCli && kind != InstallerKind::HubCli) return std::nullopt;
  if (!has_unity_signer(signatures, path)) return std::nullopt;

  // A Hub is not asked for its version; its record carries this fixed label, while the managed
  // branch replaces it with the version it has confirmed.
  std::string version(kHubCliVersionLabel);
  std::vector<std::string> install_path_args;
  if (kind == InstallerKind::UnityCli) {
    auto run = clean_run(runner, path, {"--version"});
    if (!run || common::trim_white_space(run->stdout_text) != kManagedUnityCliVersion) return std::nullopt;
    version = std::string(kManagedUnityCliVersion);
    auto install_help = clean_run(runner, path, {"install", "--help"});
    auto modules_help = clean_run(runner, path, {"install-modules", "--help"});
    // These are switches that the dry run in `managed_editor_road` passes. If that command gains a
    // switch, this list should gain it too, so that a tool lacking it fails the probe and not the
    // step.
    if (!install_help || !contains_all(install_help->stdout_text, {"Usage: unity install", "--changeset",
                                                                   "--dry-run", "--force", "--architecture"})) {
      return std::nullopt;
    }
    if (!modules_help ||
        !contains_all(modules_help->stdout_text, {"Usage: unity install-modules", "--editor-version", "--module"})) {
      return std::nullopt;
    }
    install_path_args = {"install-path", "--get"};
  } else {
    auto help = clean_run(runner, path, {"--", "--headless", "help"});
    if (!help || !contains_all(help->stdout_text, {"install-modules", "install-path"})) return std::nullopt;
    install_path_args = {"--", "--headless", "install-path", "--get"};
  }
  auto install_path = clean_run(runner, path, install_path_args);
  // The tool must already point at the planned editor root; otherwise its installs would land in a
  // different folder from the one the plan names.
  if (!install_path || !same_windows_path(common::trim_white_space(install_path->stdout_text), editor_root)) {
    return std::nullopt;
  }
  const std::string location = common::path_to_utf8(path);
  // The record stores the location as text, and `run_unity_cli_step` turns it back into a path, so
  // the text has to be valid UTF-8.
  if (!common::is_valid_utf8(location)) return std::nullopt;
  auto digest = sha256_file_bounded(path);
  if (!digest) return std::nullopt;
  return orchestrator::DeploymentInstaller{kind, location, version, *digest, std::string(editor_root)};
}

Result<void, DeploymentCode> read_cli_install_result(const orchestrator::ProcessOutput& output,
                                                     orchestrator::DeploymentAction action) {
  using detail_unity_install::code;
  // The state of the process is judged before its text, because a run that was stopped may have
  // left an incomplete answer.
  if (output.time_limit_reached || output.stopped_on_request || !output.job_drained) {
    return Err(code(deployment_code::kProcessFailed));
  }
  if (output.output_truncated) return Err(code(kVendorResultUnreadable));
  // One JSON object, white space around it allowed.
  const std::string_view text = common::trim_white_space(output.stdout_text);
  if (text.empty() || text.front() != '{') return Err(code(kVendorResultUnreadable));
  auto result = parse_cli_result(text);
  if (!result) return Err(code(kVendorResultUnreadable));
  // The answer must name the command that was requested, so a well-formed answer to another
  // command is not taken for this step's result.
  if (action == orchestrator::DeploymentAction::InstallEditor) {
    if (result->command != "install") return Err(code(kVendorResultUnreadable));
  } else if (action == orchestrator::DeploymentAction::AddAndroidModules) {
    if (result->command != "install-modules") return Err(code(kVendorResultUnreadable));
  } else {
    return Err(code(kActionRefused));
  }
  if (!output.exit_code) return Err(code(deployment_code::kInstallFailed));
  // Exit code 6 together with a reported failure is searched for INSTALL_FAILED, which gets its
  // own code; with other errors, or none, the general install failure is returned.
  if (*output.exit_code == 6 && !result->success) {
    for (const CliError& error : result->errors) {
      if (error.code == "INSTALL_FAILED") return Err(code(kVendorInstallFailed));
    }
    return Err(code(deployment_code::kInstallFailed));
  }
  // Flag, exit code and error list must agree. Success with exit code 0 but one listed error is
  // still a failed install, and so is success with exit code 6.
  if (result->success && *output.exit_code == 0 && result->errors.empty()) return ok;
  return Err(code(deployment_code::kInstallFailed));
}

Result<void, DeploymentCode> read_cli_editors_add_result(const orchestrator::ProcessOutput& output) {
  // Each deviation gives this same code, including a missing "errors" member: the list has to be
  // present and empty.
  const DeploymentCode failed(kEditorRegistrationFailed);
  if (!detail_unity_install::is_clean(output) || !output.job_drained) return Err(failed);
  auto answer = json::parse(output.stdout_text);
  if (!answer || !answer->is_object()) return Err(failed);
  const auto success = answer->find("success");
  const auto command = answer->find("command");
  const auto errors = answer->find("errors");
  if (success == answer->end() || !success->is_boolean() || !success->get<bool>()) return Err(failed);
  if (command == answer->end() || !command->is_string() || command->get_ref<const std::string&>() != "editors") {
    return Err(failed);
  }
  if (errors == answer->end() || !errors->is_array() || !errors->empty()) return Err(failed);
  return ok;
}

std::string expected_editor_checksum(std::string_view md5_hex) {
  // A digest of another length yields an empty string, which `check_dry_run` refuses. The 32
  // characters are encoded as text, not as 16 decoded bytes, so the result has 4 + 44 = 48
  // characters.
  if (md5_hex.size() != 32) return {};
  return "md5-" + common::encode_base64_standard_padded(md5_hex);
}

Result<void, DeploymentCode> run_unity_cli_step(orchestrator::ProcessRunner& runner,
                                                const platform::SignatureVerifier& signatures,
                                                const UnityCliStep& step, const StepCallback& report) {
  using namespace detail_unity_install;
  const auto& installer = step.installer;
  auto probed = probe_unity_cli(runner, signatures, common::path_from_utf8(installer.location), installer.kind,
                                installer.editor_root);
  // The new record includes a fresh digest of the file, so the plan's record has to match the tool
  // as it is now, not just its location.
  if (!probed || *probed != installer) return Err(code("kiv.deployment.plan_changed"));

  if (installer.kind == InstallerKind::UnityCli && step.action == DeploymentAction::InstallEditor) {
    return managed_editor_road(runner, step, report);
  }
  if (step.action != DeploymentAction::InstallEditor && step.action != DeploymentAction::AddAndroidModules) {
    return Err(code(kActionRefused));
  }
  std::vector<std::string> arguments;
  if (installer.kind == InstallerKind::HubCli && step.action == DeploymentAction::InstallEditor) {
    arguments = {"--", "--headless", "install", "--version", std::string(kUnityEditorVersion), "--changeset",
                 std::string(kUnityEditorChangeset), "--errors"};
  } else if (installer.kind == InstallerKind::HubCli) {
    arguments = {"--", "--headless", "install-modules", "--version", std::string(kUnityEditorVersion), "--module"};
    arguments.insert(arguments.end(), kModules.begin(), kModules.end());
    arguments.push_back("--errors");
  } else {
    // The probe accepts two kinds and the managed editor install has already returned, so this
    // branch is the managed tool adding modules. It asks for JSON because
    // `read_cli_install_result` parses the answer below.
    arguments = {"--no-log-proxy", "--format", "json", "install-modules", "--editor-version",
                 std::string(kUnityEditorVersion), "--module"};
    arguments.insert(arguments.end(), kModules.begin(), kModules.end());
  }
  orchestrator::DeploymentActivity installing;
  installing.phase = orchestrator::ActivityPhase::Installing;
  KIV_TRY_VOID(report_or(report, installing));
  // The limit of 7200 seconds is two hours, against 30 or 120 seconds for the other calls, since
  // this one does the actual installing.
  KIV_TRY(const ProcessOutput run, run_unity_cli(runner, common::path_from_utf8(installer.location),
                                                 std::move(arguments), std::chrono::seconds(7200)));
  // The JSON answer gives the more precise code, so it is read before the general test. For a Hub
  // run the test below is the whole verdict, and its output text is not examined.
  if (installer.kind == InstallerKind::UnityCli) KIV_TRY_VOID(read_cli_install_result(run, step.action));
  if (run.time_limit_reached || run.stopped_on_request || !run.exit_code || *run.exit_code != 0) {
    return Err(code(deployment_code::kInstallFailed));
  }
  return ok;
}

}  // namespace kiv::project_manager
