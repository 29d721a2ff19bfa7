using System;
using System.Collections.Generic;
using System.Linq;
using UnityEngine;

namespace Kiv.Editor.Bridge
{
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
