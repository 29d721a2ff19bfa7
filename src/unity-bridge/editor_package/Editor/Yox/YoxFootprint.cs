using System;
using System.Linq;
using UnityEngine;
using UnityEngine.Rendering;

namespace Kiv.Editor.Bridge
{
    // The cost of an object's hierarchy before any assembly: the renderers
    // that have a mesh (skinned or static, inactive ones included; a mesh
    // several renderers use counts once per renderer), the decoded PC memory
    // of the textures it depends on, the vertex and index buffers of those
    // meshes and its PhysBones. The optimizer's measurement uses the same
    // counts.
    internal sealed class YoxFootprint
    {
        public const long MaxTriangles = 500000000;
        public const long MaxMeshes = 4096;
        public const long MaxMaterialSlots = 8192;
        public const long MaxBytes = 1099511627776;
        public const long MaxPhysBones = 65536;
        // Bytes per vertex of a mesh whose layout gives no stride.
        public const long FallbackStride = 32;

        public long Triangles;
        public long MaterialSlots;
        public long Meshes;
        public long SkinnedMeshes;
        public long TextureBytes;
        public bool TextureComplete = true;
        public long MeshBytes;
        public bool MeshComplete = true;
        public long PhysBones;
        public bool PhysBonesKnown;

        public static YoxFootprint Of(GameObject root)
        {
            var footprint = new YoxFootprint();
            foreach (var renderer in root.GetComponentsInChildren<Renderer>(true))
            {
                var mesh = MeshOf(renderer);
                if (mesh == null)
                {
                    continue;
                }
                footprint.Meshes++;
                if (renderer is SkinnedMeshRenderer)
                {
                    footprint.SkinnedMeshes++;
                }
                footprint.MaterialSlots += renderer.sharedMaterials.Length;
                long indices = 0;
                for (var i = 0; i < mesh.subMeshCount; i++)
                {
                    var count = (long)mesh.GetIndexCount(i);
                    footprint.Triangles += count / 3;
                    indices += count;
                }
                long stride;
                if (!TryStride(mesh, out stride))
                {
                    footprint.MeshComplete = false;
                }
                footprint.MeshBytes += stride * mesh.vertexCount + indices * (mesh.indexFormat == IndexFormat.UInt32 ? 4 : 2);
            }
            var textures = YoxTextureMemory.TexturesOf(root);
            if (textures.Count > YoxTextureMemory.MaxTextures)
            {
                footprint.TextureComplete = false;
            }
            else
            {
                foreach (var texture in textures)
                {
                    var measured = YoxTextureMemory.Measure(texture, YoxTextureMemory.Pc, null);
                    footprint.TextureBytes += measured.Bytes;
                    footprint.TextureComplete &= measured.Known;
                }
            }
            var physBone = YoxExternalNames.FindType(YoxExternalNames.PhysBoneType);
            footprint.PhysBonesKnown = physBone != null;
            if (physBone != null)
            {
                footprint.PhysBones = root.GetComponentsInChildren<Component>(true).Count(c => physBone.IsInstanceOfType(c));
            }
            return footprint;
        }

        // The mesh a renderer draws: a skinned renderer's own, a static
        // renderer's through its MeshFilter.
        public static Mesh MeshOf(Renderer renderer)
        {
            var skinned = renderer as SkinnedMeshRenderer;
            if (skinned != null)
            {
                return skinned.sharedMesh;
            }
            if (!(renderer is MeshRenderer))
            {
                return null;
            }
            var filter = renderer.GetComponent<MeshFilter>();
            return filter == null ? null : filter.sharedMesh;
        }

        // The bytes per vertex of the mesh's layout, over all its streams;
        // false (and the fallback) when the layout cannot be read.
        private static bool TryStride(Mesh mesh, out long stride)
        {
            VertexAttributeDescriptor[] layout;
            try
            {
                layout = mesh.GetVertexAttributes();
            }
            catch (Exception)
            {
                stride = FallbackStride;
                return false;
            }
            stride = layout.Sum(a => (long)FormatBytes(a.format) * a.dimension);
            if (stride <= 0)
            {
                stride = FallbackStride;
            }
            return true;
        }

        private static int FormatBytes(VertexAttributeFormat format)
        {
            switch (format)
            {
                case VertexAttributeFormat.Float32:
                case VertexAttributeFormat.UInt32:
                case VertexAttributeFormat.SInt32:
                    return 4;
                case VertexAttributeFormat.Float16:
                case VertexAttributeFormat.UNorm16:
                case VertexAttributeFormat.SNorm16:
                case VertexAttributeFormat.UInt16:
                case VertexAttributeFormat.SInt16:
                    return 2;
                default:
                    return 1;
            }
        }

        // The bounds the back end accepts; a footprint beyond them is left
        // out rather than failing the whole receipt.
        public bool WithinBounds()
        {
            return Triangles <= MaxTriangles && Meshes <= MaxMeshes && SkinnedMeshes <= Meshes
                && MaterialSlots <= MaxMaterialSlots && TextureBytes <= MaxBytes && MeshBytes <= MaxBytes
                && PhysBones <= MaxPhysBones;
        }

        public YoxObject Record()
        {
            var record = new YoxObject();
            record.Set("triangles", Triangles);
            record.Set("materialSlots", MaterialSlots);
            record.Set("meshes", Meshes);
            record.Set("skinnedMeshes", SkinnedMeshes);
            record.Set("textureBytes", TextureBytes);
            record.Set("textureComplete", TextureComplete);
            record.Set("meshBytes", MeshBytes);
            record.Set("meshComplete", MeshComplete);
            record.Set("physBones", PhysBones);
            record.Set("physBonesKnown", PhysBonesKnown);
            return record;
        }
    }
}
