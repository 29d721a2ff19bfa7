using System;
using System.Collections.Generic;
using System.Linq;

namespace Kiv.Editor.Bridge
{
    // The assembly part of a production plan: the selection, the optional
    // target and the prepared asset paths of the line's sources, with the
    // checks of the selection and of the fits merged into its outfits.
    internal sealed class YoxAssemblyRequest
    {
        public const int MaxOutfits = 64;

        public string AvatarPrefab;
        public readonly List<YoxOutfitRequest> Outfits = new List<YoxOutfitRequest>();
        public bool HasTarget;
        public string TargetAvatarId;
        // Null unless a copy of the target is to be made under this key.
        public string NewAvatarKey;
        public readonly List<string> WriteSourceIds = new List<string>();
        public readonly Dictionary<string, HashSet<string>> SourceAssets = new Dictionary<string, HashSet<string>>(StringComparer.Ordinal);

        // The request of `plan`; null, or why it cannot be assembled.
        public static string Read(YoxObject plan, out YoxAssemblyRequest request)
        {
            request = null;
            var selection = plan.Get("selection") as YoxObject;
            var refusal = CheckSelection(selection);
            if (refusal != null)
            {
                return refusal;
            }
            var read = new YoxAssemblyRequest { AvatarPrefab = YoxObject.TextOf(selection, "avatarPrefab") };
            foreach (var element in (List<object>)selection.Get("outfits"))
            {
                var outfit = ReadOutfit((YoxObject)element);
                if (outfit == null)
                {
                    return "Outfit " + YoxObject.TextOf((YoxObject)element, "sourceId") + " of the assembly is malformed.";
                }
                if (read.Outfits.Any(o => o.SourceId == outfit.SourceId))
                {
                    return "The assembly names outfit source " + outfit.SourceId + " twice.";
                }
                read.Outfits.Add(outfit);
            }
            foreach (var element in plan.Get("sources") as List<object> ?? new List<object>())
            {
                var source = element as YoxObject;
                var sourceId = YoxObject.TextOf(source, "sourceId");
                if (sourceId == null)
                {
                    continue;
                }
                var assets = new HashSet<string>(StringComparer.Ordinal);
                foreach (var path in source.Get("assetPaths") as List<object> ?? new List<object>())
                {
                    if (path is string) assets.Add((string)path);
                }
                read.SourceAssets[sourceId] = assets;
            }
            if (!read.SourceAssets.Values.Any(a => a.Contains(read.AvatarPrefab)))
            {
                return "The avatar prefab " + read.AvatarPrefab + " is not among the line's prepared assets.";
            }
            foreach (var outfit in read.Outfits)
            {
                HashSet<string> assets;
                if (!read.SourceAssets.TryGetValue(outfit.SourceId, out assets) || !assets.Contains(outfit.PrefabPath))
                {
                    return "The outfit prefab " + outfit.PrefabPath + " is not among the prepared assets of source " + outfit.SourceId + ".";
                }
            }
            if (plan.Has("applyTarget"))
            {
                refusal = read.ReadTarget(plan.Get("applyTarget") as YoxObject);
                if (refusal != null)
                {
                    return refusal;
                }
            }
            request = read;
            return null;
        }

        // An avatar prefab, 1 to 64 outfits with a source id each, and every
        // fit object a path with a finite position, rotation and scale.
        private static string CheckSelection(YoxObject selection)
        {
            if (selection == null || string.IsNullOrEmpty(YoxObject.TextOf(selection, "avatarPrefab")))
            {
                return "The assembly names no avatar prefab.";
            }
            var outfits = selection.Get("outfits") as List<object>;
            if (outfits == null || outfits.Count == 0 || outfits.Count > MaxOutfits)
            {
                return "The assembly needs 1 to 64 outfits.";
            }
            foreach (var element in outfits)
            {
                var outfit = element as YoxObject;
                if (outfit == null || string.IsNullOrEmpty(YoxObject.TextOf(outfit, "sourceId")))
                {
                    return "An outfit of the assembly has no source.";
                }
                var fit = outfit.Get("fit");
                if (fit == null)
                {
                    continue;
                }
                var objects = fit is YoxObject ? ((YoxObject)fit).Get("objects") as List<object> : null;
                if (objects == null)
                {
                    return "The fit of " + YoxObject.TextOf(outfit, "sourceId") + " is malformed.";
                }
                foreach (var fitObject in objects)
                {
                    if (!IsFitObject(fitObject as YoxObject))
                    {
                        return "The fit of " + YoxObject.TextOf(outfit, "sourceId") + " is malformed.";
                    }
                }
            }
            return null;
        }

        private static bool IsFitObject(YoxObject fitObject)
        {
            return fitObject != null && YoxObject.TextOf(fitObject, "path") != null
                && IsVector(fitObject.Get("localPosition") as YoxObject, "x", "y", "z")
                && IsVector(fitObject.Get("localRotation") as YoxObject, "x", "y", "z", "w")
                && IsVector(fitObject.Get("localScale") as YoxObject, "x", "y", "z");
        }

        private static bool IsVector(YoxObject vector, params string[] keys)
        {
            if (vector == null)
            {
                return false;
            }
            foreach (var key in keys)
            {
                var value = vector.Get(key);
                if (!(value is long) && !(value is double && !double.IsNaN((double)value) && !double.IsInfinity((double)value)))
                {
                    return false;
                }
            }
            return true;
        }

        // The selection's outfit fields: "saved" and "group" may be left out.
        private static YoxOutfitRequest ReadOutfit(YoxObject outfit)
        {
            var read = new YoxOutfitRequest
            {
                SourceId = YoxObject.TextOf(outfit, "sourceId"),
                PrefabPath = YoxObject.TextOf(outfit, "prefabPath"),
                Mode = YoxObject.TextOf(outfit, "mode"),
                Bone = YoxObject.TextOf(outfit, "bone"),
                ToggleName = YoxObject.TextOf(outfit, "toggleName"),
            };
            var active = outfit.Get("active");
            var saved = outfit.Has("saved") ? outfit.Get("saved") : true;
            var group = outfit.Has("group") ? outfit.Get("group") : "";
            if (string.IsNullOrEmpty(read.PrefabPath) || read.Bone == null || read.ToggleName == null
                || (read.Mode != YoxOutfitRequest.MergeArmature && read.Mode != YoxOutfitRequest.AttachToBone)
                || !(active is bool) || !(saved is bool) || !(group is string))
            {
                return null;
            }
            read.Active = (bool)active;
            read.Saved = (bool)saved;
            read.Group = (string)group;
            var fit = outfit.Get("fit") as YoxObject;
            if (fit != null)
            {
                read.FitObjects = ((List<object>)fit.Get("objects")).Cast<YoxObject>().ToList();
            }
            return read;
        }

        private string ReadTarget(YoxObject target)
        {
            const string malformed = "The assembly target is malformed.";
            var avatarId = YoxObject.TextOf(target, "avatarGlobalObjectId");
            var key = target == null ? null : target.Get("newAvatarKey");
            var writes = target == null ? null : target.Get("writeSourceIds") as List<object>;
            if (string.IsNullOrEmpty(avatarId) || writes == null || !(key == null || (key is string && ((string)key).Length > 0)))
            {
                return malformed;
            }
            HasTarget = true;
            TargetAvatarId = avatarId;
            NewAvatarKey = (string)key;
            foreach (var element in writes)
            {
                var sourceId = element as string;
                if (sourceId == null)
                {
                    return malformed;
                }
                if (Outfits.All(o => o.SourceId != sourceId))
                {
                    return "The assembly target writes source " + sourceId + ", which the selection does not hold.";
                }
                if (!WriteSourceIds.Contains(sourceId))
                {
                    WriteSourceIds.Add(sourceId);
                }
            }
            return null;
        }
    }
}
