using System;
using System.Collections.Generic;
using System.Globalization;
using System.IO;
using System.Linq;
using System.Text;
using UnityEditor;
using UnityEditor.SceneManagement;
using UnityEngine;
using UnityEngine.SceneManagement;

namespace Kiv.Editor.Bridge
{
    // Renders pictures of an avatar in a separate preview scene with its own
    // camera and lights; the user's scene, its lighting and its unsaved
    // changes stay untouched. The camera orbits a model that stands still:
    // an Editor that is not playing does not turn the model between frames.
    internal static class BridgePreviewBake
    {
        private const int BakeFrames = 60;
        private const int BakeSize = 1024;
        private const float FieldOfView = 28f;

        private static readonly Color Transparent = new Color(0f, 0f, 0f, 0f);
        private static readonly Color NeutralGrey = new Color(0.62f, 0.62f, 0.62f, 1f);

        public static BridgeResult Bake(BridgeCommand command)
        {
            var result = BakeUnversioned(command);
            // Every result of this operation, refusals included, carries the
            // command's version and operation.
            result.schemaVersion = command.schemaVersion;
            result.operation = command.operation;
            return result;
        }

        private static BridgeResult BakeUnversioned(BridgeCommand command)
        {
            var avatar = ChooseAvatar(command.payload.avatarGlobalObjectId);
            if (avatar == null)
            {
                return BridgeResult.Reject(command, "preview.no_avatar",
                    "当前场景没有找到可预览的 Avatar（自动识别 VRC_AvatarDescriptor / Animator / 网格量，或在 payload 指定 avatarGlobalObjectId）。");
            }
            var result = BridgeResult.Success(command);
            BridgeCommandProcessor.FillAvatarStatistics(avatar, result.data);
            if (command.dryRun)
            {
                return result.AddInfo("preview.dry_run", "预览烘焙检查通过:" + avatar.name + ",尚未生成图片。");
            }

            var relative = string.Join(Path.DirectorySeparatorChar.ToString(), new[] { ".kiv", "bridge", "preview", command.commandId });
            var output = Path.Combine(BridgeCommandProcessor.ProjectRoot(), relative);
            var frames = Path.Combine(output, "frames");
            Directory.CreateDirectory(frames);

            var previousTarget = RenderTexture.active;
            var scene = default(Scene);
            RenderTexture target = null;
            Texture2D pixels = null;
            try
            {
                scene = EditorSceneManager.NewPreviewScene();
                var copy = UnityEngine.Object.Instantiate(avatar);
                copy.name = avatar.name + " (Preview)";
                SceneManager.MoveGameObjectToScene(copy, scene);
                PlaceAtOrigin(copy);
                var bounds = NonEmpty(FramingBounds(copy));
                var camera = BuildRig(scene, Transparent);
                target = new RenderTexture(BakeSize, BakeSize, 24, RenderTextureFormat.ARGB32);
                pixels = new Texture2D(BakeSize, BakeSize, TextureFormat.RGBA32, false);
                var distance = CameraDistance(bounds);
                for (var i = 0; i < BakeFrames; i++)
                {
                    var png = RenderView(camera, bounds, distance, i * 6f, target, pixels);
                    File.WriteAllBytes(Path.Combine(frames, "frame_" + i.ToString("D2", CultureInfo.InvariantCulture) + ".png"), png);
                }
                File.Copy(Path.Combine(frames, "frame_00.png"), Path.Combine(output, "cover.png"), true);
                var manifest = new PreviewManifest
                {
                    commandId = command.commandId,
                    avatarName = avatar.name,
                    bakedAt = DateTimeOffset.Now.ToString("o", CultureInfo.InvariantCulture),
                    triangles = result.data.triangles,
                    materialSlots = result.data.materialSlots,
                    skinnedMeshRenderers = result.data.skinnedMeshRenderers,
                    bones = result.data.bones,
                };
                File.WriteAllText(Path.Combine(output, "manifest.json"), JsonUtility.ToJson(manifest, true), new UTF8Encoding(false));
                result.changedPaths.Add(relative);
                return result.AddInfo("preview.baked", "已烘焙 " + BakeFrames + " 帧到 " + relative + "/。");
            }
            catch (Exception e)
            {
                var trace = e.StackTrace ?? "";
                return BridgeResult.Reject(command, "preview.bake_failed",
                    e.GetType().Name + ": " + e.Message + " | " + trace.Substring(0, Math.Min(600, trace.Length)));
            }
            finally
            {
                if (scene.IsValid())
                {
                    EditorSceneManager.ClosePreviewScene(scene);
                }
                RenderTexture.active = previousTarget;
                Release(target, pixels);
            }
        }

        // The avatar named by the payload, else the best-scoring root of the
        // active scene; null when there is none.
        internal static GameObject ChooseAvatar(string globalObjectId)
        {
            GlobalObjectId parsed;
            if (!string.IsNullOrWhiteSpace(globalObjectId) && GlobalObjectId.TryParse(globalObjectId, out parsed))
            {
                var named = GlobalObjectId.GlobalObjectIdentifierToObjectSlow(parsed) as GameObject;
                if (named != null)
                {
                    return named;
                }
            }
            var active = SceneManager.GetActiveScene();
            if (!active.IsValid() || !active.isLoaded)
            {
                return null;
            }
            GameObject best = null;
            var bestScore = 0;
            foreach (var root in active.GetRootGameObjects())
            {
                var score = Score(root);
                if (score > bestScore)
                {
                    best = root;
                    bestScore = score;
                }
            }
            return best;
        }

        internal static int Score(GameObject root)
        {
            var skinned = root.GetComponentsInChildren<SkinnedMeshRenderer>(true).Length;
            if (skinned == 0)
            {
                return 0;
            }
            var score = Math.Min(skinned, 20);
            foreach (var component in root.GetComponents<Component>())
            {
                if (component == null)
                {
                    continue;
                }
                var name = component.GetType().FullName;
                if (name == BridgeCommandProcessor.AvatarDescriptorTypeName)
                {
                    score += 100;
                }
                else if (name == "VRM10.Vrm10Instance")
                {
                    score += 80;
                }
            }
            if (root.GetComponent<Animator>() != null)
            {
                score += 10;
            }
            return score;
        }

        public static void RenderStills(GameObject source, int size, IList<PreviewView> views)
        {
            var previousTarget = RenderTexture.active;
            var scene = EditorSceneManager.NewPreviewScene();
            RenderTexture target = null;
            Texture2D pixels = null;
            try
            {
                GameObject copy;
                if (EditorUtility.IsPersistent(source))
                {
                    copy = PrefabUtility.InstantiatePrefab(source, scene) as GameObject;
                }
                else
                {
                    copy = UnityEngine.Object.Instantiate(source);
                    if (copy != null)
                    {
                        SceneManager.MoveGameObjectToScene(copy, scene);
                    }
                }
                if (copy == null)
                {
                    throw new InvalidOperationException("Could not copy " + source.name + " for its preview.");
                }
                copy.SetActive(true);
                PlaceAtOrigin(copy);
                var bounds = NonEmpty(FramingBounds(copy));
                var camera = BuildRig(scene, NeutralGrey);
                target = new RenderTexture(size, size, 24, RenderTextureFormat.ARGB32);
                pixels = new Texture2D(size, size, TextureFormat.RGB24, false);
                var distance = CameraDistance(bounds);
                foreach (var view in views)
                {
                    var png = RenderView(camera, bounds, distance, view.yawDegrees, target, pixels);
                    AtomicFile.Write(view.outputPath, png, view.outputPath + ".pending", false);
                }
            }
            finally
            {
                RenderTexture.active = previousTarget;
                Release(target, pixels);
                EditorSceneManager.ClosePreviewScene(scene);
            }
        }

        public static void RenderTurntable(GameObject source, int size, int frameCount, Func<int, string> outputPathOf)
        {
            var views = new List<PreviewView>();
            for (var i = 0; i < frameCount; i++)
            {
                views.Add(new PreviewView(outputPathOf(i), i * 360f / frameCount));
            }
            RenderStills(source, size, views);
        }

        private static void PlaceAtOrigin(GameObject copy)
        {
            copy.transform.position = Vector3.zero;
            copy.transform.rotation = Quaternion.identity;
        }

        // The union of the skinned meshes on active objects; else of all
        // skinned meshes; else of all renderers on active objects; else an
        // empty box at the object. Particle and effect renderers come last
        // because their bounds describe a simulation volume.
        internal static Bounds FramingBounds(GameObject root)
        {
            Renderer[] renderers = root.GetComponentsInChildren<SkinnedMeshRenderer>(false);
            if (renderers.Length == 0)
            {
                renderers = root.GetComponentsInChildren<SkinnedMeshRenderer>(true);
            }
            if (renderers.Length == 0)
            {
                renderers = root.GetComponentsInChildren<Renderer>(false);
            }
            if (renderers.Length == 0)
            {
                return new Bounds(root.transform.position, Vector3.zero);
            }
            var bounds = renderers[0].bounds;
            foreach (var r in renderers.Skip(1))
            {
                bounds.Encapsulate(r.bounds);
            }
            return bounds;
        }

        internal static Bounds NonEmpty(Bounds bounds)
        {
            return bounds.size.sqrMagnitude < 0.000001f ? new Bounds(new Vector3(0f, 1f, 0f), Vector3.one) : bounds;
        }

        internal static float CameraDistance(Bounds bounds)
        {
            var e = bounds.extents;
            var half = Mathf.Max(Mathf.Max(e.x, e.y), Mathf.Max(e.z, 0.05f));
            return half / Mathf.Tan(FieldOfView * 0.5f * Mathf.Deg2Rad) * 1.18f;
        }

        internal static Vector3 CameraPosition(Bounds bounds, float distance, float yawDegrees)
        {
            var angle = yawDegrees * Mathf.Deg2Rad;
            return bounds.center + new Vector3(Mathf.Sin(angle), 0f, Mathf.Cos(angle)) * distance
                + Vector3.up * (0.12f * bounds.extents.y);
        }

        private static Camera BuildRig(Scene scene, Color background)
        {
            var rig = new GameObject("KIV Preview Rig");
            SceneManager.MoveGameObjectToScene(rig, scene);
            var camera = rig.AddComponent<Camera>();
            camera.scene = scene;
            camera.clearFlags = CameraClearFlags.SolidColor;
            camera.backgroundColor = background;
            camera.fieldOfView = FieldOfView;
            camera.nearClipPlane = 0.01f;
            camera.farClipPlane = 100f;
            camera.enabled = false;
            AddLight(rig, "Key", 30f, 35f, 1.35f);
            AddLight(rig, "Fill", -145f, 12f, 0.65f);
            // A preview scene's ambient light cannot be set without changing
            // the user's scene: the rim light stands in for it.
            AddLight(rig, "Rim", 95f, 20f, 0.4f);
            return camera;
        }

        private static void AddLight(GameObject rig, string name, float yaw, float pitch, float intensity)
        {
            var go = new GameObject(name);
            go.transform.SetParent(rig.transform, false);
            go.transform.rotation = Quaternion.Euler(pitch, yaw, 0f);
            var light = go.AddComponent<Light>();
            light.type = LightType.Directional;
            light.intensity = intensity;
        }

        private static byte[] RenderView(Camera camera, Bounds bounds, float distance, float yawDegrees, RenderTexture target, Texture2D pixels)
        {
            camera.transform.position = CameraPosition(bounds, distance, yawDegrees);
            camera.transform.LookAt(bounds.center);
            camera.targetTexture = target;
            camera.Render();
            RenderTexture.active = target;
            pixels.ReadPixels(new Rect(0f, 0f, target.width, target.height), 0, 0);
            pixels.Apply();
            return pixels.EncodeToPNG();
        }

        private static void Release(RenderTexture target, Texture2D pixels)
        {
            if (target != null)
            {
                target.Release();
                UnityEngine.Object.DestroyImmediate(target);
            }
            if (pixels != null)
            {
                UnityEngine.Object.DestroyImmediate(pixels);
            }
        }
    }
}
