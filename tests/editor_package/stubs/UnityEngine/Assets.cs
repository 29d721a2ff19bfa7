// The engine stand-in's assets as the measurements of the editor package read
// them: scriptable objects, shaders and the materials that use them with
// their texture properties, meshes with blend shapes, vertex layouts and
// index formats, static meshes through MeshFilter, cube maps, animator
// controllers and their parameters. Members starting with "Stub" are test
// controls.
using System;
using System.Collections.Generic;
using System.Linq;
using UnityEngine.Rendering;

namespace UnityEngine
{
    public class ScriptableObject : Object { }

    public class Shader : Object
    {
        // The shader Unity substitutes for one it cannot find.
        public const string StubErrorShader = "Hidden/InternalErrorShader";

        public static Shader Find(string name) { return new Shader { name = name }; }
    }

    public partial class Material
    {
        private readonly List<KeyValuePair<string, Texture>> textures = new List<KeyValuePair<string, Texture>>();

        public Shader shader { get; set; }

        // The texture properties in the order the material file lists them.
        public string[] GetTexturePropertyNames() { return textures.Select(t => t.Key).ToArray(); }

        public Texture GetTexture(string name)
        {
            return textures.Where(t => t.Key == name).Select(t => t.Value).FirstOrDefault();
        }

        public void SetTexture(string name, Texture value)
        {
            var at = textures.FindIndex(t => t.Key == name);
            if (at >= 0) textures[at] = new KeyValuePair<string, Texture>(name, value);
            else textures.Add(new KeyValuePair<string, Texture>(name, value));
        }
    }

    public partial class Mesh
    {
        // Blend shape names in order, vertices and their layout, and the
        // index counts of the submeshes.
        public string[] StubBlendShapes = new string[0];
        public int StubVertexCount;
        public VertexAttributeDescriptor[] StubVertexLayout = new VertexAttributeDescriptor[0];
        // The layout cannot be read (GetVertexAttributes throws).
        public bool StubUnreadableLayout;

        public uint[] StubSubMeshIndexCounts
        {
            get { return Enumerable.Range(0, subMeshCount).Select(i => GetIndexCount(i)).ToArray(); }
            set { StubSetIndexCounts(value ?? new uint[0]); }
        }

        public int vertexCount { get { return StubVertexCount; } }
        public int blendShapeCount { get { return StubBlendShapes.Length; } }
        public IndexFormat indexFormat { get; set; }

        public string GetBlendShapeName(int shapeIndex)
        {
            if (shapeIndex < 0 || shapeIndex >= StubBlendShapes.Length) throw new ArgumentOutOfRangeException("shapeIndex");
            return StubBlendShapes[shapeIndex];
        }

        public VertexAttributeDescriptor[] GetVertexAttributes()
        {
            if (StubUnreadableLayout) throw new InvalidOperationException("the mesh's vertex layout cannot be read");
            return (VertexAttributeDescriptor[])StubVertexLayout.Clone();
        }
    }

    public class MeshFilter : Component
    {
        public Mesh sharedMesh;
    }

    public enum FilterMode { Point = 0, Bilinear = 1, Trilinear = 2 }

    public partial class Texture
    {
        public virtual int mipmapCount { get { return 1; } }
    }

    public class Cubemap : Texture
    {
        public TextureFormat format;
        public bool StubMipChain;

        public Cubemap(int width, TextureFormat textureFormat, bool mipChain)
        {
            this.width = width;
            height = width;
            format = textureFormat;
            StubMipChain = mipChain;
        }

        public override int mipmapCount { get { return StubMipChain ? 2 : 1; } }
    }

    public class RuntimeAnimatorController : Object { }

    public enum AnimatorControllerParameterType { Float = 1, Int = 3, Bool = 4, Trigger = 9 }

    public class AnimatorControllerParameter
    {
        public string name = "";
        public AnimatorControllerParameterType type = AnimatorControllerParameterType.Float;
    }

    public partial class Animator
    {
        public RuntimeAnimatorController runtimeAnimatorController;
    }
}

namespace UnityEngine.Rendering
{
    public enum IndexFormat { UInt16 = 0, UInt32 = 1 }

    public enum VertexAttribute
    {
        Position = 0, Normal, Tangent, Color, TexCoord0, TexCoord1, TexCoord2, TexCoord3, TexCoord4, TexCoord5,
        TexCoord6, TexCoord7, BlendWeight, BlendIndices
    }

    public enum VertexAttributeFormat
    {
        Float32 = 0, Float16, UNorm8, SNorm8, UNorm16, SNorm16, UInt8, SInt8, UInt16, SInt16, UInt32, SInt32
    }

    public struct VertexAttributeDescriptor
    {
        public VertexAttribute attribute;
        public VertexAttributeFormat format;
        public int dimension;
        public int stream;

        public VertexAttributeDescriptor(VertexAttribute attribute = VertexAttribute.Position,
            VertexAttributeFormat format = VertexAttributeFormat.Float32, int dimension = 3, int stream = 0)
        {
            this.attribute = attribute;
            this.format = format;
            this.dimension = dimension;
            this.stream = stream;
        }
    }
}

namespace UnityEngine
{
    public partial class Texture2D
    {
        public override int mipmapCount { get { return mipChain ? 2 : 1; } }
    }
}
