using System.IO;
using System.Linq;
using Kiv.Editor.Bridge;
using UnityEditor.SceneManagement;
using UnityEngine;

namespace Kiv.Editor.Tests
{
    // yox_turntable: the 60 frames of the owned Avatar, the work scene left
    // as it was.
    internal static class TurntableTests
    {
        private static int BigEndian(byte[] bytes, int at)
        {
            return (bytes[at] << 24) | (bytes[at + 1] << 16) | (bytes[at + 2] << 8) | bytes[at + 3];
        }

        [Test]
        private static void SixtyFramesOfTheOwnedAvatar(TempProject p)
        {
            Assemblies.Prepare(p);
            Check.Equal("No owned avatar is in the work scene.",
                Assemblies.Failure(Assemblies.Run(Assemblies.Command(p, "yox_turntable", "null"))), "nothing to render yet");
            WorkScenes.Data(Assemblies.Run(Assemblies.Assemble(p, new[] { Assemblies.Outfit("s2", "merge_armature", "", "Coat", true) })));
            WorkScenes.Reopen();
            var fingerprint = (string)WorkScenes.Data(Assemblies.Run(Assemblies.Command(p, "yox_inspect", "null"))).Get("projectFingerprint");
            var scene = File.ReadAllBytes(p.Path_(YoxWorkScene.ScenePath));
            var saves = EditorSceneManager.StubSaveCount;
            Camera.StubRenders.Clear();

            var data = WorkScenes.Data(Assemblies.Run(Assemblies.Command(p, "yox_turntable", "null")));
            Check.Equal("{\"folder\": \".kiv/turntables/run1-c1\",\"frames\": 60,\"size\": 512}", WorkScenes.Json(data.Get("turntable")), "facts");
            var frames = Directory.GetFiles(p.Path_(".kiv/turntables/run1-c1")).Select(Path.GetFileName).OrderBy(n => n).ToList();
            Check.Seq(Enumerable.Range(0, 60).Select(i => "frame-" + i.ToString("D2") + ".png"), frames, "frame files");
            foreach (var name in new[] { "frame-00.png", "frame-59.png" })
            {
                var png = File.ReadAllBytes(p.Path_(".kiv/turntables/run1-c1/" + name));
                Check.Seq(new byte[] { 0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a }, png.Take(8), "PNG signature of " + name);
                Check.Seq(new[] { 512, 512 }, new[] { BigEndian(png, 16), BigEndian(png, 20) }, "512 pixels square");
            }
            // Frame 0 looks at the front (+z), frame 15 from the side (+x).
            var front = Camera.StubRenders[0].StubRenderedAt;
            var side = Camera.StubRenders[15].StubRenderedAt;
            Check.True(front.z > 0 && System.Math.Abs(front.x) < 1e-4 && side.x > 0 && System.Math.Abs(side.z) < 1e-4, "6 degrees apart from the front");
            Check.Seq(scene, File.ReadAllBytes(p.Path_(YoxWorkScene.ScenePath)), "scene file unchanged");
            Check.Equal(saves, EditorSceneManager.StubSaveCount, "nothing saved");
            Check.Equal((object)fingerprint, data.Get("projectFingerprint"), "same fingerprint");

            // A frame over 640 KiB fails the bake, which leaves no folder.
            ImageConversion.StubPadding = 655360;
            Check.Equal("Turntable frame frame-00.png is missing, empty or over 640 KiB.",
                Assemblies.Failure(Assemblies.Run(Assemblies.Command(p, "yox_turntable", "null"))), "frame too large");
            Check.True(!p.Exists(".kiv/turntables/run1-c1"), "folder removed");

            // A folder that cannot be removed is said with the failure.
            FolderTree.BeforeMovingAside = folder => { throw new IOException("the folder is in use"); };
            try
            {
                Check.Equal("Turntable frame frame-00.png is missing, empty or over 640 KiB. Its folder could not be removed: IOException: the folder is in use",
                    Assemblies.Failure(Assemblies.Run(Assemblies.Command(p, "yox_turntable", "null"))), "removal failed");
            }
            finally
            {
                FolderTree.BeforeMovingAside = null;
            }
        }
    }
}
