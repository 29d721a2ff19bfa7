using System;
using System.Globalization;
using System.IO;
using System.Linq;

namespace Kiv.Editor.Bridge
{
    // yox_turntable: 60 pictures of the owned active Avatar, 512 pixels
    // square, the camera turning 6 degrees from one to the next starting at
    // the Avatar's front, rendered into .kiv/turntables/<commandId> as
    // frame-00.png to frame-59.png. The Avatar is rendered in a preview scene
    // of its own, so the work scene stays as it was.
    internal static class YoxTurntable
    {
        public const int Frames = 60;
        public const int Size = 512;
        public const long MaxFrameBytes = 655360;
        public const string Folder = ".kiv/turntables";

        public static string Bake(BridgeCommand command, YoxObject plan, YoxResult result)
        {
            var scene = YoxSceneObservation.Observe(YoxOwnership.Load(command.projectId));
            if (scene.ActiveAvatar == null)
            {
                return "No owned avatar is in the work scene.";
            }
            if (!IsCommandId(command.commandId))
            {
                return "The command id cannot name a turntable folder.";
            }
            var folder = Folder + "/" + command.commandId;
            var full = YoxFiles.Full(folder);
            var failure = Render(scene, full);
            if (failure != null)
            {
                try
                {
                    FolderTree.Delete(full);
                }
                catch (Exception e)
                {
                    return failure + " Its folder could not be removed: " + e.GetType().Name + ": " + e.Message;
                }
                return failure;
            }
            var turntable = new YoxObject();
            turntable.Set("folder", folder);
            turntable.Set("frames", (long)Frames);
            turntable.Set("size", (long)Size);
            result.Data.Set("turntable", turntable);
            return null;
        }

        // Null when every frame was written with 1 to 640 KiB, else why not.
        private static string Render(YoxSceneObservation scene, string folder)
        {
            try
            {
                Directory.CreateDirectory(folder);
                BridgePreviewBake.RenderTurntable(scene.ActiveAvatar, Size, Frames,
                    i => Path.Combine(folder, FrameName(i)));
            }
            catch (Exception e)
            {
                return "The turntable could not be rendered: " + e.GetType().Name + ": " + e.Message;
            }
            for (var i = 0; i < Frames; i++)
            {
                var frame = new FileInfo(Path.Combine(folder, FrameName(i)));
                if (!frame.Exists || frame.Length == 0 || frame.Length > MaxFrameBytes)
                {
                    return "Turntable frame " + FrameName(i) + " is missing, empty or over 640 KiB.";
                }
            }
            return null;
        }

        private static string FrameName(int index)
        {
            return "frame-" + index.ToString("D2", CultureInfo.InvariantCulture) + ".png";
        }

        // 1 to 160 characters: an ASCII letter or digit, then ASCII letters,
        // digits, '_' and '-'.
        private static bool IsCommandId(string id)
        {
            Func<char, bool> alphanumeric = c => (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
            return !string.IsNullOrEmpty(id) && id.Length <= 160 && alphanumeric(id[0])
                && id.All(c => alphanumeric(c) || c == '_' || c == '-');
        }
    }
}
