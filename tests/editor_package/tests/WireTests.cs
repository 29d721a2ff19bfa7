using System;
using System.IO;
using System.Collections.Generic;
using Kiv.Editor.Bridge;
using UnityEngine;

namespace Kiv.Editor.Tests
{
    // The exchange files shared with the back end's own tests.
    internal static class WireTests
    {
        private static string Golden(string name)
        {
            return File.ReadAllText(Path.Combine(Runner.GoldenDir, name));
        }

        [Test]
        private static void GoldenRequestsReadIntoTheCommand(TempProject p)
        {
            var every = JsonUtility.FromJson<BridgeCommand>(Golden("every_member.request.json"));
            Check.Equal(4, every.schemaVersion);
            Check.Equal("every-member", every.commandId);
            Check.Equal("execute_production_job", every.operation);
            Check.Equal("v1:0123456789abcdef", every.expectedProjectFingerprint);
            Check.Equal("GlobalObjectId_V1-2-bbbb-2-0", every.payload.outfitArmatureGlobalObjectId);
            Check.Equal("C:\\Packages\\dress.unitypackage", every.payload.sourcePackagePath);
            Check.Equal("1.13.0", every.payload.packageDependencies[0].version);
            Check.Seq(new[] { "Assets/Dress/Dress.prefab", "Packages/com.kiv.local.dress/Runtime/Dress.mat" }, every.payload.expectedAssetPaths);
            Check.Equal(".kiv/bridge/plan-every-member.json", every.payload.planRef);
            Check.Equal("snap-1", every.payload.snapshotId);

            var vpm = JsonUtility.FromJson<BridgeCommand>(Golden("create_local_vpm_package.request.json"));
            Check.Equal("Ribbon \"Deluxe\" ドレス\nsecond line\tand a tab", vpm.payload.packageDisplayName);
            Check.Equal(2, vpm.payload.packageDependencies.Count);

            // Absent keys keep the defaults.
            var inspect = JsonUtility.FromJson<BridgeCommand>(Golden("inspect_project_dry_run.request.json"));
            Check.Equal("", inspect.expectedProjectFingerprint);
            Check.Equal(0, inspect.payload.expectedAssetPaths.Count);
            Check.Equal("", inspect.payload.planRef);
            var sparse = JsonUtility.FromJson<BridgeCommand>("{\"commandId\":\"x\",\"unknown\":{\"a\":[1,2]}}");
            Check.Equal(1, sparse.schemaVersion);
            Check.True(sparse.payload != null && sparse.payload.packageDependencies != null, "empty payload");
        }

        [Test]
        private static void CommandFingerprintCoversEveryField(TempProject p)
        {
            var a = JsonUtility.FromJson<BridgeCommand>(Golden("every_member.request.json"));
            var b = JsonUtility.FromJson<BridgeCommand>(Golden("every_member.request.json"));
            Check.Equal(BridgeCommandProcessor.CommandFingerprint(a), BridgeCommandProcessor.CommandFingerprint(b));
            b.dryRun = true;
            Check.True(BridgeCommandProcessor.CommandFingerprint(a) != BridgeCommandProcessor.CommandFingerprint(b), "dryRun counts");
            b.dryRun = false;
            b.payload.packageDependencies[0].version = "1.13.1";
            Check.True(BridgeCommandProcessor.CommandFingerprint(a) != BridgeCommandProcessor.CommandFingerprint(b), "nested fields count");
        }

        [Test]
        private static void Version1ResultIsUnitysPrettyJson(TempProject p)
        {
            var result = new BridgeResult { commandId = "material-plan-7-import-1", status = "succeeded" };
            result.changedPaths.Add("Assets/Ribbon");
            result.diagnostics.Add(BridgeDiagnostic.Warning("materialize.meta_regenerated", "已为 2 个资源重新生成 .meta 文件。"));
            result.data.projectFingerprint = "v1:5d41402abc4b2a76b9719d911017c592";
            result.data.importedAssetPaths.AddRange(new[] { "Assets/Ribbon/Ribbon.prefab", "Assets/Ribbon/Textures/リボン.png" });
            result.data.commandFingerprint = "sha256:9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
            Check.Equal(Golden("materialize_v1_pretty.result.json"), BridgeResultJson.Serialize(result));
        }

        [Test]
        private static void Version4ResultIsCompactAndLeavesEmptyMembersOut(TempProject p)
        {
            var result = new BridgeResult { schemaVersion = 4, commandId = "job-0190a1b3", operation = "execute_production_job", status = "failed" };
            result.changedPaths.Add("Assets/KIV/Instances/Dress");
            result.diagnostics.Add(BridgeDiagnostic.Error("bridge.job_failed", "作业 attach-2 失败：找不到骨骼 \"Hips\"。"));
            var d = result.data;
            d.projectFingerprint = "v1:aa";
            d.projectFingerprintBefore = "v1:00";
            d.avatarName = "Avatar";
            d.planHash = "sha256:" + string.Concat(System.Linq.Enumerable.Repeat("cd", 32));
            var digest = "sha256:" + string.Concat(System.Linq.Enumerable.Repeat("ab", 32));
            d.steps.Add(new BridgeStep { kind = "install_modular_asset", status = "executed", resolvedSource = new BridgeResolvedSource { sourceKind = "original", artifactSha256 = digest, warehouseItemId = "wh-41" } });
            d.steps.Add(new BridgeStep { kind = "attach_to_bone", status = "failed", resolvedSource = new BridgeResolvedSource { sourceKind = "generated_vpm", artifactSha256 = digest } });
            d.steps.Add(new BridgeStep { kind = "set_object_active" });
            d.snapshotId = "job-0190a1b3";
            Check.Equal(Golden("production_job_v4_steps.result.json"), BridgeResultJson.Serialize(result));

            // A real job that failed before it started has no data at all.
            var early = new BridgeResult { schemaVersion = 4, commandId = "job-0190a1b2", operation = "execute_production_job", status = "failed" };
            early.diagnostics.Add(BridgeDiagnostic.Error("bridge.plan_hash_mismatch", "计划文件的哈希与请求不一致。"));
            Check.Equal(Golden("production_job_v4_failed_no_data.result.json"), BridgeResultJson.Serialize(early));
            early.data.dryRun = true;
            Check.True(BridgeResultJson.Serialize(early).Contains("\"data\":{"), "a dry run keeps its data");
        }

        // Every JSON text the package writes escapes a text alike: results,
        // production files and local package manifests.
        [Test]
        private static void EveryWriterEscapesTextsAlike(TempProject p)
        {
            const string text = "q\" s\\ n\n r\r t\t b\b f\f u\u0001 \u00e9";
            const string quoted = "\"q\\\" s\\\\ n\\n r\\r t\\u0009 b\\u0008 f\\u000c u\\u0001 \u00e9\"";
            Check.Equal(quoted, JsonWriter.Quote(text), "quoted");
            Check.Equal("{\"code\":" + quoted + ",\"severity\":\"info\",\"message\":\"\"}",
                BridgeResultJson.SerializeRecord(BridgeDiagnostic.Info(text, "")), "version 4 result");
            var record = new YoxObject();
            record.Set("text", text);
            Check.Equal("{\n  \"text\": " + quoted + "\n}", YoxJson.Pretty(record), "production file");
            var manifest = BridgeCommandProcessor.LocalPackageManifest(
                new BridgePayload { packageId = "a", packageDisplayName = text, packageVersion = "1" });
            Check.True(manifest.Contains("\"displayName\": " + quoted + ",\n"), manifest);
        }

        [Test]
        private static void Version4WriterRefusesForeignRecords(TempProject p)
        {
            var e = Check.Throws<InvalidOperationException>(() => BridgeResultJson.SerializeRecord(new BridgePlanTarget()));
            Check.Equal("Unsupported Bridge wire DTO: BridgePlanTarget", e.Message);
            Check.Equal("{\"code\":\"a\\u0001\\n\",\"severity\":\"info\",\"message\":\"\"}",
                BridgeResultJson.SerializeRecord(BridgeDiagnostic.Info("a\u0001\n", "")));
        }
    }
}
