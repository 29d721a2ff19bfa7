using System;
using System.IO;
using System.Linq;
using System.Text.RegularExpressions;
using Kiv.Editor.Bridge;
using UnityEditor;
using UnityEngine;
using UnityEngine.SceneManagement;

namespace Kiv.Editor.Tests
{
    internal static class ProductionJobTests
    {
        private static BridgeCommand Job(TempProject p, string planJson, bool dryRun = false, string id = "job-1", int version = 3)
        {
            var path = p.Write(".kiv/bridge/plan-" + id + ".json", planJson);
            var command = dryRun ? Commands.Make("execute_production_job", true, version, id) : Commands.Real("execute_production_job", version, id);
            command.payload.planRef = ".kiv\\bridge\\plan-" + id + ".json";
            command.payload.planSchemaVersion = "0.3";
            command.payload.planHash = BridgeCommandProcessor.FileSha256(path);
            return command;
        }

        private static string Plan(params string[] jobs)
        {
            return "{\"schemaVersion\":\"0.3\",\"planId\":\"plan-1\",\"extra\":[1],\"target\":{\"avatarInstanceId\":\"Avatar\"},\"jobs\":[" + string.Join(",", jobs) + "]}";
        }

        private const string ActiveJob = "{\"jobId\":\"j-{0}\",\"kind\":\"set_object_active\",\"active\":false,\"selector\":{\"selectorId\":\"{1}\"},\"resolvedSource\":{\"sourceKind\":\"original\",\"artifactSha256\":\"sha256:aa\"}}";

        private static string SetActive(string jobId, string name)
        {
            return ActiveJob.Replace("{0}", jobId).Replace("{1}", name);
        }

        private static GameObject Avatar()
        {
            var avatar = Commands.Root("Avatar");
            var hips = Commands.Child(avatar, "Hips");
            Commands.Child(hips, "Chest");
            var animator = avatar.AddComponent<Animator>();
            animator.StubSetBone(HumanBodyBones.Hips, hips.transform);
            animator.StubSetBone(HumanBodyBones.Chest, hips.transform.GetChild(0));
            return avatar;
        }

        [Test]
        private static void PlanChecksRefuseBeforeAnyChange(TempProject p)
        {
            var command = Job(p, Plan(SetActive("1", "Hat")));
            command.payload.planHash = command.payload.planHash.ToUpperInvariant().Replace("SHA256:", "sha256:");
            command.dryRun = true;
            Commands.Expect(Commands.Run(command), "succeeded", "");

            var cases = new[]
            {
                new { Ref = ".kiv/bridge2/plan.json", Version = "0.3", Code = "plan_ref_missing" },
                new { Ref = ".kiv/bridge/../plan.json", Version = "0.3", Code = "plan_ref_missing" },
                new { Ref = p.Path_("outside.json"), Version = "0.3", Code = "plan_ref_missing" },
                new { Ref = ".kiv/bridge/none.json", Version = "0.3", Code = "plan_ref_missing" },
                new { Ref = ".kiv/bridge2/plan.json", Version = "0.2", Code = "plan_schema_version_unsupported" },
                new { Ref = " ", Version = "0.3", Code = "bridge.payload_required" },
            };
            p.Write(".kiv/bridge2/plan.json", Plan(SetActive("1", "Hat")));
            p.Write("outside.json", Plan(SetActive("1", "Hat")));
            foreach (var c in cases)
            {
                var refused = Job(p, Plan(SetActive("1", "Hat")), true, "job-r");
                refused.payload.planRef = c.Ref;
                refused.payload.planSchemaVersion = c.Version;
                var result = Commands.Run(refused);
                Commands.Expect(result, "rejected", c.Code);
                Check.Equal(1, result.schemaVersion, "generic refusals carry version 1");
            }
            Check.Equal("计划 schemaVersion 0.2 不在支持集合内。",
                Commands.Run(With(Job(p, Plan(), true, "job-v"), "0.2")).diagnostics[0].message);

            var mismatch = Job(p, Plan(SetActive("1", "Hat")), true, "job-h");
            mismatch.payload.planHash = "sha256:" + new string('0', 64);
            Commands.Expect(Commands.Run(mismatch), "rejected", "plan_hash_mismatch");
            Commands.Expect(Commands.Run(Job(p, "{not json", true, "job-u")), "rejected", "plan_unreadable");
            Commands.Expect(Commands.Run(Job(p, "{\"schemaVersion\":\"0.3\"}", true, "job-n")), "rejected", "plan_empty");
            Commands.Expect(Commands.Run(Job(p, Plan(), true, "job-e")), "rejected", "plan_empty");
            Check.True(!p.Exists(".kiv/bridge/snapshots"), "no snapshot for a refusal");
        }

        private static BridgeCommand With(BridgeCommand command, string version)
        {
            command.payload.planSchemaVersion = version;
            return command;
        }

        [Test]
        private static void DryRunReturnsPendingStepsWithoutSnapshot(TempProject p)
        {
            var hat = Commands.Root("Hat");
            var result = Commands.Run(Job(p, Plan(SetActive("1", "Hat"), SetActive("2", "Hat")), true));
            Commands.Expect(result, "succeeded", "");
            Check.Equal(3, result.schemaVersion, "the receipt carries the command's version");
            Check.Equal("execute_production_job", result.operation);
            Check.Seq(new[] { "pending", "pending" }, result.data.steps.Select(s => s.status));
            Check.Equal("original", result.data.steps[0].resolvedSource.sourceKind);
            Check.Equal("", result.data.snapshotId);
            Check.Equal(ProjectFingerprint.Compute(), result.data.projectFingerprint);
            Check.True(hat.activeSelf && !p.Exists(".kiv/bridge/snapshots"), "nothing changed");
        }

        [Test]
        private static void FailingJobStopsTheSequenceAndNamesTheSnapshot(TempProject p)
        {
            var hat = Commands.Root("Hat");
            var scarf = Commands.Root("Scarf");
            p.Write("Packages/manifest.json", "{}");
            var result = Commands.Run(Job(p, Plan(SetActive("1", "Hat"), SetActive("2", "Nothing"), SetActive("3", "Scarf")), false, "job-3", 4));
            Commands.Expect(result, "failed", "selector_unresolved");
            Check.Equal("作业 j-2（set_object_active）：对象 selector 无解。；序列已中断，未执行后续作业。", result.diagnostics[0].message);
            Check.Seq(new[] { "executed", "failed", "pending" }, result.data.steps.Select(s => s.status));
            Check.True(!hat.activeSelf && scarf.activeSelf, "jobs ran up to the failure");
            var id = result.data.snapshotId;
            Check.True(Regex.IsMatch(id, "^[0-9a-f]{8}-[0-9a-f]{4}-7[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"), id);
            Check.Equal("{\"snapshotId\":\"" + id + "\",\"phase\":\"pre_job\"}", p.Read(".kiv/bridge/snapshots/" + id + "/snapshot.meta"));
            Check.Equal("scene", p.Read(".kiv/bridge/snapshots/" + id + "/Assets/Scenes/Main.unity"));
            Check.Equal("{}", p.Read(".kiv/bridge/snapshots/" + id + "/Packages/manifest.json"));
            Check.True(!p.Exists(".kiv/bridge/snapshots/" + id + "/ProjectSettings"), "absent folders are not copied");
            Check.True(result.data.projectFingerprintBefore != result.data.projectFingerprint, "before and after");
            Check.True(!p.Exists(".kiv/bridge/completed/job-3.json"), "no receipt for a failure");
            var text = BridgeResultJson.Serialize(result);
            Check.True(text.Contains("\"snapshotId\":\"" + id + "\"") && text.Contains("\"planHash\":\"sha256:"), text);
        }

        [Test]
        private static void UnknownKindAndExceptionInsideAJobFailThatStep(TempProject p)
        {
            var unknown = Commands.Run(Job(p, Plan("{\"jobId\":\"x\",\"kind\":\"paint\"}"), false, "job-k"));
            Commands.Expect(unknown, "failed", "job_kind_unknown");
            Check.Equal("作业 x（paint）：作业 x 的 kind「paint」不在计划词表内。；序列已中断，未执行后续作业。", unknown.diagnostics[0].message);

            // A manifest mismatch throws while materialising: the step fails
            // and the result still names the snapshot.
            var package = Packages.Extracted(p, "staged", ("g1", "Assets/Dress/Dress.prefab", "prefab"));
            File.WriteAllText(Path.Combine(package.Folder, "g1", "asset"), "swapped");
            var install = "{\"jobId\":\"i\",\"kind\":\"install_modular_asset\",\"sourcePackagePath\":\"" + package.Folder.Replace("\\", "\\\\") +
                "\",\"manifestSha256\":\"" + package.ManifestDigest + "\"}";
            var result = Commands.Run(Job(p, Plan(install, SetActive("2", "Avatar")), false, "job-x"));
            Commands.Expect(result, "failed", "bridge.unhandled");
            Check.Equal("作业 i（install_modular_asset）：InvalidDataException：摘要不一致，key=g1/asset；序列已中断，未执行后续作业。", result.diagnostics[0].message);
            Check.Seq(new[] { "failed", "pending" }, result.data.steps.Select(s => s.status));
            Check.True(result.data.snapshotId.Length == 36 && p.Exists(".kiv/bridge/snapshots/" + result.data.snapshotId), "snapshot named");
        }

        [Test]
        private static void InstallKeepsTheFirstInstanceId(TempProject p)
        {
            var first = Packages.Extracted(p, "staged-1", ("g1", "Assets/Dress/Dress.prefab", "prefab"), ("g2", "Assets/Dress/A.mat", "mat"));
            var second = Packages.Extracted(p, "staged-2", ("g3", "Assets/Hat/Hat.PREFAB", "prefab"));
            var prefab = AssetDatabase.StubDetachedObject("DressRoot");
            AssetDatabase.StubPrefabs["Assets/Dress/Dress.prefab"] = prefab;
            Func<string, Packages, string, string> install = (id, pkg, asset) => "{\"jobId\":\"" + id + "\",\"kind\":\"install_modular_asset\",\"assetId\":\"" + asset +
                "\",\"sourcePackagePath\":\"" + pkg.Folder + "\",\"manifestSha256\":\"" + pkg.ManifestDigest + "\"}";
            var result = Commands.Run(Job(p, Plan(install("a", first, "Dress"), install("b", second, ""))));
            Commands.Expect(result, "succeeded", "");
            var dress = SceneManager.GetActiveScene().GetRootGameObjects().Single(g => g.name == "Dress");
            Check.Equal(Commands.Id(dress), result.data.instanceGlobalObjectId);
            Check.True(result.data.instanceGlobalObjectId.Contains("-00000000000000000000000000000000-") == false, "saved scene id");
            Check.True(SceneManager.GetActiveScene().GetRootGameObjects().Any(g => g.name == "Hat"), "second instance keeps the prefab's name");
            Check.Seq(new[] { "Assets/Dress/A.mat", "Assets/Dress/Dress.prefab", "Assets/Hat/Hat.PREFAB" }, result.changedPaths);
            GameObject resolved;
            Check.True(BridgeCommandProcessor.TryResolve(result.data.instanceGlobalObjectId, out resolved) && resolved == dress, "resolves");

            var unstaged = Commands.Run(Job(p, Plan("{\"jobId\":\"c\",\"kind\":\"install_modular_asset\"}"), false, "job-s"));
            Commands.Expect(unstaged, "failed", "source_not_staged");
            var noPrefab = Packages.Extracted(p, "staged-3", ("g4", "Assets/Only.mat", "mat"));
            Commands.Expect(Commands.Run(Job(p, Plan(install("d", noPrefab, "")), false, "job-p")), "failed", "instance_prefab_missing");
            var drift = Packages.Extracted(p, "staged-4", ("g5", "Assets/X.prefab", "x"));
            drift.ManifestDigest = "sha256:" + new string('0', 64);
            Commands.Expect(Commands.Run(Job(p, Plan(install("e", drift, "")), false, "job-d")), "failed", "package.manifest_drift");
        }

        [Test]
        private static void InstanceOfAnUnsavedSceneResolvesByItsId(TempProject p)
        {
            SceneManager.StubReset();
            SceneManager.StubOpenScene(null);
            var pkg = Packages.Extracted(p, "staged", ("g1", "Assets/Dress/Dress.prefab", "prefab"));
            var command = Job(p, Plan("{\"jobId\":\"a\",\"kind\":\"install_modular_asset\",\"sourcePackagePath\":\"" + pkg.Folder + "\",\"manifestSha256\":\"" + pkg.ManifestDigest + "\"}"));
            command.expectedProjectFingerprint = ProjectFingerprint.Compute();
            var result = Commands.Run(command);
            Commands.Expect(result, "succeeded", "");
            Check.True(result.data.instanceGlobalObjectId.Contains("-00000000000000000000000000000000-"), result.data.instanceGlobalObjectId);
            GameObject resolved;
            Check.True(BridgeCommandProcessor.TryResolve(result.data.instanceGlobalObjectId, out resolved) && resolved.name == "Dress", "found by scanning");
        }

        [Test]
        private static void AttachToBoneFindsTheBoneWithoutRegardToCase(TempProject p)
        {
            var avatar = Avatar();
            var hat = Commands.Root("Hat");
            hat.transform.localScale = new Vector3(5, 5, 5);
            var attach = "{\"jobId\":\"a\",\"kind\":\"attach_to_bone\",\"selectorId\":\"Hat\",\"bone\":\"chest\"}";
            Commands.Expect(Commands.Run(Job(p, Plan(attach), false, "job-a")), "succeeded", "");
            Check.True(hat.transform.parent == avatar.transform.GetChild(0).GetChild(0), "under the chest bone");
            Check.Equal(1f, hat.transform.localScale.x, "identity transform by default");
            Check.Equal(1f, hat.transform.localRotation.w, "identity rotation");

            var placed = "{\"jobId\":\"b\",\"kind\":\"attach_to_bone\",\"selectorId\":\"Hat\",\"bone\":\"Hips\",\"localTransform\":{\"px\":0.5,\"qw\":0.5,\"sy\":2}}";
            Commands.Expect(Commands.Run(Job(p, Plan(placed), false, "job-b")), "succeeded", "");
            Check.Equal(0.5f, hat.transform.localPosition.x, "position");
            Check.Equal(2f, hat.transform.localScale.y, "scale");
            Check.Equal(1f, hat.transform.localScale.x, "scale default");

            foreach (var bone in new[] { "LastBone", "lastbone", "Tail", "3", "Head" })
            {
                var bad = "{\"jobId\":\"c\",\"kind\":\"attach_to_bone\",\"selectorId\":\"Hat\",\"bone\":\"" + bone + "\"}";
                var refused = Commands.Run(Job(p, Plan(bad), false, "job-c" + bone.Length + bone[0]));
                Commands.Expect(refused, "failed", "bone_not_in_humanoid_mapping");
                Check.True(refused.diagnostics[0].message.Contains("骨骼「" + bone + "」不在 Avatar 的 humanoid 映射内。"), refused.diagnostics[0].message);
            }
            var missing = "{\"jobId\":\"d\",\"kind\":\"attach_to_bone\",\"selectorId\":\"Cape\",\"bone\":\"Hips\"}";
            Commands.Expect(Commands.Run(Job(p, Plan(missing), false, "job-d")), "failed", "selector_unresolved");
            UnityEngine.Object.DestroyImmediate(avatar.GetComponent<Animator>());
            Commands.Expect(Commands.Run(Job(p, Plan(attach), false, "job-e")), "failed", "avatar_not_found");
        }

        [Test]
        private static void ExcludeWithoutTheSdkLeavesTheObjectAlone(TempProject p)
        {
            var hat = Commands.Root("Hat");
            var exclude = "{\"jobId\":\"x\",\"kind\":\"exclude_object\",\"selector\":{\"pathHint\":[\"Hat\"]}}";
            var result = Commands.Run(Job(p, Plan(exclude)));
            Commands.Expect(result, "failed", "exclude_marker_unavailable");
            Check.True(result.diagnostics[0].message.Contains("VRCMetaObject 类型未找到（VRCSDK 未在当前项目加载）；对象已定位但未被修改。"), result.diagnostics[0].message);
            Check.Equal(1, hat.GetComponents<Component>().Length, "no component added");
            var nowhere = "{\"jobId\":\"y\",\"kind\":\"exclude_object\",\"selector\":{\"catalogEntryId\":\"cat-1\"}}";
            Commands.Expect(Commands.Run(Job(p, Plan(nowhere), false, "job-y")), "failed", "selector_unresolved");
        }

        [Test(NeedsSdk = true)]
        private static void ExcludeSetsTheMarkersFlag(TempProject p)
        {
            var hat = Commands.Root("Hat");
            var exclude = "{\"jobId\":\"x\",\"kind\":\"exclude_object\",\"selector\":{\"selectorId\":\"Hat\"}}";
            Commands.Expect(Commands.Run(Job(p, Plan(exclude, exclude))), "succeeded", "");
            var markers = hat.GetComponents<Component>().Where(c => c.GetType().Name == "VRCMetaObject").ToList();
            Check.Equal(1, markers.Count, "one marker, reused");
            Check.Equal(true, (bool)markers[0].GetType().GetProperty("excluded").GetValue(markers[0], null));
        }

        [Test]
        private static void SelectorSearch(TempProject p)
        {
            var a = Commands.Root("A");
            var b = Commands.Root("B");
            var aBody = Commands.Child(a, "Body");
            var deep = Commands.Child(Commands.Child(a, "Armature"), "Hat");
            var bHat = Commands.Child(b, "Hat");
            var inactive = Commands.Child(b, "Cape");
            inactive.SetActive(false);
            b.SetActive(false);
            Func<string[], string, GameObject> find = (path, id) => BridgeCommandProcessor.FindBySelector(
                new BridgePlanSelectorBuilder(path, id).Build());
            // A path hint: the first root that has or contains the first name,
            // then breadth first below the match.
            Check.True(find(new[] { "Hat" }, "") == deep, "first root containing the name");
            Check.True(find(new[] { "B", "Hat" }, "") == bHat, "path through B");
            Check.True(find(new[] { "A", "Body" }, "") == aBody, "path through A");
            Check.True(find(new[] { "B", "Cape" }, "") == inactive, "inactive objects are searched");
            Check.True(find(new[] { "A", "Cape" }, "") == null, "a miss ends the search");
            Check.True(find(new[] { "hat" }, "") == null, "names compare exactly");
            // A selector id alone: level by level over all roots, so B's
            // direct child wins over A's grandchild.
            Check.True(find(new string[0], "Hat") == bHat, "breadth first across roots");
            Check.True(find(new string[0], "") == null, "a catalog entry alone names nothing");
        }

        private sealed class BridgePlanSelectorBuilder
        {
            private readonly string[] path;
            private readonly string id;
            public BridgePlanSelectorBuilder(string[] path, string id) { this.path = path; this.id = id; }
            public BridgeObjectSelector Build()
            {
                var s = new BridgeObjectSelector { selectorId = id, catalogEntryId = "cat" };
                s.pathHint.AddRange(path);
                return s;
            }
        }

        [Test]
        private static void SnapshotIdsAreUuidVersion7(TempProject p)
        {
            var random = new byte[] { 0xff, 0x12, 0xff, 1, 2, 3, 4, 5, 6, 7 };
            Check.Equal("01890a5d-ac96-7f12-bf01-020304050607", BridgeCommandProcessor.FormatUuidV7(0x01890a5dac96L, random));
            var ids = Enumerable.Range(0, 20).Select(i => BridgeCommandProcessor.NewSnapshotId()).ToList();
            Check.Equal(20, ids.Distinct().Count(), "random part differs");
            var now = DateTimeOffset.UtcNow.ToUnixTimeMilliseconds();
            var stamp = Convert.ToInt64(ids[0].Substring(0, 8) + ids[0].Substring(9, 4), 16);
            Check.True(Math.Abs(now - stamp) < 60000, "time prefix");
        }

        [Test]
        private static void RestorePutsTheSnapshotBack(TempProject p)
        {
            var before = Commands.Root("Hat");
            p.Write("Assets/Dress.txt", "original");
            p.Write("ProjectSettings/ProjectVersion.txt", "v1");
            var job = Commands.Run(Job(p, Plan(SetActive("1", "Hat"))));
            var id = job.data.snapshotId;
            p.Write("Assets/Dress.txt", "changed");
            p.Write("Assets/New.txt", "new");

            foreach (var bad in new[] { "missing", "../" + id, id + "/Assets", ".." })
            {
                var refused = Commands.Make("restore_project", true, 2, "r-bad");
                refused.payload.snapshotId = bad;
                var result = Commands.Run(refused);
                Commands.Expect(result, "failed", "restore_failed");
                Check.Equal("恢复点不存在或已被清理：" + bad, result.diagnostics[0].message);
            }
            var blank = Commands.Make("restore_project", true, 2, "r-blank");
            Commands.Expect(Commands.Run(blank), "rejected", "bridge.payload_required");

            var dry = Commands.Make("restore_project", true, 2, "r-dry");
            dry.payload.snapshotId = id;
            var dryResult = Commands.Run(dry);
            Commands.Expect(dryResult, "succeeded", "");
            Check.Equal(2, dryResult.schemaVersion);
            Check.Equal(id, dryResult.data.restoredFrom);
            Check.Equal("changed", p.Read("Assets/Dress.txt"), "a dry run changes nothing");

            for (var round = 1; round <= 2; round++)
            {
                var restore = Commands.Real("restore_project", 2, "r-" + round);
                restore.payload.snapshotId = id;
                var restored = Commands.Run(restore);
                Commands.Expect(restored, "succeeded", "");
                Check.Seq(new[] { "Assets/", "Packages/", "ProjectSettings/" }, restored.changedPaths);
                Check.Equal("restore_project", restored.operation);
                Check.Equal("original", p.Read("Assets/Dress.txt"));
                Check.True(!p.Exists("Assets/New.txt"), "files made after the snapshot are gone");
                // The folders it replaced are kept; a second restore replaces the earlier copy.
                Check.Equal(round == 1 ? "changed" : "original", p.Read(".kiv/bridge/snapshots/" + id + ".replaced/Assets/Dress.txt"));
                Check.True(round == 1 ? p.Exists(".kiv/bridge/snapshots/" + id + ".replaced/Assets/New.txt")
                    : !p.Exists(".kiv/bridge/snapshots/" + id + ".replaced/Assets/New.txt"), "replaced copy of round " + round);
            }
            Check.True(before != null, "scene objects untouched");
        }
    }
}
