using System;
using System.Collections.Generic;
using System.Linq;
using osmire.dev.modular_avatar.core;
using UnityEditor;
using UnityEngine;

namespace Kiv.Editor.Bridge
{
    // One prefab of a prepared source, as the receipt's "prefabs" reports it.
    internal sealed class YoxCandidate
    {
        public const int MaxObjectPaths = 2048;
        public const int MaxObjectPathChars = 512;

        public readonly YoxObject Record = new YoxObject();
        public GameObject Prefab;

        public static IEnumerable<YoxCandidate> OfSource(YoxObject source)
        {
            var sourceId = YoxObject.TextOf(source, "sourceId");
            if (sourceId == null)
            {
                yield break;
            }
            foreach (var item in source.Get("assetPaths") as List<object> ?? new List<object>())
            {
                var path = item as string;
                if (path == null || !path.EndsWith(".prefab", StringComparison.OrdinalIgnoreCase))
                {
                    continue;
                }
                var prefab = AssetDatabase.LoadAssetAtPath<GameObject>(path);
                if (prefab != null)
                {
                    yield return Inspect(sourceId, path, prefab);
                }
            }
        }

        public static YoxCandidate Inspect(string sourceId, string path, GameObject prefab)
        {
            var candidate = new YoxCandidate { Prefab = prefab };
            var record = candidate.Record;
            var isAvatar = YoxExternalNames.HasComponent(prefab, BridgeCommandProcessor.AvatarDescriptorTypeName);
            record.Set("sourceId", sourceId);
            record.Set("path", path);
            record.Set("name", prefab.name);
            record.Set("isAvatar", isAvatar);
            record.Set("hasSkinnedMesh", prefab.GetComponentsInChildren<SkinnedMeshRenderer>(true).Length > 0);
            record.Set("hasMergeArmature", prefab.GetComponentsInChildren<ModularAvatarMergeArmature>(true).Length > 0);
            record.Set("hasMissingScripts", prefab.GetComponentsInChildren<Transform>(true)
                .Any(t => t.gameObject.GetComponents<Component>().Any(c => c == null)));
            record.Set("humanoidBones", isAvatar ? HumanoidBones(prefab) : new List<object>());
            var guid = AssetDatabase.AssetPathToGUID(path);
            if (guid.Length == 32 && guid.All(c => (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            {
                record.Set("prefabGuid", guid);
            }
            var paths = YoxFits.ObjectPaths(prefab.transform).Select(p => p.Key).ToList();
            if (paths.Count <= MaxObjectPaths && paths.Distinct(StringComparer.Ordinal).Count() == paths.Count
                && paths.All(p => YoxFiles.CodePoints(p) <= MaxObjectPathChars && !YoxFiles.HasControl(p)))
            {
                record.Set("objectPaths", paths.Select(p => (object)p).ToList());
            }
            Measure(record, prefab);
            return candidate;
        }

        // The cost evidence of the candidate: its expression-parameter
        // budget and its footprint.
        private static void Measure(YoxObject candidate, GameObject prefab)
        {
            candidate.Set("parameterBudget", YoxParameterBudget.Of(prefab, true.Equals(candidate.Get("isAvatar"))));
            var footprint = YoxFootprint.Of(prefab);
            if (footprint.WithinBounds())
            {
                candidate.Set("footprint", footprint.Record());
            }
        }

        // The humanoid bones the root's Animator maps, in Unity's bone order.
        private static List<object> HumanoidBones(GameObject prefab)
        {
            var bones = new List<object>();
            var animator = prefab.GetComponent<Animator>();
            if (animator == null || !animator.isHuman)
            {
                return bones;
            }
            foreach (HumanBodyBones bone in Enum.GetValues(typeof(HumanBodyBones)))
            {
                if (bone != HumanBodyBones.LastBone && animator.GetBoneTransform(bone) != null)
                {
                    bones.Add(bone.ToString());
                }
            }
            return bones;
        }
    }
}
