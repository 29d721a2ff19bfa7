using System;
using System.Collections.Generic;
using System.Globalization;
using System.IO;
using System.Linq;
using System.Text;
using UnityEngine;

namespace Kiv.Editor.Bridge
{
    // The preview stills of a result: front, side and back of the owned
    // active Avatar and one of each prefab candidate, rendered into the
    // command's folder .kiv/previews/<commandId>. A still that cannot be
    // rendered, or comes out empty or over 640 KiB, is left out.
    internal static class YoxPreviews
    {
        public const long MaxBytes = 655360;
        public const int AvatarSize = 512;
        public const int CandidateSize = 256;
        private const int MaxPathBytes = 512;

        public static List<object> Render(string commandId, GameObject avatar, List<YoxCandidate> candidates)
        {
            var previews = new List<object>();
            if (!IsSegment(commandId) || (avatar == null && candidates.Count == 0))
            {
                return previews;
            }
            Debug.Log(YoxProductionEntryPoint.StagePreviews);
            var folder = ".kiv/previews/" + commandId + "/";
            if (avatar != null)
            {
                var views = new[] { "front", "side", "back" };
                var rendered = RenderStills(avatar, AvatarSize, folder, views.Select(v => v + ".png").ToArray(),
                    new[] { 0f, 90f, 180f });
                for (var i = 0; i < views.Length; i++)
                {
                    if (rendered[i] == null) continue;
                    var preview = new YoxObject();
                    preview.Set("view", views[i]);
                    preview.Set("path", rendered[i]);
                    previews.Add(preview);
                }
            }
            for (var i = 0; i < candidates.Count; i++)
            {
                var name = "candidate-" + (i + 1).ToString("D2", CultureInfo.InvariantCulture) + ".png";
                var rendered = RenderStills(candidates[i].Prefab, CandidateSize, folder, new[] { name }, new[] { 0f });
                if (rendered[0] != null)
                {
                    candidates[i].Record.Set("preview", rendered[0]);
                }
            }
            return previews;
        }

        // The project-relative paths of the stills written, null where one
        // was left out.
        private static string[] RenderStills(GameObject source, int size, string folder, string[] names, float[] yaws)
        {
            var paths = new string[names.Length];
            try
            {
                Directory.CreateDirectory(YoxFiles.Full(folder));
                var views = names.Select((n, i) => new PreviewView(YoxFiles.Full(folder + n), yaws[i])).ToList();
                BridgePreviewBake.RenderStills(source, size, views);
            }
            catch (Exception e)
            {
                Debug.LogWarning("KIV: preview of " + source.name + " failed: " + e.Message);
            }
            for (var i = 0; i < names.Length; i++)
            {
                var path = folder + names[i];
                var file = new FileInfo(YoxFiles.Full(path));
                if (!file.Exists)
                {
                    continue;
                }
                if (file.Length == 0 || file.Length > MaxBytes || Encoding.UTF8.GetByteCount(path) > MaxPathBytes)
                {
                    file.Delete();
                    continue;
                }
                paths[i] = path;
            }
            return paths;
        }

        // A folder or file name of a preview path: ASCII letters, digits,
        // '_', '-' and '.', not starting with '.'.
        private static bool IsSegment(string name)
        {
            return !string.IsNullOrEmpty(name) && name[0] != '.'
                && name.All(c => (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.');
        }
    }
}
