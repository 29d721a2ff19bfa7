using System.Linq;
using Kiv.Editor.Bridge;
using UnityEditor;
using UnityEngine;

namespace Kiv.Editor.Tests
{
    // A creator's component that VRChat does not allow on an avatar.
    internal sealed class Spinner : MonoBehaviour { }

    // The SDK's review of the owned active Avatar with its fixes, and Avatar
    // Optimizer switched on and off with its local measurement.
    internal static class SdkReviewOptimizerTests
    {
        [Test]
        private static void ReviewWithoutTheSdkIsPartial(TempProject p)
        {
            WorkScenes.Assembled(p);
            WorkScenes.Reopen();
            Check.Equal("{\"state\": \"partial\",\"platform\": \"pc\",\"overall\": \"\",\"detail\": \"The VRChat SDK's performance "
                + "statistics are not available. The VRChat SDK's avatar validation is not available.\",\"issues\": [],\"stats\": []}",
                WorkScenes.Json(Measurements.Inspect(p).Get("sdkReview")), "no SDK");
        }

        [Test(NeedsSdk = true)]
        private static void ReviewOffersTheSdksFixAndAppliesIt(TempProject p)
        {
            var line = WorkScenes.Assembled(p);
            line.Avatar.AddComponent<Spinner>();
            Measurements.SaveAndReopen();
            Check.Equal("{\"state\": \"checked\",\"platform\": \"pc\",\"overall\": \"Good\",\"detail\": \"\",\"issues\": ["
                + "{\"level\": \"error\",\"text\": \"" + YoxSdkReview.IllegalComponentsText + "\",\"canFix\": true}],\"stats\": ["
                + "{\"category\": \"Triangles\",\"rating\": \"Excellent\",\"text\": \"\"},"
                + "{\"category\": \"Skinned Meshes\",\"rating\": \"Good\",\"text\": \"\"},"
                + "{\"category\": \"Material Slots\",\"rating\": \"Excellent\",\"text\": \"\"},"
                + "{\"category\": \"PhysBone Components\",\"rating\": \"Excellent\",\"text\": \"\"}]}",
                WorkScenes.Json(Measurements.Inspect(p).Get("sdkReview")), "the review on PC");

            EditorUserBuildSettings.activeBuildTarget = BuildTarget.Android;
            Check.Equal((object)"android", Measurements.Obj(Measurements.Inspect(p), "sdkReview").Get("platform"), "the build platform");
            EditorUserBuildSettings.activeBuildTarget = BuildTarget.StandaloneWindows64;

            WorkScenes.Reopen();
            var fixedData = WorkScenes.Data(Measurements.Run(p, "yox_sdk_fix",
                ",\n\"sdkFixes\": [\"" + YoxSdkReview.IllegalComponentsText + "\"]"));
            Check.Equal("[\"" + YoxSdkReview.IllegalComponentsText + "\"]", WorkScenes.Json(fixedData.Get("sdkFixesApplied")), "applied");
            Check.Equal("[]", WorkScenes.Json(Measurements.Obj(fixedData, "sdkReview").Get("issues")), "nothing left to fix");
            Check.True(!p.Read(YoxWorkScene.ScenePath).Contains(typeof(Spinner).FullName), "the fix was saved");
            Check.Equal("SDK fix " + YoxSdkReview.IllegalComponentsText + " is not offered for this avatar.",
                Measurements.Failure(Measurements.Run(p, "yox_sdk_fix", ",\n\"sdkFixes\": [\"" + YoxSdkReview.IllegalComponentsText + "\"]")),
                "a fix no longer offered");
        }

        // The line with a static mesh on its inactive hat (what the stand-in
        // optimizer removes) and a face-tracking parameter on the Avatar.
        private static void Prepare(TempProject p)
        {
            var line = WorkScenes.Assembled(p);
            Measurements.Mesh(p, "Assets/Hat/Brim.mesh", 8, new uint[] { 12 });
            line.Hat.transform.GetChild(0).gameObject.AddComponent<MeshFilter>().sharedMesh = AssetDatabase.LoadAssetAtPath<Mesh>("Assets/Hat/Brim.mesh");
            Measurements.Asset(p, "Assets/Mika/FX.controller", "UnityEditor.Animations.AnimatorController",
                "{\"parameters\": [{\"fields\": {\"name\": \"FT/v2/JawOpen\"}}]}", new string('f', 32));
            line.Avatar.GetComponent<Animator>().runtimeAnimatorController = AssetDatabase.LoadAssetAtPath<RuntimeAnimatorController>("Assets/Mika/FX.controller");
            Measurements.SaveAndReopen();
        }

        private static YoxObject Switch(TempProject p, bool enabled)
        {
            WorkScenes.Reopen();
            return WorkScenes.Data(Measurements.Run(p, "yox_optimizer", ",\n\"optimizer\": {\"enabled\": " + (enabled ? "true" : "false") + "}"));
        }

        private static string Counts(YoxObject metrics)
        {
            return metrics.Get("platform") + " meshes " + metrics.Get("meshes") + " triangles " + metrics.Get("triangles");
        }

        [Test(NeedsSdk = true)]
        private static void OptimizerOnAndOffWithItsMeasurement(TempProject p)
        {
            Prepare(p);
            var data = Switch(p, true);
            var report = Measurements.Obj(data, "optimizerReport");
            Check.Seq(new[] { "localMeasurementOnly", "enabled", "measuredAt", "detail", "state", "before", "after" },
                report.Members.Select(m => m.Key), "report members");
            Check.Equal((object)true, report.Get("localMeasurementOnly"), "local");
            Check.Equal((object)true, report.Get("enabled"), "on");
            Check.Equal((object)"measured", report.Get("state"), "measured");
            Check.Equal("pc meshes 1 triangles 4", Counts(Measurements.Obj(report, "before")), "before: the Avatar");
            Check.Equal("pc meshes 0 triangles 0", Counts(Measurements.Obj(report, "after")), "after: the processed copy");
            Check.Equal((object)"Good", Measurements.Obj(report, "before").Get("overall"), "rated by the SDK");
            Check.Equal("[\"" + YoxOptimizer.OscGimmickWarning + "\"]", WorkScenes.Json(data.Get("optimizerWarnings")),
                "face-tracking parameters with the optimizer on");
            var scene = p.Read(YoxWorkScene.ScenePath);
            Check.True(scene.Contains(YoxExternalNames.OptimizerComponentType), "the component was saved");
            Check.Equal(1, UnityEngine.SceneManagement.SceneManager.GetActiveScene().GetRootGameObjects().Length, "no copy left behind");

            data = Switch(p, false);
            report = Measurements.Obj(data, "optimizerReport");
            Check.Equal((object)false, report.Get("enabled"), "off");
            Check.Equal((object)"measured", report.Get("state"), "measured when off");
            Check.Equal("pc meshes 1 triangles 4", Counts(Measurements.Obj(report, "after")), "nothing to optimize");
            Check.True(!data.Has("optimizerWarnings"), "no warning with the optimizer off");
            Check.True(!p.Read(YoxWorkScene.ScenePath).Contains(YoxExternalNames.OptimizerComponentType), "the component was removed");
        }

        [Test(NeedsSdk = true)]
        private static void OptimizerCopyThatCannotBeProcessed(TempProject p)
        {
            Prepare(p);
            osmire.dev.ndmf.AvatarProcessor.StubFail = true;
            try
            {
                var report = Measurements.Obj(Switch(p, true), "optimizerReport");
                Check.Equal((object)"failed", report.Get("state"), "failed");
                Check.Equal((object)"The Avatar copy could not be processed: the stand-in's build failed", report.Get("detail"), "why");
                Check.Equal("pc meshes 1 triangles 4", Counts(Measurements.Obj(report, "before")), "the Avatar still measured");
                Check.Equal(" meshes 0 triangles 0", Counts(Measurements.Obj(report, "after")), "nothing measured after");
            }
            finally
            {
                osmire.dev.ndmf.AvatarProcessor.StubFail = false;
            }
        }
    }
}
