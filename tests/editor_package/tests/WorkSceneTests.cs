using System.Collections.Generic;
using System.IO;
using System.Linq;
using Kiv.Editor.Bridge;
using UnityEditor;
using UnityEditor.SceneManagement;
using UnityEngine;
using UnityEngine.SceneManagement;

namespace Kiv.Editor.Tests
{
    // The work scene, the observation every production result carries (prefab
    // candidates, the observed selection of the owned Avatar, fit changes,
    // previews) and the fit change report written on save.
    internal static class WorkSceneTests
    {
        private static YoxResult Run(BridgeCommand command, bool batch = true)
        {
            return YoxProductionEntryPoint.Process(command, "2022.3.22f1", batch);
        }

        [Test]
        private static void WorkSceneIsMadeByPrepareOpenedByTheOthersAndLeftByInspect(TempProject p)
        {
            var missing = Run(WorkScenes.Request(p, "yox_inspect"));
            Check.Equal("The work scene Assets/KIV/Production.unity is missing. Prepare the line again.",
                missing.Diagnostics.Single().message, "inspect without a work scene");

            var prepared = WorkScenes.Data(Run(WorkScenes.Request(p, "yox_prepare")));
            Check.True(StubAssetFile.IsStubText(p.Read(YoxWorkScene.ScenePath)), "scene file written");
            Check.True(p.Exists("Assets/KIV.meta") && p.Exists(YoxWorkScene.ScenePath + ".meta"), "meta files");
            Check.Equal(YoxWorkScene.ScenePath, SceneManager.GetActiveScene().path, "active scene");
            var fingerprint = (string)prepared.Get("projectFingerprint");

            WorkScenes.Reopen();
            var before = File.ReadAllBytes(p.Path_(YoxWorkScene.ScenePath));
            var saves = EditorSceneManager.StubSaveCount;
            var inspected = WorkScenes.Data(Run(WorkScenes.Request(p, "yox_inspect")));
            Check.Equal(fingerprint, (string)inspected.Get("projectFingerprint"), "same fingerprint in a new Editor");
            Check.Seq(before, File.ReadAllBytes(p.Path_(YoxWorkScene.ScenePath)), "inspect saves nothing");
            Check.Equal(saves, EditorSceneManager.StubSaveCount, "no save");

            // A later operation opens the scene before its fingerprint check.
            WorkScenes.Reopen();
            var fix = WorkScenes.Request(p, "yox_sdk_fix", "[]", ",\n\"sdkFixes\": [\"fix-a\"]");
            fix.expectedProjectFingerprint = fingerprint;
            Check.Equal("SDK fix fix-a is not offered for this avatar.", Run(fix).Diagnostics.Single().message, "past the check");
            fix.expectedProjectFingerprint = "v1:other";
            Check.Equal("The work project changed since it was inspected. Inspect it again.",
                Run(fix).Diagnostics.Single().message, "changed project");
        }

        [Test(NeedsSdk = true)]
        private static void PrefabCandidatesOfThePlanSources(TempProject p)
        {
            WorkScenes.SavePrefabs(p);
            var broken = WorkScenes.Node("Broken", null);
            WorkScenes.Node("Part", broken.transform);
            WorkScenes.Node("Part", broken.transform).StubAddMissingScript();
            WorkScenes.SavePrefab(p, "Assets/Broken/Broken.PREFAB", broken, "NOT-A-GUID");
            p.Write("Assets/Coat/Coat.mat", "material");
            const string sources = "[{\"sourceId\": \"s1\", \"role\": \"avatar\", \"assetPaths\": [\"Assets/Mika/Mika.prefab\"]},"
                + " {\"sourceId\": \"s2\", \"role\": \"outfit\", \"assetPaths\": [\"Assets/Coat/Coat.mat\", \"Assets/Coat/Coat.prefab\","
                + " \"Assets/Coat/Gone.prefab\"]}, {\"sourceId\": \"s4\", \"role\": \"auto\", \"assetPaths\": [\"Assets/Broken/Broken.PREFAB\"]}]";
            var data = WorkScenes.Data(Run(WorkScenes.Request(p, "yox_prepare", sources)));
            var prefabs = ((List<object>)data.Get("prefabs")).Cast<YoxObject>().ToList();
            Check.Seq(new[] { "s1", "s2", "s4" }, prefabs.Select(c => (string)c.Get("sourceId")), "one per prefab that loads");

            var avatar = prefabs[0];
            Check.Equal("{\"sourceId\": \"s1\",\"path\": \"Assets/Mika/Mika.prefab\",\"name\": \"Mika\",\"isAvatar\": true,"
                + "\"hasSkinnedMesh\": true,\"hasMergeArmature\": false,\"hasMissingScripts\": false,"
                + "\"humanoidBones\": [\"Hips\",\"Spine\",\"Head\"],\"prefabGuid\": \"" + new string('a', 32) + "\","
                + "\"objectPaths\": [\"\",\"Armature\",\"Armature/Hips\",\"Armature/Hips/Spine\",\"Armature/Hips/Spine/Head\",\"Body\"],"
                + "\"parameterBudget\": {\"expressionParametersObserved\": false,\"expressionParameters\": [],\"maComponents\": [],"
                + "\"unresolvedPrefixConfigs\": 0,\"truncated\": false},"
                + "\"footprint\": {\"triangles\": 0,\"materialSlots\": 0,\"meshes\": 0,\"skinnedMeshes\": 0,\"textureBytes\": 0,"
                + "\"textureComplete\": true,\"meshBytes\": 0,\"meshComplete\": true,\"physBones\": 0,\"physBonesKnown\": true},"
                + "\"preview\": \".kiv/previews/run1-c1/candidate-01.png\"}", WorkScenes.Json(avatar), "humanoid Avatar");
            Check.True(p.Exists(".kiv/previews/run1-c1/candidate-01.png"), "candidate still written");

            var coat = prefabs[1];
            Check.Equal((object)false, coat.Get("isAvatar"), "coat is no Avatar");
            Check.Equal((object)true, coat.Get("hasSkinnedMesh"), "coat skinned");
            Check.Equal((object)true, coat.Get("hasMergeArmature"), "coat merges");
            Check.Equal("[]", WorkScenes.Json(coat.Get("humanoidBones")), "no bones");

            var missing = prefabs[2];
            Check.Equal((object)true, missing.Get("hasMissingScripts"), "missing script");
            Check.True(!missing.Has("prefabGuid"), "a GUID not in Unity's form is left out");
            Check.Equal("[\"\",\"Part#1\",\"Part#2\"]", WorkScenes.Json(missing.Get("objectPaths")), "shared names numbered");
        }

        [Test]
        private static void ObservedSelectionOfTheOwnedActiveAvatar(TempProject p)
        {
            var line = WorkScenes.Assembled(p);
            WorkScenes.Reopen();
            var data = WorkScenes.Data(Run(WorkScenes.Request(p, "yox_inspect")));
            Check.Equal("{\"avatarPrefab\": \"Assets/Mika/Mika.prefab\",\"outfits\": ["
                + "{\"sourceId\": \"s2\",\"prefabPath\": \"Assets/Coat/Coat.prefab\",\"mode\": \"merge_armature\",\"bone\": \"\","
                + "\"toggleName\": \"Coat\",\"active\": true,\"saved\": true,\"group\": \"\"},"
                + "{\"sourceId\": \"s3\",\"prefabPath\": \"Assets/Hat/Hat.prefab\",\"mode\": \"attach_to_bone\",\"bone\": \"Head\","
                + "\"toggleName\": \"\",\"active\": false,\"saved\": true,\"group\": \"\"}]}",
                WorkScenes.Json(data.Get("observedSelection")), "observed selection");
            var avatarId = line.Ownership.Avatars[0].GlobalObjectId;
            Check.Equal((object)avatarId, data.Get("avatarGlobalObjectId"), "Avatar identity");
            Check.Equal((object)"Mika", data.Get("avatarName"), "Avatar name");
            var avatars = (List<object>)data.Get("avatars");
            Check.Equal(1, avatars.Count, "one owned Avatar");
            Check.Equal((object)true, ((YoxObject)avatars[0]).Get("activeTarget"), "active target");
            var instances = ((List<object>)data.Get("instances")).Cast<YoxObject>().ToList();
            Check.Seq(new[] { line.Ownership.Outfits[0].InstanceGlobalObjectId, line.Ownership.Outfits[1].InstanceGlobalObjectId },
                instances.Select(i => (string)i.Get("globalObjectId")), "instance identities");
            Check.Equal((object)line.Ownership.Outfits[0].SwitchGlobalObjectId, instances[0].Get("switchGlobalObjectId"), "switch identity");
            Check.Seq(new[] { "front", "side", "back" },
                ((List<object>)data.Get("previews")).Cast<YoxObject>().Select(v => (string)v.Get("view")), "Avatar stills");
            Check.True(p.Exists(".kiv/previews/run1-c1/back.png"), "back still written");

            // The hat's instance is gone: the rest is observed as before.
            Object.DestroyImmediate(GlobalObjectIdOf(line.Ownership.Outfits[1].InstanceGlobalObjectId));
            EditorSceneManager.SaveScene(SceneManager.GetActiveScene());
            WorkScenes.Reopen();
            data = WorkScenes.Data(Run(WorkScenes.Request(p, "yox_inspect")));
            Check.Equal(1, ((List<object>)((YoxObject)data.Get("observedSelection")).Get("outfits")).Count, "gone outfit left out");
            Check.Equal(instances[0].Members.Count(), ((YoxObject)((List<object>)data.Get("instances"))[0]).Members.Count(), "same identity");
            Check.Equal(WorkScenes.Json(instances[0]), WorkScenes.Json(((List<object>)data.Get("instances"))[0]), "coat identity unchanged");

            // An Avatar without outfits, and a project without a record: no selection.
            line.Ownership.Outfits.Clear();
            line.Ownership.Save();
            data = WorkScenes.Data(Run(WorkScenes.Request(p, "yox_inspect")));
            Check.True(data.Has("observedSelection") && data.Get("observedSelection") == null, "no outfit: null");
            Check.Equal((object)avatarId, data.Get("avatarGlobalObjectId"), "Avatar still identified");
            File.Delete(p.Path_(YoxOwnership.FilePath));
            data = WorkScenes.Data(Run(WorkScenes.Request(p, "yox_inspect")));
            Check.True(data.Get("observedSelection") == null && !data.Has("avatarGlobalObjectId"), "no record: nothing owned");
            Check.Equal("[]", WorkScenes.Json(data.Get("avatars")), "no owned Avatar");
            Check.Equal("[]", WorkScenes.Json(data.Get("previews")), "no Avatar stills");
        }

        private static Object GlobalObjectIdOf(string id)
        {
            GameObject found;
            Check.True(BridgeCommandProcessor.TryResolve(id, out found), "resolves " + id);
            return found;
        }

        // The baseline of line run1: the coat's objects as they are now,
        // plus a path that no longer resolves; and a garment of a hat whose
        // instance is gone.
        private static void WriteBaseline(TempProject p, WorkScenes.Line line)
        {
            var coat = new YoxObject();
            coat.Set("sourceId", "s2");
            coat.Set("ownerKey", YoxOwnership.OwnerKey("", "s2"));
            var objects = YoxFits.ObjectPaths(line.Coat.transform).Select(o => (object)YoxFits.FitObject(o.Key, o.Value)).ToList();
            var gone = YoxFits.FitObject("Armature/Gone", line.Coat.transform);
            objects.Add(gone);
            coat.Set("objects", objects);
            var hat = new YoxObject();
            hat.Set("sourceId", "s3");
            hat.Set("ownerKey", YoxOwnership.OwnerKey("", "s3"));
            hat.Set("objects", new List<object> { YoxFits.FitObject("", line.Hat.transform) });
            var baseline = new YoxObject();
            baseline.Set("schemaVersion", "0.1");
            baseline.Set("runId", WorkScenes.RunId);
            baseline.Set("garments", new List<object> { coat, hat });
            p.Write(YoxFits.BaselineFile, YoxJson.Pretty(baseline));
        }

        private static Quaternion Turn(double degrees)
        {
            var half = degrees * System.Math.PI / 360;
            return new Quaternion((float)System.Math.Sin(half), 0, 0, (float)System.Math.Cos(half));
        }

        [Test]
        private static void FitChangesAtTheirBounds(TempProject p)
        {
            var line = WorkScenes.Assembled(p);
            var parts = new[] { "A", "B", "C", "D", "E" }.Select(n => WorkScenes.Node(n, line.Coat.transform)).ToList();
            EditorSceneManager.SaveScene(SceneManager.GetActiveScene());
            WriteBaseline(p, line);
            // Within the bounds: 0.0001 of position (as a float, just under)
            // and 0.0099 degrees. Beyond them: 0.00011, 0.0101 degrees and
            // 0.0002 of scale.
            parts[0].transform.localPosition = new Vector3(0.0001f, 0, 0);
            parts[1].transform.localPosition = new Vector3(0, 0.00011f, 0);
            parts[2].transform.localRotation = Turn(0.0099);
            parts[3].transform.localRotation = Turn(0.0101);
            parts[4].transform.localScale = new Vector3(1, 1, 1.0002f);
            Object.DestroyImmediate(line.Hat);
            EditorSceneManager.SaveScene(SceneManager.GetActiveScene());

            WorkScenes.Reopen();
            var data = WorkScenes.Data(Run(WorkScenes.Request(p, "yox_inspect")));
            var changes = ((List<object>)data.Get("fitChanges")).Cast<YoxObject>().ToList();
            Check.Equal(1, changes.Count, "the hat is gone: no change of it");
            Check.Equal((object)"s2", changes[0].Get("sourceId"), "source");
            var moved = ((List<object>)changes[0].Get("moved")).Cast<YoxObject>().ToList();
            Check.Seq(new[] { "B", "D", "E" }, moved.Select(m => (string)m.Get("path")), "moved, in baseline order");
            Check.Equal((object)(double)0.00011f, ((YoxObject)moved[0].Get("localPosition")).Get("y"), "the float's exact double");
            Check.Equal("[\"Armature/Gone\"]", WorkScenes.Json(changes[0].Get("missing")), "missing path");

            // A baseline of another line is not this line's.
            p.Write(YoxFits.BaselineFile, p.Read(YoxFits.BaselineFile).Replace("run1", "run2"));
            Check.Equal("[]", WorkScenes.Json(WorkScenes.Data(Run(WorkScenes.Request(p, "yox_inspect"))).Get("fitChanges")), "other line");
        }

        [Test]
        private static void PathsResolveByPositionWithTheLiteralFallback(TempProject p)
        {
            var root = WorkScenes.Node("Root", null);
            var first = WorkScenes.Node("Bone", root.transform);
            var second = WorkScenes.Node("Bone", root.transform);
            var literal = WorkScenes.Node("Tag#7", root.transform);
            var cases = new Dictionary<string, GameObject>
            {
                { "", root }, { "Bone#1", first }, { "Bone#2", second }, { "Bone", first }, { "Tag#7", literal },
                { "Bone#3", null }, { "Other", null },
            };
            foreach (var c in cases)
            {
                var found = YoxFits.Resolve(root.transform, c.Key);
                Check.True(c.Value == null ? found == null : found == c.Value.transform, "path '" + c.Key + "'");
            }
            Check.Seq(new[] { "", "Bone#1", "Bone#2", "Tag#7" }, YoxFits.ObjectPaths(root.transform).Select(x => x.Key), "paths");
        }

        [Test]
        private static void ReportOnSaveOnlyWithTheLinesBaseline(TempProject p)
        {
            var line = WorkScenes.Assembled(p);
            YoxEditorExchanges.Start();
            EditorSceneManager.SaveScene(SceneManager.GetActiveScene());
            Check.True(!p.Exists(YoxFits.ReportFile), "no baseline: no report");

            WriteBaseline(p, line);
            line.Coat.transform.localPosition = new Vector3(0, 0.5f, 0);
            EditorSceneManager.SaveScene(SceneManager.GetActiveScene());
            var report = (YoxObject)YoxJson.Parse(p.Read(YoxFits.ReportFile));
            Check.Equal((object)"run1", report.Get("runId"), "line");
            Check.True(System.Text.RegularExpressions.Regex.IsMatch((string)report.Get("writtenAt"),
                "^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{7}Z$"), "seven fraction digits");
            var changes = ((List<object>)report.Get("fitChanges")).Cast<YoxObject>().ToList();
            Check.Equal("[\"Armature/Gone\"]", WorkScenes.Json(changes[0].Get("missing")), "the observation's changes");
            Check.Equal((object)"", ((YoxObject)((List<object>)changes[0].Get("moved"))[0]).Get("path"), "root moved");

            // Another scene, or a save in batch mode, writes no report.
            File.Delete(p.Path_(YoxFits.ReportFile));
            EditorSceneManager.SaveScene(EditorSceneManager.NewScene(NewSceneSetup.EmptyScene, NewSceneMode.Additive), "Assets/Other.unity");
            Application.isBatchMode = true;
            EditorSceneManager.SaveScene(SceneManager.GetSceneAt(0));
            Check.True(!p.Exists(YoxFits.ReportFile), "only the work scene, only interactively");
        }
    }
}
