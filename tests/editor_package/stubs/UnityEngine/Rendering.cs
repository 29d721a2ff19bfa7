using System;
using System.Collections.Generic;
using System.IO;
using System.IO.Compression;
using System.Linq;
using System.Text;

namespace UnityEngine
{
    public partial class Material : Object { }

    public partial class Mesh : Object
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

    public partial class Animator : Behaviour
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

    public partial class Texture : Object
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

    public partial class Texture2D : Texture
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
        // Test control: the size of an extra chunk written into every
        // picture, to make it as large as a test needs.
        public static int StubPadding;

        // A real PNG of the texture's size and format with black pixels; a
        // text chunk carries "stub <width>x<height> <format>".
        public static byte[] EncodeToPNG(this Texture2D texture)
        {
            var channels = texture.format == TextureFormat.RGBA32 ? 4 : 3;
            var png = new MemoryStream();
            png.Write(new byte[] { 0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a }, 0, 8);
            var header = new byte[13];
            BigEndian(header, 0, (uint)texture.width);
            BigEndian(header, 4, (uint)texture.height);
            header[8] = 8;
            header[9] = (byte)(channels == 4 ? 6 : 2);
            Chunk(png, "IHDR", header);
            Chunk(png, "tEXt", Encoding.ASCII.GetBytes("Comment\0stub " + texture.width + "x" + texture.height + " " + texture.format));
            if (StubPadding > 0) Chunk(png, "stUb", Padding(StubPadding));
            Chunk(png, "IDAT", BlackPixels(texture.width, texture.height, channels));
            Chunk(png, "IEND", new byte[0]);
            return png.ToArray();
        }

        // The compressed image data of black pixels, kept per size.
        private static readonly Dictionary<string, byte[]> blackPixels = new Dictionary<string, byte[]>();

        private static byte[] BlackPixels(int width, int height, int channels)
        {
            var key = width + "x" + height + "x" + channels;
            byte[] data;
            lock (blackPixels)
            {
                if (!blackPixels.TryGetValue(key, out data))
                {
                    data = Zlib(new byte[height * (1 + width * channels)]);
                    blackPixels[key] = data;
                }
            }
            return data;
        }

        private static void BigEndian(byte[] bytes, int at, uint value)
        {
            bytes[at] = (byte)(value >> 24);
            bytes[at + 1] = (byte)(value >> 16);
            bytes[at + 2] = (byte)(value >> 8);
            bytes[at + 3] = (byte)value;
        }

        private static byte[] padding = new byte[0];
        private static uint paddingCrc;

        // Zero bytes of the padding chunk, kept with their checksum.
        private static byte[] Padding(int size)
        {
            if (padding.Length != size)
            {
                padding = new byte[size];
                paddingCrc = 0;
                paddingCrc = Checksum("stUb", padding);
            }
            return padding;
        }

        private static uint Checksum(string type, byte[] data)
        {
            if (type == "stUb" && ReferenceEquals(data, padding) && paddingCrc != 0) return paddingCrc;
            var crc = 0xffffffffu;
            foreach (var b in Encoding.ASCII.GetBytes(type)) crc = Crc(crc, b);
            for (var i = 0; i < data.Length; i++) crc = Crc(crc, data[i]);
            return crc ^ 0xffffffffu;
        }

        private static void Chunk(MemoryStream png, string type, byte[] data)
        {
            var head = new byte[8];
            BigEndian(head, 0, (uint)data.Length);
            Encoding.ASCII.GetBytes(type, 0, 4, head, 4);
            png.Write(head, 0, 8);
            png.Write(data, 0, data.Length);
            var tail = new byte[4];
            BigEndian(tail, 0, Checksum(type, data));
            png.Write(tail, 0, 4);
        }

        private static readonly uint[] CrcTable = Enumerable.Range(0, 256).Select(n =>
        {
            var c = (uint)n;
            for (var k = 0; k < 8; k++) c = (c & 1) != 0 ? 0xedb88320u ^ (c >> 1) : c >> 1;
            return c;
        }).ToArray();

        private static uint Crc(uint crc, byte b)
        {
            return CrcTable[(crc ^ b) & 0xff] ^ (crc >> 8);
        }

        private static byte[] Zlib(byte[] raw)
        {
            var output = new MemoryStream();
            output.WriteByte(0x78);
            output.WriteByte(0x9c);
            using (var deflate = new DeflateStream(output, CompressionMode.Compress, true))
            {
                deflate.Write(raw, 0, raw.Length);
            }
            uint a = 1, b = 0;
            for (var start = 0; start < raw.Length; start += 5552)
            {
                var end = Math.Min(raw.Length, start + 5552);
                for (var i = start; i < end; i++)
                {
                    a += raw[i];
                    b += a;
                }
                a %= 65521;
                b %= 65521;
            }
            var adler = new byte[4];
            BigEndian(adler, 0, (b << 16) | a);
            output.Write(adler, 0, 4);
            return output.ToArray();
        }
    }
}
