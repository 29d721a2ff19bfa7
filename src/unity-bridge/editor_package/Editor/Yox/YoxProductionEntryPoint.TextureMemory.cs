using System;
using System.Collections.Generic;

namespace Kiv.Editor.Bridge
{
    // Texture import changes: a reviewed change is applied only to a texture
    // that a fresh measurement on the same platform shows as editable.
    internal static partial class YoxProductionEntryPoint
    {
        public const int MaxTextureChanges = 2048;
        public const string TextureScopeMessage = "Texture import change is outside the reviewed safe scope.";

        // The editable textures of the Avatar on `platform`, by asset path;
        // none while no owned Avatar is observed.
        internal static Dictionary<string, YoxObject> MeasureEditableTextures(string platform)
        {
            return new Dictionary<string, YoxObject>(StringComparer.Ordinal);
        }

        private static string ImportTextureChanges(BridgeCommand command, YoxObject plan, YoxResult result)
        {
            var changes = plan.Get("textureChanges") as List<object>;
            if (changes == null || changes.Count == 0 || changes.Count > MaxTextureChanges)
            {
                return TextureScopeMessage;
            }
            var paths = new HashSet<string>(StringComparer.Ordinal);
            foreach (var element in changes)
            {
                var path = Text(element as YoxObject, "path");
                if (path == null)
                {
                    return TextureScopeMessage;
                }
                if (!paths.Add(path))
                {
                    return "Choose distinct reviewed texture paths.";
                }
            }
            foreach (var element in changes)
            {
                var change = (YoxObject)element;
                var platform = Text(change, "platform");
                if (platform != "pc" && platform != "android")
                {
                    return TextureScopeMessage;
                }
                YoxObject current;
                if (!MeasureEditableTextures(platform).TryGetValue(Text(change, "path"), out current)
                    || !IsSafeTextureChange(change, current, platform))
                {
                    return TextureScopeMessage;
                }
            }
            return NotInThisPackage(command, plan, result);
        }

        // A power-of-two maximum size from 32 up to the current one (below 512
        // only when unchanged), and the current format or the platform's
        // block format.
        internal static bool IsSafeTextureChange(YoxObject change, YoxObject current, string platform)
        {
            var size = change.Get("maxSize") as long?;
            var currentSize = current.Get("maxSize") as long?;
            var format = Text(change, "format");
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
            return format == Text(current, "format") || format == blockFormat;
        }
    }
}
