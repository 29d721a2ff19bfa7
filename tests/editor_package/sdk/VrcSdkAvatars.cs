// The VRChat avatars SDK as the measurements of the editor package meet it,
// written for the tests with the SDK's public names: the descriptor's
// expression parameters and playable layers, the expression-parameters
// asset, PhysBones, the performance statistics of an avatar and the
// validation of its components with the fix that removes what VRChat does
// not allow.
//
// The stand-in's rules: the polygons, materials, skinned meshes and PhysBones
// of the avatar (inactive objects included) are rated against fixed limits
// and the overall rating is the worst of them; a component is not allowed
// unless its type's namespace starts with "UnityEngine", "VRC.",
// "osmire.dev." or "Belvor9.", or it is marked IEditorOnly.
using System;
using System.Collections.Generic;
using System.Linq;
using UnityEngine;
using VRC.SDK3.Avatars.ScriptableObjects;
using VRC.SDKBase.Validation.Performance;

namespace VRC.SDK3.Avatars.Components
{
    public partial class VRCAvatarDescriptor
    {
        public enum AnimLayerType { Base = 0, Deprecated0 = 1, Additive = 2, Gesture = 3, Action = 4, FX = 5, Sitting = 6, TPose = 7, IKPose = 8 }

        [Serializable]
        public struct CustomAnimLayer
        {
            public bool isEnabled;
            public AnimLayerType type;
            public RuntimeAnimatorController animatorController;
            public bool isDefault;
        }

        public bool customizeAnimationLayers;
        public CustomAnimLayer[] baseAnimationLayers = new CustomAnimLayer[0];
        public CustomAnimLayer[] specialAnimationLayers = new CustomAnimLayer[0];
        public bool customExpressions;
        public VRCExpressionParameters expressionParameters;
    }
}

namespace VRC.SDK3.Avatars.ScriptableObjects
{
    public class VRCExpressionParameters : ScriptableObject
    {
        public enum ValueType { Int = 0, Float = 1, Bool = 2 }

        [Serializable]
        public class Parameter
        {
            public string name;
            public ValueType valueType;
            public bool saved = true;
            public float defaultValue;
            public bool networkSynced = true;
        }

        public Parameter[] parameters = new Parameter[0];
    }
}

namespace VRC.SDK3.Dynamics.PhysBone.Components
{
    public class VRCPhysBone : MonoBehaviour { }
}

namespace VRC.SDKBase
{
    // Components that are stripped before a build.
    public interface IEditorOnly { }
}

namespace VRC.SDKBase.Validation
{
    public static class AvatarValidation
    {
        private static readonly string[] Allowed = { "UnityEngine", "VRC.", "osmire.dev.", "Belvor9." };

        public static IEnumerable<Component> FindIllegalComponents(GameObject target)
        {
            return target.GetComponentsInChildren<Component>(true).Where(c => !IsAllowed(c.GetType())).ToList();
        }

        public static void RemoveIllegalComponents(GameObject target, bool retry = true)
        {
            foreach (var c in FindIllegalComponents(target)) UnityEngine.Object.DestroyImmediate(c);
        }

        private static bool IsAllowed(Type type)
        {
            var space = type.Namespace ?? "";
            return typeof(IEditorOnly).IsAssignableFrom(type) || Allowed.Any(a => space == a.TrimEnd('.') || space.StartsWith(a, StringComparison.Ordinal));
        }
    }
}

namespace VRC.SDKBase.Validation.Performance
{
    public enum AvatarPerformanceCategory
    {
        None, Overall, DownloadSize, PolyCount, AABB, SkinnedMeshCount, MeshCount, MaterialCount,
        PhysBoneComponentCount, AvatarPerformanceCategoryCount
    }

    public enum PerformanceRating { None = 0, Excellent = 1, Good = 2, Medium = 3, Poor = 4, VeryPoor = 5 }

    public static class AvatarPerformance
    {
        public static void CalculatePerformanceStats(string avatarName, GameObject avatarObject,
            Stats.AvatarPerformanceStats perfStats, bool isMobilePlatform)
        {
            perfStats.avatarName = avatarName;
            var renderers = avatarObject.GetComponentsInChildren<Renderer>(true);
            var polygons = 0L;
            foreach (var renderer in renderers)
            {
                var skinned = renderer as SkinnedMeshRenderer;
                var filter = renderer.GetComponent<MeshFilter>();
                var mesh = skinned != null ? skinned.sharedMesh : filter != null ? filter.sharedMesh : null;
                for (var i = 0; mesh != null && i < mesh.subMeshCount; i++) polygons += mesh.GetIndexCount(i) / 3;
            }
            perfStats.polyCount = (int)Math.Min(polygons, int.MaxValue);
            perfStats.materialCount = renderers.Sum(r => r.sharedMaterials.Length);
            perfStats.skinnedMeshCount = renderers.OfType<SkinnedMeshRenderer>().Count();
            perfStats.physBone = avatarObject.GetComponentsInChildren<VRC.SDK3.Dynamics.PhysBone.Components.VRCPhysBone>(true).Length;
        }
    }
}

namespace VRC.SDKBase.Validation.Performance.Stats
{
    public class AvatarPerformanceStats
    {
        public string avatarName;
        public int? polyCount;
        public int? materialCount;
        public int? skinnedMeshCount;
        public int? physBone;
        private readonly bool mobile;

        public AvatarPerformanceStats(bool isMobilePlatform) { mobile = isMobilePlatform; }

        public PerformanceRating GetPerformanceRatingForCategory(AvatarPerformanceCategory perfCategory)
        {
            switch (perfCategory)
            {
                case AvatarPerformanceCategory.PolyCount:
                    return Rate(polyCount, mobile ? new[] { 7500, 10000, 15000, 20000 } : new[] { 32000, 70000, 70000, 70000 });
                case AvatarPerformanceCategory.MaterialCount:
                    return Rate(materialCount, mobile ? new[] { 1, 1, 2, 4 } : new[] { 4, 8, 16, 32 });
                case AvatarPerformanceCategory.SkinnedMeshCount:
                    return Rate(skinnedMeshCount, mobile ? new[] { 1, 1, 2, 2 } : new[] { 1, 2, 8, 16 });
                case AvatarPerformanceCategory.PhysBoneComponentCount:
                    return Rate(physBone, mobile ? new[] { 0, 4, 6, 8 } : new[] { 4, 8, 16, 32 });
                case AvatarPerformanceCategory.Overall:
                    var ratings = new[] { AvatarPerformanceCategory.PolyCount, AvatarPerformanceCategory.MaterialCount,
                        AvatarPerformanceCategory.SkinnedMeshCount, AvatarPerformanceCategory.PhysBoneComponentCount }
                        .Select(GetPerformanceRatingForCategory).ToList();
                    return ratings.Any(r => r == PerformanceRating.None) ? PerformanceRating.None : ratings.Max();
                default:
                    return PerformanceRating.None;
            }
        }

        public static string GetPerformanceCategoryDisplayName(AvatarPerformanceCategory category)
        {
            switch (category)
            {
                case AvatarPerformanceCategory.PolyCount: return "Triangles";
                case AvatarPerformanceCategory.MaterialCount: return "Material Slots";
                case AvatarPerformanceCategory.SkinnedMeshCount: return "Skinned Meshes";
                case AvatarPerformanceCategory.PhysBoneComponentCount: return "PhysBone Components";
                default: return category.ToString();
            }
        }

        private static PerformanceRating Rate(int? value, int[] limits)
        {
            if (value == null) return PerformanceRating.None;
            for (var i = 0; i < limits.Length; i++)
            {
                if (value.Value <= limits[i]) return (PerformanceRating)(i + 1);
            }
            return PerformanceRating.VeryPoor;
        }
    }
}
