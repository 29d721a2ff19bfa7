using System.Collections.Generic;
using System.IO;
using System.Linq;
using System.Text;
using Kiv.Editor.Bridge;
using osmire.dev.modular_avatar.core;
using UnityEditor;
using UnityEditor.Animations;
using UnityEngine;

namespace Kiv.Editor.Tests
{
    // A creator's editor script, as a purchased Avatar ships it: menus of
    // every form the bridge meets. "Creator/Face Tracking/Apply" works on
    // the selected Avatar.
    internal static class CreatorMenus
    {
        public const string ScriptPath = "Assets/Creator/Editor/Setup.cs";
        public const string ScriptText = "namespace Kiv.Editor.Tests\n{\n    internal static class CreatorMenus { }\n}\n";
        public const string Apply = "Creator/Face Tracking/Apply";

        [MenuItem(Apply)]
        private static void ApplyPatch()
        {
            new GameObject("FaceTracking").transform.SetParent(Selection.activeGameObject.transform);
        }

        [MenuItem(Apply, true)]
        private static bool ApplyPatchValid() { return true; }

        [MenuItem("Creator/With Command")]
        private static void WithCommand(MenuCommand command) { }

        [MenuItem("Creator/Face Tracking/Hotkey %#f")]
        private static void Hotkey() { }

        [MenuItem("Creator/Underscore _g")]
        private static void Underscore() { }

        [MenuItem("GameObject/Creator/Face")]
        private static void NativeRoot() { }

        [MenuItem("Creator")]
        private static void OneSegment() { }

        [MenuItem("Creator/Twice")]
        private static void Twice() { }

        [MenuItem("Creator/Twice")]
        private static void TwiceAgain() { }

        [MenuItem("Creator/With Number")]
        private static void WithNumber(int number) { }
    }

    // The face-tracking facts of the owned active Avatar, the creator menus
    // the line's scripts offer, and the interactive patch session.
    internal static class FaceTrackingTests
    {
        private static string Sources(params string[] scriptSources)
        {
            var sources = new List<string> { "{\"sourceId\": \"s1\", \"role\": \"avatar\", \"assetPaths\": [\"" + WorkScenes.AvatarPrefab
                + (scriptSources.Contains("s1") ? "\", \"" + CreatorMenus.ScriptPath : "") + "\"]}" };
            if (scriptSources.Contains("s2"))
            {
                sources.Add("{\"sourceId\": \"s2\", \"role\": \"outfit\", \"assetPaths\": [\"" + CreatorMenus.ScriptPath + "\"]}");
            }
            return "[" + string.Join(", ", sources) + "]";
        }

        [Test]
        private static void VocabulariesParametersAndComponents(TempProject p)
        {
            Check.Equal(52, YoxFaceTracking.Arkit52.Length, "ARKit names");
            Check.Seq(YoxFaceTracking.Arkit52.OrderBy(n => n, System.StringComparer.Ordinal), YoxFaceTracking.Arkit52, "ordinal order");

            var line = WorkScenes.Assembled(p);
            Measurements.Mesh(p, "Assets/Mika/Face.mesh", 4, new uint[] { 6 }, "jawOpen", "tongueOut", "eyeBlinkLeft",
                "JawOpen", "Eye_Left_Blink", "smile");
            Measurements.Renderer(line.Avatar, "Face", true, "Assets/Mika/Face.mesh");
            Measurements.Asset(p, "Assets/Mika/FX.controller", "UnityEditor.Animations.AnimatorController",
                "{\"parameters\": [{\"fields\": {\"name\": \"FT/v2/JawOpen\"}}, {\"fields\": {\"name\": \"Idle\"}},"
                + " {\"fields\": {\"name\": \"EyeTrackingActive\"}}, {\"fields\": {\"name\": \"jawOpen\"}}]}", new string('f', 32));
            Measurements.Asset(p, "Assets/Mika/Extra.controller", "UnityEditor.Animations.AnimatorController",
                "{\"parameters\": [{\"fields\": {\"name\": \"VRCFT/Blink\"}}, {\"fields\": {\"name\": \"Idle\"}}]}", new string('e', 31) + "1");
            line.Avatar.GetComponent<Animator>().runtimeAnimatorController = AssetDatabase.LoadAssetAtPath<AnimatorController>("Assets/Mika/FX.controller");
            var extra = WorkScenes.Node("Extra", null);
            extra.transform.SetParent(line.Avatar.transform);
            extra.AddComponent<ModularAvatarMergeAnimator>().animator =
                AssetDatabase.LoadAssetAtPath<AnimatorController>("Assets/Mika/Extra.controller");
            Measurements.SaveAndReopen();

            var facts = Measurements.Obj(Measurements.Inspect(p), "faceTracking");
            Check.Equal((object)"partial", facts.Get("state"), "meshes without their mesh make the facts partial");
            var meshes = Measurements.List(facts.Get("meshes")).ToDictionary(m => (string)m.Get("renderer"));
            Check.Seq(new[] { "Body", "Coat/CoatMesh", "Face" }, meshes.Keys, "skinned renderers");
            Check.Equal("{\"renderer\": \"Body\",\"blendShapeCount\": 0,\"missingMesh\": true,\"profiles\": ["
                + "{\"id\": \"arkit52-v1\",\"referenceCount\": 52,\"matched\": []},"
                + "{\"id\": \"unified-core12-v1\",\"referenceCount\": 12,\"matched\": []},"
                + "{\"id\": \"sranipal-core12-v1\",\"referenceCount\": 12,\"matched\": []}]}", WorkScenes.Json(meshes["Body"]), "missing mesh");
            Check.Equal("{\"renderer\": \"Face\",\"blendShapeCount\": 6,\"missingMesh\": false,\"profiles\": ["
                + "{\"id\": \"arkit52-v1\",\"referenceCount\": 52,\"matched\": [\"eyeBlinkLeft\",\"jawOpen\",\"tongueOut\"]},"
                + "{\"id\": \"unified-core12-v1\",\"referenceCount\": 12,\"matched\": [\"JawOpen\"]},"
                + "{\"id\": \"sranipal-core12-v1\",\"referenceCount\": 12,\"matched\": [\"Eye_Left_Blink\"]}]}",
                WorkScenes.Json(meshes["Face"]), "vocabularies in their own order");
            Check.Equal("[\"EyeTrackingActive\",\"FT/v2/JawOpen\",\"VRCFT/Blink\",\"jawOpen\"]",
                WorkScenes.Json(facts.Get("parameters")), "face-tracking parameters of both controllers");
            Check.Equal("[\"osmire.dev.modular_avatar.core.ModularAvatarMenuInstaller\","
                + "\"osmire.dev.modular_avatar.core.ModularAvatarMenuItem\",\"osmire.dev.modular_avatar.core.ModularAvatarMergeAnimator\","
                + "\"osmire.dev.modular_avatar.core.ModularAvatarMergeArmature\",\"osmire.dev.modular_avatar.core.ModularAvatarObjectToggle\"]",
                WorkScenes.Json(facts.Get("components")), "tool components");
            Check.Equal((object)false, facts.Get("expressionParametersObserved"), "no SDK, no expression parameters");
            Check.Equal((object)0L, facts.Get("sourceSyncedParameterBits"), "no bits");
        }

        [Test]
        private static void CreatorMenusOfTheLinesScripts(TempProject p)
        {
            p.Write(CreatorMenus.ScriptPath, CreatorMenus.ScriptText);
            var plan = (YoxObject)YoxJson.Parse("{\"sources\": " + Sources("s1") + "}");
            var menus = YoxFaceTracking.PatchMenus(plan);
            var expected = new[] { CreatorMenus.Apply, "Creator/With Command" }
                .Select(m => BridgeCommandProcessor.Sha256Hex(Encoding.UTF8.GetBytes("s1\n" + CreatorMenus.ScriptPath + "\n" + m)) + " " + m)
                .OrderBy(m => m, System.StringComparer.Ordinal);
            Check.Seq(expected, menus.Select(m => m.Id + " " + m.MenuPath), "the offered menus, by id");
            Check.True(menus.All(m => m.SourceId == "s1" && m.ScriptPath == CreatorMenus.ScriptPath), "their source and script");

            // A script two sources import offers nothing.
            plan = (YoxObject)YoxJson.Parse("{\"sources\": " + Sources("s1", "s2") + "}");
            Check.Equal(0, YoxFaceTracking.PatchMenus(plan).Count, "a menu offered twice is dropped");
        }

        // The line, its scripts and the request of a patch with the menu of
        // the last inspection.
        private static BridgeCommand PatchRequest(TempProject p, string avatarId = null)
        {
            WorkScenes.Assembled(p);
            p.Write(CreatorMenus.ScriptPath, CreatorMenus.ScriptText);
            WorkScenes.Reopen();
            var data = Measurements.Inspect(p, Sources("s1"));
            var menu = Measurements.List(Measurements.Obj(data, "faceTracking").Get("patchMenus"))
                .Single(m => (string)m.Get("menuPath") == CreatorMenus.Apply);
            WorkScenes.Reopen();
            return WorkScenes.Request(p, "yox_ft_patch", Sources("s1"), ",\n\"faceTrackingPatch\": {\"menuId\": \""
                + menu.Get("id") + "\", \"avatarGlobalObjectId\": \"" + (avatarId ?? (string)data.Get("avatarGlobalObjectId"))
                + "\", \"confirmTrustedCode\": true}");
        }

        // Runs the patch up to the player's answer and returns the Editor's
        // exit code.
        private static int Patch(TempProject p, BridgeCommand command, string answer)
        {
            var started = YoxProductionEntryPoint.Process(command, "2022.3.22f1", false);
            Check.Equal("succeeded", started.Status, "the session started");
            Check.Equal(0, started.Data.Members.Count(), "no observation yet");
            Check.True(YoxFaceTrackingSession.AwaitsPlayer(p.Path_(".kiv/bridge/run1-c1.result.json")), "the session answers later");
            var exit = -1;
            EditorApplication.StubExit = code => exit = code;
            EditorApplication.StubTick();
            Check.True(Selection.activeGameObject.GetComponentsInChildren<Transform>(true).Any(t => t.name == "FaceTracking"),
                "the creator's menu ran on the selected Avatar");
            EditorWindow.StubRepaintAll();
            Check.True(GUILayout.StubDrawn.Contains(YoxFaceTrackingSession.FinishLabel)
                && GUILayout.StubDrawn.Contains(YoxFaceTrackingSession.CancelLabel), "the player's answers");
            Check.Equal(-1, exit, "the Editor waits for the player");
            GUILayout.StubClick = answer;
            EditorWindow.StubRepaintAll();
            Check.True(!YoxFaceTrackingSession.IsOpen, "the session ended");
            return exit;
        }

        [Test]
        private static void PatchFinishedMarksTheLineAndSaves(TempProject p)
        {
            var command = PatchRequest(p);
            Check.Equal(0, Patch(p, command, YoxFaceTrackingSession.FinishLabel), "exit code");
            var result = (YoxObject)YoxJson.Parse(p.Read(".kiv/bridge/run1-c1.result.json"));
            Check.Equal((object)"succeeded", result.Get("status"), "status");
            var facts = Measurements.Obj(result, "data", "faceTracking");
            Check.Equal((object)true, facts.Get("manualReplayRequired"), "the replay boundary");
            var marker = (YoxObject)YoxJson.Parse(p.Read(YoxFaceTracking.MarkerFile));
            Check.Equal((object)CreatorMenus.Apply, marker.Get("menuPath"), "the marker names the menu");
            Check.True(p.Read(YoxWorkScene.ScenePath).Contains("\"FaceTracking\""), "the patched scene was saved");
            Check.Equal(Measurements.Obj(result, "data").Get("projectFingerprint"), (object)ProjectFingerprint.Compute(), "observed after saving");
        }

        [Test]
        private static void PatchCancelledLeavesTheProject(TempProject p)
        {
            var command = PatchRequest(p);
            var scene = p.Read(YoxWorkScene.ScenePath);
            Check.Equal(1, Patch(p, command, YoxFaceTrackingSession.CancelLabel), "exit code");
            var result = (YoxObject)YoxJson.Parse(p.Read(".kiv/bridge/run1-c1.result.json"));
            Check.Equal((object)"failed", result.Get("status"), "status");
            Check.Equal((object)YoxFaceTrackingSession.CancelledMessage, Measurements.Obj(result, "diagnostics", 0).Get("message"), "why");
            Check.True(!p.Exists(YoxFaceTracking.MarkerFile), "no marker");
            Check.Equal(scene, p.Read(YoxWorkScene.ScenePath), "nothing saved");
        }

        [Test]
        private static void PatchOfAnotherAvatarIsRefused(TempProject p)
        {
            var command = PatchRequest(p, "GlobalObjectId_V1-2-" + new string('0', 32) + "-1-0");
            Check.Equal("The face-tracking patch names another Avatar than the line's.",
                Measurements.Failure(YoxProductionEntryPoint.Process(command, "2022.3.22f1", false)), "refused");
            Check.True(!YoxFaceTrackingSession.IsOpen, "no session");
        }
    }
}
