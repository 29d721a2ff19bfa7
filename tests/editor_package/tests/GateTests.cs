using System.IO;
using System.Linq;
using Kiv.Editor.Bridge;
using UnityEditor;
using UnityEditor.SceneManagement;
using UnityEngine;
using UnityEngine.SceneManagement;

namespace Kiv.Editor.Tests
{
    internal static class GateTests
    {
        [Test]
        private static void EnvelopeRowsRefuseInTheirOrder(TempProject p)
        {
            Commands.Expect(Commands.Run(null), "rejected", "bridge.invalid_json");
            Check.Equal("unknown", Commands.Run(null).commandId);
            var cases = new[]
            {
                new { Version = 0, Op = "inspect_project", Id = "a", Project = "p", Dry = true, Code = "bridge.unsupported_schema", Message = "不支持该协议版本。" },
                new { Version = 5, Op = "yox_prepare", Id = "a", Project = "p", Dry = true, Code = "bridge.unsupported_schema", Message = "不支持该协议版本。" },
                new { Version = 1, Op = "restore_project", Id = "a", Project = "p", Dry = true, Code = "bridge.unsupported_schema", Message = "生产作业与恢复操作需要协议 v2。" },
                new { Version = 1, Op = "execute_production_job", Id = "", Project = "", Dry = true, Code = "bridge.unsupported_schema", Message = "生产作业与恢复操作需要协议 v2。" },
                new { Version = 2, Op = "inspect_lighting", Id = "a", Project = "p", Dry = true, Code = "bridge.unsupported_schema", Message = "检查读面操作需要协议 v3。" },
                new { Version = 3, Op = "build_preview", Id = "a", Project = "p", Dry = true, Code = "bridge.unsupported_schema", Message = "烘焙预览操作需要协议 v4。" },
                new { Version = 4, Op = "inspect_project", Id = " ", Project = "p", Dry = true, Code = "bridge.command_id_required", Message = "命令 ID 无效。" },
                new { Version = 4, Op = "inspect_project", Id = "a.b", Project = "p", Dry = true, Code = "bridge.command_id_required", Message = "命令 ID 无效。" },
                new { Version = 4, Op = "inspect_project", Id = new string('x', 129), Project = "p", Dry = true, Code = "bridge.command_id_required", Message = "命令 ID 无效。" },
                new { Version = 4, Op = "inspect_project", Id = "a", Project = " ", Dry = true, Code = "bridge.project_id_required", Message = "命令缺少项目 ID。" },
                new { Version = 4, Op = "yox_prepare", Id = "a", Project = "p", Dry = true, Code = "bridge.operation_not_allowed", Message = "该操作不在允许列表中。" },
                new { Version = 4, Op = "Inspect_Project", Id = "a", Project = "p", Dry = true, Code = "bridge.operation_not_allowed", Message = "该操作不在允许列表中。" },
                new { Version = 4, Op = "validate_avatar", Id = "a", Project = "p", Dry = false, Code = "bridge.dry_run_required", Message = "只读命令必须使用 dry-run 模式。" },
                new { Version = 4, Op = "install_outfit", Id = "a", Project = "p", Dry = false, Code = "bridge.fingerprint_required", Message = "修改项目之前必须提供项目指纹。" },
            };
            foreach (var c in cases)
            {
                var command = Commands.Make(c.Op, c.Dry, c.Version, c.Id);
                command.projectId = c.Project;
                var result = Commands.Run(command);
                Commands.Expect(result, "rejected", c.Code);
                Check.Equal(1, result.diagnostics.Count, c.Code);
                Check.Equal("error", result.diagnostics[0].severity, c.Code);
                Check.Equal(c.Message, result.diagnostics[0].message, c.Code);
            }
            var noPayload = Commands.Make("inspect_project");
            noPayload.payload = null;
            Commands.Expect(Commands.Run(noPayload), "rejected", "bridge.payload_required");
            Check.Equal(0, Directory.Exists(p.Path_(".kiv")) ? 1 : 0, "a refusal writes nothing");
        }

        [Test]
        private static void CommandIdOf128CharactersAndDryRunWithoutFingerprintPass(TempProject p)
        {
            var command = Commands.Make("inspect_project", true, 1, new string('a', 127) + "_");
            Commands.Expect(Commands.Run(command), "succeeded", "project.ready");
            // A dry run of a mutating operation needs no fingerprint.
            p.Write("pkg/manifest.sha256", "");
            var dry = Commands.Make("materialize_extracted_package");
            dry.payload.sourcePackagePath = p.Path_("pkg");
            dry.payload.manifestSha256 = BridgeCommandProcessor.FileSha256(p.Path_("pkg/manifest.sha256"));
            Commands.Expect(Commands.Run(dry), "succeeded", "package.import_ready");
        }

        [Test]
        private static void OtherEditorVersionsAreRefusedByName(TempProject p)
        {
            foreach (var version in new[] { "2022.3.22f1c1", "2022.3.21f1", "" })
            {
                var result = BridgeCommandProcessor.Process(Commands.Make("inspect_project"), version);
                Commands.Expect(result, "rejected", "bridge.editor_version_unsupported");
                var shown = version == "" ? "unknown" : version;
                Check.Equal("当前 Unity Editor 版本为 " + shown + "；Unity Bridge v1 仅支持 2022.3.22f1。",
                    result.diagnostics[0].message);
            }
            Application.unityVersion = "2022.3.22f1c1";
            Commands.Expect(BridgeCommandProcessor.Process(Commands.Make("inspect_project")), "rejected",
                "bridge.editor_version_unsupported");
        }

        [Test]
        private static void ProjectFingerprintFollowsSceneAndHierarchy(TempProject p)
        {
            var avatar = Commands.Root("Avatar");
            Commands.Child(avatar, "Body").AddComponent<SkinnedMeshRenderer>();
            var before = ProjectFingerprint.Compute();
            Check.True(before.StartsWith("v1:") && before.Length == 67, before);
            Check.Equal(before, ProjectFingerprint.Compute(), "stable");
            foreach (var change in new System.Action[]
            {
                () => avatar.name = "Avatar2",
                () => avatar.SetActive(false),
                () => avatar.AddComponent<Animator>(),
                () => avatar.StubAddMissingScript(),
                () => p.Write("Assets/Scenes/Main.unity", "saved again"),
            })
            {
                var previous = ProjectFingerprint.Compute();
                change();
                Check.True(previous != ProjectFingerprint.Compute(), "a change shows");
            }
            // An unsaved scene uses "unsaved" in place of the dependency hash:
            // its content is then all that counts.
            SceneManager.StubReset();
            SceneManager.StubOpenScene(null);
            Check.Equal("v1:" + BridgeCommandProcessor.Sha256Hex(System.Text.Encoding.UTF8.GetBytes("|unsaved")),
                ProjectFingerprint.Compute());
            SceneManager.StubReset();
            Check.Equal("no-scene", ProjectFingerprint.Compute());
        }

        [Test]
        private static void StaleProjectIsRefusedEvenForReadOnly(TempProject p)
        {
            var root = Commands.Root("Avatar");
            var command = Commands.Make("inspect_project");
            command.expectedProjectFingerprint = ProjectFingerprint.Compute();
            root.name = "Renamed";
            var result = Commands.Run(command);
            Commands.Expect(result, "rejected", "bridge.stale_project");
            Check.Equal("Unity 项目已经发生变化，请重新检查后再执行。", result.diagnostics[0].message);
        }

        [Test]
        private static void NoSceneIsRefusedByInspectProject(TempProject p)
        {
            SceneManager.StubReset();
            var result = Commands.Run(Commands.Make("inspect_project", true, 1));
            Commands.Expect(result, "rejected", "project.no_scene");
            Check.Equal("no-scene", result.data.projectFingerprint);
        }

        [Test]
        private static void SucceededMutatingCommandReplaysItsReceipt(TempProject p)
        {
            var package = Packages.Extracted(p, "pkg", ("g1", "Assets/A.txt", "one"));
            var command = Commands.Real("materialize_extracted_package", 1, "mat-1");
            command.payload.sourcePackagePath = package.Folder;
            command.payload.manifestSha256 = package.ManifestDigest;
            var first = Commands.Run(command);
            Commands.Expect(first, "succeeded", "package.import_debug");
            Check.Equal(BridgeCommandProcessor.CommandFingerprint(command), first.data.commandFingerprint);
            Check.True(first.data.commandFingerprint.StartsWith("sha256:"), "command fingerprint form");
            var receipt = p.Read(".kiv/bridge/completed/mat-1.json");
            Check.Equal(BridgeResultJson.Serialize(first), receipt, "the receipt is the serialised result");

            // Sent again (the project has not changed its scene): the stored
            // result comes back and nothing is copied again.
            File.Delete(p.Path_("Assets/A.txt"));
            var second = Commands.Run(command);
            Commands.Expect(second, "succeeded", "package.import_debug");
            Check.Equal("bridge.idempotent_replay", second.diagnostics.Last().code);
            Check.Equal("info", second.diagnostics.Last().severity);
            Check.Equal("相同 commandId 已完成；返回既有结果，未重复执行副作用。", second.diagnostics.Last().message);
            Check.True(!p.Exists("Assets/A.txt"), "replay executes nothing");
            Check.Equal(receipt, p.Read(".kiv/bridge/completed/mat-1.json"), "the receipt stays");

            // The same id for another request is a conflict, a dry run included.
            foreach (var other in new[] { Commands.Make("materialize_extracted_package", true, 1, "mat-1"), Commands.Real("materialize_extracted_package", 1, "mat-1") })
            {
                other.payload.sourcePackagePath = package.Folder;
                other.payload.manifestSha256 = other.dryRun ? package.ManifestDigest : package.ManifestDigest.ToUpperInvariant();
                var conflict = Commands.Run(other);
                Commands.Expect(conflict, "rejected", "bridge.command_id_conflict");
                Check.Equal("相同 commandId 已绑定到不同请求，请重新规划。", conflict.diagnostics[0].message);
            }
        }

        [Test]
        private static void ReceiptsOfOtherIdsOrStatusAreIgnored(TempProject p)
        {
            var package = Packages.Extracted(p, "pkg", ("g1", "Assets/A.txt", "one"));
            var command = Commands.Real("materialize_extracted_package", 1, "mat-2");
            command.payload.sourcePackagePath = package.Folder;
            command.payload.manifestSha256 = package.ManifestDigest;
            foreach (var stored in new[] { "{\"commandId\":\"other\",\"status\":\"succeeded\"}", "{\"commandId\":\"mat-2\",\"status\":\"failed\"}", "not json" })
            {
                p.Write(".kiv/bridge/completed/mat-2.json", stored);
                var result = Commands.Run(command);
                Commands.Expect(result, "succeeded", "package.import_debug");
                Check.Equal(stored, p.Read(".kiv/bridge/completed/mat-2.json"), "an existing receipt is never replaced");
            }
        }

        [Test]
        private static void FailedMutatingCommandLeavesNoReceiptAndRunsAgain(TempProject p)
        {
            var package = Packages.Extracted(p, "pkg", ("g1", "Assets/A.txt", "one"));
            File.WriteAllText(Path.Combine(package.Folder, "g1", "asset"), "changed");
            var command = Commands.Real("materialize_extracted_package", 1, "mat-3");
            command.payload.sourcePackagePath = package.Folder;
            command.payload.manifestSha256 = package.ManifestDigest;
            for (var i = 0; i < 2; i++)
            {
                var result = Commands.Run(command);
                Commands.Expect(result, "failed", "bridge.unhandled");
                Check.True(result.diagnostics[0].message.StartsWith("InvalidDataException：摘要不一致，key=g1/asset @ "), result.diagnostics[0].message);
                Check.True(!p.Exists(".kiv/bridge/completed/mat-3.json"), "no receipt");
            }
        }

        [Test]
        private static void SceneSaveAfterSuccessAndItsFailure(TempProject p)
        {
            var package = Packages.Extracted(p, "pkg", ("g1", "Assets/A.txt", "one"));
            p.Scene.Dirty = true;
            var command = Commands.Real("materialize_extracted_package", 1, "save-1");
            command.payload.sourcePackagePath = package.Folder;
            command.payload.manifestSha256 = package.ManifestDigest;
            Commands.Expect(Commands.Run(command), "succeeded", "package.import_debug");
            Check.Equal(1, EditorSceneManager.StubSaveCount, "the dirty scene is saved");
            Check.Equal(false, p.Scene.Dirty, "saved");

            p.Scene.Dirty = true;
            EditorSceneManager.StubFailSave = true;
            var second = Commands.Real("materialize_extracted_package", 1, "save-2");
            second.payload = command.payload;
            var failed = Commands.Run(second);
            Commands.Expect(failed, "failed", "bridge.scene_save_failed");
            Check.Equal("Unity 场景无法保存，本次操作未记录为成功。", failed.diagnostics[0].message);
            Check.Equal(1, failed.diagnostics.Count, "in place of the operation's result");
            Check.True(failed.data.projectFingerprint.StartsWith("v1:"), "fingerprint set whatever the status");
            Check.True(!p.Exists(".kiv/bridge/completed/save-2.json"), "no receipt");
        }

        // A dry run changes nothing: the user's unsaved scene stays unsaved
        // and no asset is saved; its receipt still binds the command id.
        [Test]
        private static void DryRunOfMutatingOperationSavesNothing(TempProject p)
        {
            p.Write("pkg/manifest.sha256", "");
            p.Scene.Dirty = true;
            var dry = Commands.Make("materialize_extracted_package", true, 1, "dry-1");
            dry.payload.sourcePackagePath = p.Path_("pkg");
            dry.payload.manifestSha256 = BridgeCommandProcessor.FileSha256(p.Path_("pkg/manifest.sha256"));
            Commands.Expect(Commands.Run(dry), "succeeded", "package.import_ready");
            Check.Equal(0, EditorSceneManager.StubSaveCount, "scene saves");
            Check.Equal(0, AssetDatabase.StubSaveAssetsCount, "asset saves");
            Check.Equal(true, p.Scene.Dirty, "still dirty");
            Check.True(p.Exists(".kiv/bridge/completed/dry-1.json"), "receipt of the dry run");
            var real = Commands.Real("materialize_extracted_package", 1, "dry-1");
            real.payload = dry.payload;
            Commands.Expect(Commands.Run(real), "rejected", "bridge.command_id_conflict");
        }

        [Test]
        private static void Version4ResultsAreNormalised(TempProject p)
        {
            var refused = Commands.Run(Commands.Make("restore_project", false, 4, "v4-1"));
            Commands.Expect(refused, "rejected", "bridge.fingerprint_required");
            Check.Equal(4, refused.schemaVersion);
            Check.Equal("restore_project", refused.operation);
            Check.Equal(false, refused.data.dryRun);

            var dry = Commands.Make("inspect_project", true, 4, "v4-2");
            var ok = Commands.Run(dry);
            Check.Equal(4, ok.schemaVersion);
            Check.Equal("inspect_project", ok.operation);
            Check.Equal(true, ok.data.dryRun);

            var job = Commands.Make("execute_production_job", true, 4, "v4-3");
            job.payload.planHash = "sha256:ab";
            job.payload.planSchemaVersion = "9.9";
            job.payload.planRef = ".kiv/bridge/plan.json";
            var jobResult = Commands.Run(job);
            Check.Equal("sha256:ab", jobResult.data.planHash, "plan hash copied");
            var restore = Commands.Make("restore_project", true, 4, "v4-4");
            restore.payload.snapshotId = "snap";
            Check.Equal("snap", Commands.Run(restore).data.restoredFrom, "snapshot id copied");

            // Version 1 to 3 results keep what their builders set.
            var v1 = Commands.Run(Commands.Make("inspect_project", true, 1, "v1"));
            Check.Equal(1, v1.schemaVersion);
            Check.Equal("", v1.operation);
            Check.Equal(false, v1.data.dryRun);
        }

        [Test]
        private static void Version4ExceptionsBecomeUnhandledFailures(TempProject p)
        {
            // A project root that cannot be formed throws before the
            // operation's guard (as an unreadable receipt does).
            var command = Commands.Real("materialize_extracted_package", 4, "v4-x");
            var v1 = Commands.Real("materialize_extracted_package", 1, "v4-x");
            Application.StubProjectPath = "bad\0path";
            var result = Commands.Run(command);
            Commands.Expect(result, "failed", "bridge.unhandled");
            Check.True(result.diagnostics[0].message.StartsWith("ArgumentException："), result.diagnostics[0].message);
            Check.True(!result.diagnostics[0].message.Contains(" @ "), "no stack line at the outer guard");
            Check.Equal(4, result.schemaVersion);
            Check.Equal("materialize_extracted_package", result.operation);
            // Below version 4 the exception reaches the entry point.
            Check.Throws<System.Exception>(() => Commands.Run(v1));
        }
    }
}
