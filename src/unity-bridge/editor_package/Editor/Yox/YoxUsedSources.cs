using System;
using System.Collections.Generic;
using System.Linq;
using UnityEditor;
using UnityEngine;

namespace Kiv.Editor.Bridge
{
    // The prepared sources the owned Avatar uses ("usedSourceIds"), in the
    // plan's order: those holding an asset the Avatar depends on, that is
    // the prefab of any instance in it, an asset its objects refer to, or
    // anything those assets depend on.
    internal static class YoxUsedSources
    {
        public static List<object> Of(GameObject avatar, YoxObject plan)
        {
            var direct = new HashSet<string>(StringComparer.Ordinal);
            foreach (var t in avatar.GetComponentsInChildren<Transform>(true))
            {
                var prefab = PrefabUtility.GetPrefabAssetPathOfNearestInstanceRoot(t.gameObject);
                if (!string.IsNullOrEmpty(prefab)) direct.Add(prefab);
            }
            foreach (var o in EditorUtility.CollectDependencies(new UnityEngine.Object[] { avatar }))
            {
                var asset = o == null ? null : AssetDatabase.GetAssetPath(o);
                if (!string.IsNullOrEmpty(asset)) direct.Add(asset);
            }
            var used = new HashSet<string>(AssetDatabase.GetDependencies(direct.ToArray(), true), StringComparer.Ordinal);
            var sources = new List<object>();
            foreach (var element in plan.Get("sources") as List<object> ?? new List<object>())
            {
                var source = element as YoxObject;
                var sourceId = YoxObject.TextOf(source, "sourceId");
                var paths = source == null ? null : source.Get("assetPaths") as List<object>;
                if (sourceId != null && paths != null && !sources.Contains(sourceId)
                    && paths.Any(p => p is string && used.Contains((string)p)))
                {
                    sources.Add(sourceId);
                }
            }
            return sources;
        }
    }
}
