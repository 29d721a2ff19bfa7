using System;
using System.Collections.Generic;
using System.Linq;
using UnityEngine;

namespace Kiv.Editor.Bridge
{
    // The measurements of the owned active Avatar every production result
    // carries besides the observation: its face-tracking facts, texture
    // memory ([] without an Avatar), material use, material paths, materials
    // without their shader, the SDK's review and the optimizer's warning.
    internal static partial class YoxProductionEntryPoint
    {
        public const string OscGimmickWarning = "osc_gimmick_possible";

        static partial void ObserveAvatar(YoxObject data, YoxSceneObservation scene, YoxObject plan)
        {
            var faceTracking = YoxFaceTracking.Observe(scene, plan);
            data.Set("faceTracking", faceTracking);
            var avatar = scene.ActiveAvatar;
            if (avatar == null)
            {
                data.Set("textureMemory", new List<object>());
                return;
            }
            data.Set("textureMemory", YoxTextureMemory.Reports(scene));
            YoxMaterialFacts.Add(data, scene);
            data.Set("sdkReview", YoxSdkReview.Of(avatar).Record);
            if (YoxOptimizer.IsOn(avatar) && ShowsOutsideControl(faceTracking))
            {
                data.Set("optimizerWarnings", new List<object> { OscGimmickWarning });
            }
        }

        // Whether the Avatar relies on parameters driven from outside, which
        // the optimizer may break: a creator's face-tracking patch,
        // face-tracking parameters, or components of face-tracking tools.
        private static bool ShowsOutsideControl(YoxObject faceTracking)
        {
            var components = faceTracking.Get("components") as List<object> ?? new List<object>();
            return true.Equals(faceTracking.Get("manualReplayRequired"))
                || (faceTracking.Get("parameters") as List<object> ?? new List<object>()).Count > 0
                || components.OfType<string>().Any(c => c.Length > 0
                    && !c.StartsWith(YoxExternalNames.ModularAvatarNamespace, StringComparison.Ordinal));
        }
    }

    // The materials the owned active Avatar's renderers use: per renderer
    // and material "materialUse" {owner, renderer, material} (owner "avatar",
    // or the source of the owned outfit holding the renderer), the distinct
    // "materialPaths", and "missingShaderMaterials", whose shader Unity
    // cannot find.
    internal static class YoxMaterialFacts
    {
        public const int MaxUses = 512;
        public const int MaxPaths = 4096;
        public const string ErrorShader = "Hidden/InternalErrorShader";

        public static void Add(YoxObject data, YoxSceneObservation scene)
        {
            var avatar = scene.ActiveAvatar;
            var uses = new List<object>();
            var seen = new HashSet<string>(StringComparer.Ordinal);
            var paths = new SortedSet<string>(StringComparer.Ordinal);
            var missing = new SortedSet<string>(StringComparer.Ordinal);
            foreach (var renderer in avatar.GetComponentsInChildren<Renderer>(true))
            {
                var owner = "avatar";
                foreach (var outfit in scene.ActiveOutfits)
                {
                    if (renderer.transform.IsChildOf(outfit.Instance.transform))
                    {
                        owner = outfit.Owned.SourceId;
                        break;
                    }
                }
                var rendererPath = YoxMeasure.RelativePath(avatar.transform, renderer.transform);
                foreach (var material in renderer.sharedMaterials)
                {
                    var path = material == null ? "" : UnityEditor.AssetDatabase.GetAssetPath(material);
                    if (!IsMaterialAssetPath(path))
                    {
                        continue;
                    }
                    paths.Add(path);
                    if (material.shader == null || material.shader.name == ErrorShader)
                    {
                        missing.Add(path);
                    }
                    if (uses.Count < MaxUses && seen.Add(owner + "\n" + rendererPath + "\n" + path))
                    {
                        var use = new YoxObject();
                        use.Set("owner", owner);
                        use.Set("renderer", rendererPath);
                        use.Set("material", path);
                        uses.Add(use);
                    }
                }
            }
            data.Set("materialUse", uses);
            data.Set("materialPaths", paths.Take(MaxPaths).Select(p => (object)p).ToList());
            data.Set("missingShaderMaterials", missing.Take(MaxPaths).Select(p => (object)p).ToList());
        }

        // A material asset of the work project: at most 2048 bytes, ".mat"
        // in lower case, no NUL, ':' or '\'.
        public static bool IsMaterialAssetPath(string path)
        {
            return YoxMeasure.IsProjectAssetPath(path) && System.Text.Encoding.UTF8.GetByteCount(path) <= 2048
                && path.EndsWith(".mat", StringComparison.Ordinal);
        }
    }
}
