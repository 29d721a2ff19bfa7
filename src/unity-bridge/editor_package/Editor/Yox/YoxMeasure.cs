using System;
using System.Collections.Generic;
using System.Linq;
using UnityEngine;

namespace Kiv.Editor.Bridge
{
    // Small rules the measurements share.
    internal static class YoxMeasure
    {
        // A member of `owner` by name (see YoxExternalNames.Get); null for a
        // null owner.
        public static object Member(object owner, string name)
        {
            return owner == null ? null : YoxExternalNames.Get(owner, owner.GetType(), name);
        }

        // The "/"-separated names from below `root` down to `t`; "" for the
        // root itself.
        public static string RelativePath(Transform root, Transform t)
        {
            var names = new List<string>();
            for (var at = t; at != null && at != root; at = at.parent)
            {
                names.Insert(0, at.name);
            }
            return string.Join("/", names);
        }

        // 1 to `limit` characters without control characters.
        public static bool IsName(string text, int limit)
        {
            return !string.IsNullOrEmpty(text) && YoxFiles.CodePoints(text) <= limit && !YoxFiles.HasControl(text);
        }

        public static bool IsPath(string text, int limit)
        {
            return text != null && YoxFiles.CodePoints(text) <= limit && !YoxFiles.HasControl(text);
        }

        // An asset path of the work project the back end accepts for a
        // texture or a material: below "Assets/", no character Windows
        // refuses, no control character, and no empty, ".", "..", or
        // dot- or space-ending segment.
        public static bool IsProjectAssetPath(string path)
        {
            if (path == null || !path.StartsWith("Assets/", StringComparison.Ordinal))
            {
                return false;
            }
            var bytes = System.Text.Encoding.UTF8.GetByteCount(path);
            if (bytes < 7 || bytes > 4096 || YoxFiles.HasControl(path) || path.IndexOfAny("<>*:?\\|\"".ToCharArray()) >= 0)
            {
                return false;
            }
            return path.Split('/').All(s => s.Length > 0 && s != "." && s != ".." && !s.EndsWith(".", StringComparison.Ordinal)
                && !s.EndsWith(" ", StringComparison.Ordinal));
        }
    }
}
