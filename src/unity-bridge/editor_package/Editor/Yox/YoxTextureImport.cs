using System;
using System.Collections.Generic;

namespace Kiv.Editor.Bridge
{
    // Texture import changes: a reviewed change is applied only to a texture
    // that a fresh measurement on the same platform shows as editable, and
    // the whole request is refused before anything is written when one
    // change is not. The observation after the import is the recheck.
    internal static class YoxTextureImport
    {
        public const int MaxChanges = 2048;
        public const string ScopeMessage = "Texture import change is outside the reviewed safe scope.";

        // The editable textures of the owned active Avatar on `platform`, by
        // asset path; none while no owned Avatar is observed.
        public static Dictionary<string, YoxTextureMemory.Measured> MeasureEditable(YoxSceneObservation scene, string platform)
        {
            var editable = new Dictionary<string, YoxTextureMemory.Measured>(StringComparer.Ordinal);
            if (scene.ActiveAvatar == null)
            {
                return editable;
            }
            var shared = YoxTextureMemory.TexturesOfOtherAvatars(scene);
            foreach (var texture in YoxTextureMemory.TexturesOf(scene.ActiveAvatar))
            {
                var measured = YoxTextureMemory.Measure(texture, platform, shared);
                if (measured.Editable)
                {
                    editable[measured.Path] = measured;
                }
            }
            return editable;
        }

        public static string Import(BridgeCommand command, YoxObject plan, YoxResult result)
        {
            var changes = plan.Get("textureChanges") as List<object>;
            if (changes == null || changes.Count == 0 || changes.Count > MaxChanges)
            {
                return ScopeMessage;
            }
            var paths = new HashSet<string>(StringComparer.Ordinal);
            foreach (var element in changes)
            {
                var path = YoxObject.TextOf(element as YoxObject, "path");
                if (path == null)
                {
                    return ScopeMessage;
                }
                if (!paths.Add(path))
                {
                    return "Choose distinct reviewed texture paths.";
                }
            }
            var scene = YoxSceneObservation.Observe(YoxOwnership.Load(command.projectId));
            var measured = new Dictionary<string, Dictionary<string, YoxTextureMemory.Measured>>(StringComparer.Ordinal);
            var targets = new List<KeyValuePair<YoxObject, YoxTextureMemory.Measured>>();
            foreach (var element in changes)
            {
                var change = (YoxObject)element;
                var platform = YoxObject.TextOf(change, "platform");
                if (platform != YoxTextureMemory.Pc && platform != YoxTextureMemory.Android)
                {
                    return ScopeMessage;
                }
                if (!measured.ContainsKey(platform))
                {
                    measured[platform] = MeasureEditable(scene, platform);
                }
                YoxTextureMemory.Measured current;
                if (!measured[platform].TryGetValue(YoxObject.TextOf(change, "path"), out current)
                    || !IsSafeChange(change, current.Record(), platform))
                {
                    return ScopeMessage;
                }
                targets.Add(new KeyValuePair<YoxObject, YoxTextureMemory.Measured>(change, current));
            }
            foreach (var target in targets)
            {
                var failure = YoxTextureMemory.Import(target.Value, YoxObject.TextOf(target.Key, "platform"),
                    (int)(long)target.Key.Get("maxSize"), YoxObject.TextOf(target.Key, "format"));
                if (failure != null)
                {
                    return failure;
                }
                if (!result.ChangedPaths.Contains(target.Value.Path))
                {
                    result.ChangedPaths.Add(target.Value.Path);
                }
            }
            return null;
        }

        // A power-of-two maximum size from 32 up to the current one (below 512
        // only when unchanged), and the current format or the platform's
        // block format.
        public static bool IsSafeChange(YoxObject change, YoxObject current, string platform)
        {
            var size = change.Get("maxSize") as long?;
            var currentSize = current.Get("maxSize") as long?;
            var format = YoxObject.TextOf(change, "format");
            if (size == null || currentSize == null || format == null)
            {
                return false;
            }
            var s = size.Value;
            if (s < 32 || s > currentSize.Value || (s & (s - 1)) != 0 || (s < 512 && s != currentSize.Value))
            {
                return false;
            }
            var blockFormat = platform == "pc" ? "BC7" : "ASTC_4x4";
            return format == YoxObject.TextOf(current, "format") || format == blockFormat;
        }
    }
}
