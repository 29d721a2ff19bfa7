using System;
using System.IO;
using System.Linq;
using Kiv.Editor.Bridge;
using UnityEngine;
using UnityEngine.SceneManagement;

namespace Kiv.Editor.Tests
{
    internal static class PreviewBakeTests
    {
        private static GameObject Skinned(string name, int renderers, Vector3 center, Vector3 size)
        {
            var root = Commands.Root(name);
            for (var i = 0; i < renderers; i++)
            {
                var smr = Commands.Child(root, "Mesh" + i).AddComponent<SkinnedMeshRenderer>();
                smr.bounds = new Bounds(center, size);
                smr.sharedMaterials = new[] { new Material(), new Material() };
                var mesh = new Mesh();
                mesh.StubSetIndexCounts(300, 30);
                smr.sharedMesh = mesh;
            }
            return root;
        }

        private static BridgeCommand Preview(bool dryRun, string id = "bake-1")
        {
            var command = dryRun ? Commands.Make("build_preview", true, 4, id) : Commands.Real("build_preview", 4, id);
            return command;
        }

        [Test]
        private static void AvatarChoiceAndScores(TempProject p)
        {
            SceneManager.StubReset();
            var none = Commands.Run(Preview(true));
            Commands.Expect(none, "rejected", "preview.no_avatar");
            Check.Equal(4, none.schemaVersion);
            Check.Equal("build_preview", none.operation);

            SceneManager.StubOpenScene("Assets/Scenes/Main.unity");
            Commands.Root("AnimatorOnly").AddComponent<Animator>();
            Commands.Expect(Commands.Run(Preview(true)), "rejected", "preview.no_avatar");
            var first = Skinned("First", 2, Vector3.zero, Vector3.one);
            Skinned("Second", 2, Vector3.zero, Vector3.one);
            Check.True(BridgePreviewBake.ChooseAvatar("") == first, "ties choose the first root");
            var animated = Skinned("Animated", 1, Vector3.zero, Vector3.one);
            animated.AddComponent<Animator>();
            Check.Equal(11, BridgePreviewBake.Score(animated), "10 for an Animator, 1 per mesh");
            Check.Equal(20, BridgePreviewBake.Score(Skinned("Many", 25, Vector3.zero, Vector3.one)), "meshes count up to 20");
            Check.True(BridgePreviewBake.ChooseAvatar("not an id") != null, "an id that does not parse falls back to scoring");
            Check.True(BridgePreviewBake.ChooseAvatar(Commands.Id(first)) == first, "a resolving id wins");
        }

        [Test(NeedsSdk = true)]
        private static void DescriptorScoresAHundred(TempProject p)
        {
            var plain = Skinned("Plain", 20, Vector3.zero, Vector3.one);
            plain.AddComponent<Animator>();
            var avatar = Skinned("Avatar", 1, Vector3.zero, Vector3.one);
            avatar.AddComponent(BridgeCommandProcessor.FindType(BridgeCommandProcessor.AvatarDescriptorTypeName));
            Check.Equal(101, BridgePreviewBake.Score(avatar));
            Check.True(BridgePreviewBake.ChooseAvatar("") == avatar, "the descriptor wins");
        }

        [Test]
        private static void DryRunReportsStatisticsAndWritesNothing(TempProject p)
        {
            Skinned("Avatar", 3, Vector3.zero, Vector3.one);
            var result = Commands.Run(Preview(true));
            Commands.Expect(result, "succeeded", "preview.dry_run");
            Check.Equal("预览烘焙检查通过:Avatar,尚未生成图片。", result.diagnostics[0].message);
            Check.Equal("Avatar", result.data.avatarName);
            Check.Equal("local_estimate", result.data.basis);
            Check.Equal(3, result.data.skinnedMeshRenderers);
            Check.Equal(6, result.data.materialSlots);
            Check.Equal(330, result.data.triangles);
            Check.True(!p.Exists(".kiv/bridge/preview"), "no folder");
            Check.Equal(0, Camera.StubRenders.Count, "nothing rendered");
        }

        [Test]
        private static void BakeRendersSixtyFramesAroundTheStillModel(TempProject p)
        {
            var avatar = Skinned("Avatar", 2, new Vector3(0, 1, 0), new Vector3(0.6f, 1.6f, 0.4f));
            avatar.transform.localPosition = new Vector3(3, 0, 0);
            p.Scene.Dirty = true;
            var rootsBefore = SceneManager.GetActiveScene().GetRootGameObjects().Length;
            p.Write(".kiv/bridge/preview/bake-1/cover.png", "old cover");
            var result = Commands.Run(Preview(false));
            Commands.Expect(result, "succeeded", "preview.baked");
            var relative = string.Join(Path.DirectorySeparatorChar.ToString(), new[] { ".kiv", "bridge", "preview", "bake-1" });
            Check.Seq(new[] { relative }, result.changedPaths);
            Check.Equal("已烘焙 60 帧到 " + relative + "/。", result.diagnostics[0].message);
            Check.True(Enumerable.Range(0, 60).All(i => p.Exists(".kiv/bridge/preview/bake-1/frames/frame_" + i.ToString("D2") + ".png")), "60 frames");
            Check.True(!p.Exists(".kiv/bridge/preview/bake-1/frames/frame_60.png"), "no more");
            Check.Equal(File.ReadAllText(p.Path_(".kiv/bridge/preview/bake-1/frames/frame_00.png")), p.Read(".kiv/bridge/preview/bake-1/cover.png"));
            var manifest = JsonUtility.FromJson<PreviewManifest>(p.Read(".kiv/bridge/preview/bake-1/manifest.json"));
            Check.Equal("bake-1", manifest.commandId);
            Check.Equal("Avatar", manifest.avatarName);
            Check.Equal(60, manifest.frames);
            Check.Equal("frames/frame_{0:D2}.png", manifest.framePattern);
            Check.Equal(4, manifest.materialSlots);
            Check.True(DateTimeOffset.Parse(manifest.bakedAt) > DateTimeOffset.Now.AddMinutes(-5), manifest.bakedAt);
            Check.True(p.Read(".kiv/bridge/preview/bake-1/manifest.json").StartsWith("{\n    \"schemaVersion\": 1,\n    \"commandId\""), "pretty manifest");

            // The camera orbits the copy, placed at the origin.
            Check.Equal(60, Camera.StubRenders.Count);
            var shot = Camera.StubRenders[0];
            Check.Equal(28f, shot.fieldOfView);
            Check.Equal(0f, shot.backgroundColor.a, "transparent background");
            Check.Equal(CameraClearFlags.SolidColor, shot.clearFlags);
            Check.Equal(false, shot.enabled, "rendered by explicit calls");
            Check.Equal(1024, shot.targetTexture.width);
            var bounds = new Bounds(new Vector3(0, 1, 0), new Vector3(0.6f, 1.6f, 0.4f));
            var distance = 0.8f / (float)Math.Tan(14 * Math.PI / 180) * 1.18f;
            Check.True(Math.Abs(BridgePreviewBake.CameraDistance(bounds) - distance) < 1e-4, "distance");
            var front = shot.StubRenderedAt;
            Check.True(Math.Abs(front.x) < 1e-4 && Math.Abs(front.z - distance) < 1e-3 && Math.Abs(front.y - (1 + 0.12f * 0.8f)) < 1e-4, front.ToString());
            var quarter = Camera.StubRenders[15].StubRenderedAt;
            Check.True(Math.Abs(quarter.x - distance) < 1e-3 && Math.Abs(quarter.z) < 1e-3, "frame 15 is 90 degrees round");

            // The user's scene is untouched: no save, no extra objects, and
            // the preview scene is closed.
            Check.Equal(true, p.Scene.Dirty, "still dirty");
            Check.Equal(rootsBefore, SceneManager.GetActiveScene().GetRootGameObjects().Length, "no object left behind");
            Check.Equal(3f, avatar.transform.localPosition.x, "the avatar did not move");
            Check.True(SceneManager.StubScenes.Where(s => s.Preview).All(s => s.Closed), "preview scene closed");
            Check.True(RenderTexture.active == null, "render target restored");
        }

        [Test]
        private static void FramingFallsBackStepByStep(TempProject p)
        {
            var statics = Commands.Root("Statue");
            var mr = Commands.Child(statics, "Stone").AddComponent<MeshRenderer>();
            mr.bounds = new Bounds(new Vector3(0, 2, 0), new Vector3(1, 4, 1));
            var particles = Commands.Child(statics, "Dust").AddComponent<ParticleSystemRenderer>();
            particles.bounds = new Bounds(Vector3.zero, new Vector3(50, 50, 50));
            var hidden = Commands.Child(statics, "Hidden");
            hidden.SetActive(false);
            hidden.AddComponent<SkinnedMeshRenderer>().bounds = new Bounds(new Vector3(0, 1, 0), new Vector3(1, 2, 1));
            Check.Equal(2f, BridgePreviewBake.FramingBounds(statics).size.y, "inactive skinned meshes come before other renderers");
            UnityEngine.Object.DestroyImmediate(hidden);
            Check.Equal(50f, BridgePreviewBake.FramingBounds(statics).size.x, "then every renderer on active objects");
            var empty = Commands.Root("Empty");
            var fallback = BridgePreviewBake.NonEmpty(BridgePreviewBake.FramingBounds(empty));
            Check.Equal(1f, fallback.center.y, "fallback box one unit up");
            Check.Equal(1f, fallback.size.x, "of size 1");
        }

        [Test]
        private static void TurntableYawsAndStills(TempProject p)
        {
            var avatar = Skinned("Avatar", 1, new Vector3(0, 1, 0), Vector3.one);
            foreach (var count in new[] { 60, 4 })
            {
                Camera.StubRenders.Clear();
                BridgePreviewBake.RenderTurntable(avatar, 256, count, i => p.Path_("turn-" + count + "-" + i + ".png"));
                Check.Equal(count, Camera.StubRenders.Count);
                var distance = BridgePreviewBake.CameraDistance(new Bounds(new Vector3(0, 1, 0), Vector3.one));
                for (var i = 0; i < count; i++)
                {
                    var expected = BridgePreviewBake.CameraPosition(new Bounds(new Vector3(0, 1, 0), Vector3.one), distance, i * 360f / count);
                    var at = Camera.StubRenders[i].StubRenderedAt;
                    Check.True(Math.Abs(at.x - expected.x) < 1e-4 && Math.Abs(at.z - expected.z) < 1e-4, "yaw of frame " + i);
                }
                Check.True(p.Exists("turn-" + count + "-" + (count - 1) + ".png"), "last frame written");
            }
            Check.Equal(0.62f, Camera.StubRenders[0].backgroundColor.r, "grey background");
            var still = p.Write("still.png", "old");
            BridgePreviewBake.RenderStills(avatar, 128, new[] { new PreviewView(still, 45f) });
            Check.True(p.Read("still.png").Contains("128x128 RGB24"), "opaque still at the given size");
            Check.True(!p.Exists("still.png.pending"), "pending file moved into place");

            var prefab = UnityEditor.AssetDatabase.StubDetachedObject("PrefabAsset");
            UnityEditor.AssetDatabase.StubPrefabs["Assets/P.prefab"] = prefab;
            p.Write("Assets/P.prefab", "p");
            UnityEditor.AssetDatabase.LoadMainAssetAtPath("Assets/P.prefab");
            UnityEditor.PrefabUtility.StubFailInstantiate = true;
            var e = Check.Throws<InvalidOperationException>(() => BridgePreviewBake.RenderStills(prefab, 64, new[] { new PreviewView(p.Path_("p.png"), 0f) }));
            Check.Equal("Could not copy PrefabAsset for its preview.", e.Message);
            Check.True(SceneManager.StubScenes.Where(s => s.Preview).All(s => s.Closed), "preview scenes closed after a throw");
        }
    }
}
