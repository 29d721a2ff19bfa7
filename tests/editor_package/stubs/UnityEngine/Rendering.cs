using System;
using System.Collections.Generic;
using System.Linq;
using System.Text;

namespace UnityEngine
{
    public class Material : Object { }

    public class Mesh : Object
    {
        private uint[] indexCounts = new uint[0];
        public int subMeshCount { get { return indexCounts.Length; } }
        public uint GetIndexCount(int subMesh) { return indexCounts[subMesh]; }
        public void StubSetIndexCounts(params uint[] counts) { indexCounts = counts; }
    }

    public class Renderer : Component
    {
        public Material[] sharedMaterials = new Material[0];
        public Bounds bounds;
        public bool enabled = true;
    }

    public class MeshRenderer : Renderer { }

    public class ParticleSystemRenderer : Renderer { }

    public class SkinnedMeshRenderer : Renderer
    {
        public Mesh sharedMesh;
        public Transform[] bones = new Transform[0];
    }

    public enum HumanBodyBones
    {
        Hips, LeftUpperLeg, RightUpperLeg, LeftLowerLeg, RightLowerLeg, LeftFoot, RightFoot, Spine, Chest, Neck, Head,
        LeftShoulder, RightShoulder, LeftUpperArm, RightUpperArm, LeftLowerArm, RightLowerArm, LeftHand, RightHand,
        LeftToes, RightToes, LeftEye, RightEye, Jaw,
        LeftThumbProximal, LeftThumbIntermediate, LeftThumbDistal, LeftIndexProximal, LeftIndexIntermediate,
        LeftIndexDistal, LeftMiddleProximal, LeftMiddleIntermediate, LeftMiddleDistal, LeftRingProximal,
        LeftRingIntermediate, LeftRingDistal, LeftLittleProximal, LeftLittleIntermediate, LeftLittleDistal,
        RightThumbProximal, RightThumbIntermediate, RightThumbDistal, RightIndexProximal, RightIndexIntermediate,
        RightIndexDistal, RightMiddleProximal, RightMiddleIntermediate, RightMiddleDistal, RightRingProximal,
        RightRingIntermediate, RightRingDistal, RightLittleProximal, RightLittleIntermediate, RightLittleDistal,
        UpperChest, LastBone
    }

    public class Animator : Behaviour
    {
        private Dictionary<HumanBodyBones, Transform> bones = new Dictionary<HumanBodyBones, Transform>();
        public bool isHuman { get { return bones.Count > 0; } }

        public Transform GetBoneTransform(HumanBodyBones bone)
        {
            if (bone < 0 || bone >= HumanBodyBones.LastBone) throw new IndexOutOfRangeException("Invalid bone");
            Transform t;
            return bones.TryGetValue(bone, out t) ? t : null;
        }

        public void StubSetBone(HumanBodyBones bone, Transform t) { bones[bone] = t; }

        // The mapped bones, in Unity's bone order.
        public IEnumerable<KeyValuePair<HumanBodyBones, Transform>> StubBones
        {
            get { return bones.OrderBy(b => b.Key); }
        }

        internal override Component StubCopy()
        {
            var copy = (Animator)base.StubCopy();
            copy.bones = new Dictionary<HumanBodyBones, Transform>(bones);
            return copy;
        }

        internal override void StubRemap(Func<Object, Object> remap)
        {
            base.StubRemap(remap);
            bones = bones.ToDictionary(b => b.Key, b => (Transform)remap(b.Value));
        }
    }

    public enum LightType { Spot, Directional, Point }
    public enum LightmapBakeType { Realtime = 4, Baked = 2, Mixed = 1 }

    public class Light : Behaviour
    {
        public LightType type = LightType.Point;
        public LightmapBakeType lightmapBakeType = LightmapBakeType.Realtime;
        public float intensity = 1;
        public Color color = new Color(1, 1, 1, 1);
    }

    public class ReflectionProbe : Behaviour { }

    public enum CameraClearFlags { Skybox = 1, SolidColor = 2, Depth = 3, Nothing = 4 }

    public class Camera : Behaviour
    {
        public SceneManagement.Scene scene;
        public CameraClearFlags clearFlags = CameraClearFlags.Skybox;
        public Color backgroundColor;
        public float fieldOfView = 60;
        public float nearClipPlane = 0.3f;
        public float farClipPlane = 1000;
        public RenderTexture targetTexture;

        // Every Render call: the camera's position and the target's size.
        public static readonly List<Camera> StubRenders = new List<Camera>();
        public Vector3 StubRenderedAt;

        public void Render()
        {
            if (targetTexture == null) throw new InvalidOperationException("no target texture");
            var shot = (Camera)MemberwiseClone();
            shot.StubRenderedAt = transform.position;
            StubRenders.Add(shot);
        }
    }

    public enum RenderTextureFormat { ARGB32 = 0 }
    public enum TextureFormat { RGB24 = 3, RGBA32 = 4 }

    public class Texture : Object
    {
        public int width { get; protected set; }
        public int height { get; protected set; }
    }

    public class RenderTexture : Texture
    {
        public static RenderTexture active;
        public int depth;
        public RenderTextureFormat format;
        public bool released;

        public RenderTexture(int width, int height, int depth, RenderTextureFormat format)
        {
            this.width = width;
            this.height = height;
            this.depth = depth;
            this.format = format;
        }

        public void Release() { released = true; }
    }

    public class Texture2D : Texture
    {
        public TextureFormat format;
        public bool mipChain;
        public bool read;

        public Texture2D(int width, int height, TextureFormat format, bool mipChain)
        {
            this.width = width;
            this.height = height;
            this.format = format;
            this.mipChain = mipChain;
        }

        public void ReadPixels(Rect source, int destX, int destY)
        {
            if (RenderTexture.active == null) throw new InvalidOperationException("no active render texture");
            read = true;
        }

        public void Apply() { }
    }

    public static class ImageConversion
    {
        // Not a real PNG: the signature and a small readable header.
        public static byte[] EncodeToPNG(this Texture2D texture)
        {
            var header = Encoding.ASCII.GetBytes(" stub " + texture.width + "x" + texture.height + " " + texture.format);
            return new byte[] { 0x89, 0x50, 0x4e, 0x47 }.Concat(header).ToArray();
        }
    }
}
