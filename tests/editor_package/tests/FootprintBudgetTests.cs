using System;
using System.Collections.Generic;
using System.Linq;
using Kiv.Editor.Bridge;
using osmire.dev.modular_avatar.core;
using UnityEditor;
using UnityEngine;
using UnityEngine.Rendering;

namespace Kiv.Editor.Tests
{
    // The cost evidence of a prefab candidate: its footprint and its
    // expression-parameter budget.
    internal static class FootprintBudgetTests
    {
        private static Mesh NewMesh(int vertices, IndexFormat format, params uint[] indexCounts)
        {
            var mesh = new Mesh { StubVertexCount = vertices, indexFormat = format };
            mesh.StubSetIndexCounts(indexCounts);
            return mesh;
        }

        private static Renderer Draw(GameObject root, string name, Renderer renderer, Mesh mesh, params Material[] materials)
        {
            var skinned = renderer as SkinnedMeshRenderer;
            if (skinned != null) skinned.sharedMesh = mesh;
            else if (mesh != null) renderer.gameObject.AddComponent<MeshFilter>().sharedMesh = mesh;
            renderer.sharedMaterials = materials;
            return renderer;
        }

        [Test]
        private static void FootprintCountsEveryRendererWithAMesh(TempProject p)
        {
            Measurements.Picture(p, "Assets/Tex/Body.png", 1024, 1024, new string('1', 32), Measurements.Importer());
            Measurements.Material(p, "Assets/Mat/Body.mat", new string('2', 32), new string('9', 32), new string('1', 32));
            var material = AssetDatabase.LoadAssetAtPath<Material>("Assets/Mat/Body.mat");
            // 28 bytes a vertex: position and normal in floats, one UV in halves.
            var shared = NewMesh(100, IndexFormat.UInt16, 300, 7);
            shared.StubVertexLayout = new[]
            {
                new VertexAttributeDescriptor(VertexAttribute.Position),
                new VertexAttributeDescriptor(VertexAttribute.Normal),
                new VertexAttributeDescriptor(VertexAttribute.TexCoord0, VertexAttributeFormat.Float16, 2),
            };
            var root = WorkScenes.Node("Outfit", null);
            Func<string, GameObject> node = name => WorkScenes.Node(name, root.transform);
            Draw(root, "Body", node("Body").AddComponent<SkinnedMeshRenderer>(), shared, material, material);
            var copy = node("Copy");
            copy.SetActive(false);
            Draw(root, "Copy", copy.AddComponent<MeshRenderer>(), shared, material);
            // No stride in its layout: 32 bytes a vertex; 32-bit indices.
            Draw(root, "Big", node("Big").AddComponent<MeshRenderer>(), NewMesh(10, IndexFormat.UInt32, 30));
            var unreadable = NewMesh(5, IndexFormat.UInt16, 3);
            unreadable.StubUnreadableLayout = true;
            Draw(root, "Broken", node("Broken").AddComponent<SkinnedMeshRenderer>(), unreadable);
            Draw(root, "NoMesh", node("NoMesh").AddComponent<SkinnedMeshRenderer>(), null, material);
            Draw(root, "Particles", node("Particles").AddComponent<ParticleSystemRenderer>(), null, material);

            var footprint = YoxFootprint.Of(root);
            Check.Equal("{\"triangles\": 215,\"materialSlots\": 3,\"meshes\": 4,\"skinnedMeshes\": 2,"
                + "\"textureBytes\": 1398128,\"textureComplete\": true,\"meshBytes\": 7434,\"meshComplete\": false,"
                + "\"physBones\": 0,\"physBonesKnown\": false}", WorkScenes.Json(footprint.Record()), "footprint");
            Check.True(footprint.WithinBounds(), "within the bounds");

            // A texture whose format has no estimate leaves the sum incomplete.
            Measurements.Picture(p, "Assets/Tex/Sky.png", 64, 64, new string('3', 32), Measurements.Importer("RGB9E5"));
            Measurements.Material(p, "Assets/Mat/Sky.mat", new string('4', 32), new string('9', 32), new string('3', 32));
            node("Sky").AddComponent<MeshRenderer>().sharedMaterials = new[] { AssetDatabase.LoadAssetAtPath<Material>("Assets/Mat/Sky.mat") };
            footprint = YoxFootprint.Of(root);
            Check.Equal(1398128L, footprint.TextureBytes, "the sized texture counts");
            Check.Equal(false, footprint.TextureComplete, "incomplete");

            footprint.SkinnedMeshes = footprint.Meshes + 1;
            Check.True(!footprint.WithinBounds(), "more skinned meshes than meshes is out of bounds");
        }

        [Test(NeedsSdk = true)]
        private static void PhysBonesCountWhenTheSdkHasTheirType(TempProject p)
        {
            var physBone = BridgeCommandProcessor.FindType(YoxExternalNames.PhysBoneType);
            var root = WorkScenes.Node("Hair", null);
            root.AddComponent(physBone);
            var inactive = WorkScenes.Node("Tail", root.transform);
            inactive.SetActive(false);
            inactive.AddComponent(physBone);
            var footprint = YoxFootprint.Of(root);
            Check.Equal(2L, footprint.PhysBones, "inactive ones included");
            Check.Equal(true, footprint.PhysBonesKnown, "known");
        }

        private static string ExpressionParameter(string name, int valueType, bool synced)
        {
            return "{\"fields\": {\"name\": \"" + name + "\", \"valueType\": " + valueType + ", \"networkSynced\": "
                + (synced ? "true" : "false") + "}}";
        }

        // The Avatar's descriptor names an expression-parameters asset of
        // `entries` (none: no asset).
        private static GameObject AvatarWithParameters(TempProject p, IEnumerable<string> entries)
        {
            var avatar = WorkScenes.Avatar("Mika");
            if (entries == null) return avatar;
            var path = "Assets/Mika/Parameters" + Guid.NewGuid().ToString("N") + ".asset";
            Measurements.Asset(p, path, "VRC.SDK3.Avatars.ScriptableObjects.VRCExpressionParameters",
                "{\"parameters\": [" + string.Join(", ", entries) + "]}", Guid.NewGuid().ToString("N"));
            var descriptor = avatar.GetComponent(BridgeCommandProcessor.FindType(BridgeCommandProcessor.AvatarDescriptorTypeName));
            YoxExternalNames.Set(descriptor, descriptor.GetType(), YoxExternalNames.ExpressionParameters, AssetDatabase.LoadMainAssetAtPath(path));
            return avatar;
        }

        [Test(NeedsSdk = true)]
        private static void AvatarExpressionParametersUpToTheirBound(TempProject p)
        {
            var synced = Enumerable.Range(0, 256).Select(i => ExpressionParameter("P" + i, 2, true)).ToList();
            var cases = new[]
            {
                // entries, observed, count, truncated
                Tuple.Create(synced.Concat(new[] { ExpressionParameter("Local", 0, false) }), true, 256, false),
                Tuple.Create(synced.Concat(new[] { ExpressionParameter("P256", 1, true) }), false, 0, true),
                Tuple.Create((IEnumerable<string>)new[] { ExpressionParameter("", 2, true) }, false, 0, false),
                Tuple.Create((IEnumerable<string>)new[] { ExpressionParameter("Gesture", 7, true) }, false, 0, false),
                Tuple.Create((IEnumerable<string>)null, false, 0, false),
            };
            foreach (var c in cases)
            {
                var budget = YoxParameterBudget.Of(AvatarWithParameters(p, c.Item1), true);
                Check.Equal((object)c.Item2, budget.Get("expressionParametersObserved"), "observed");
                Check.Equal(c.Item3, ((List<object>)budget.Get("expressionParameters")).Count, "entries");
                Check.Equal((object)c.Item4, budget.Get("truncated"), "truncated");
            }
            var mixed = YoxParameterBudget.Of(AvatarWithParameters(p, new[] { ExpressionParameter("Hue", 1, true),
                ExpressionParameter("Count", 0, true), ExpressionParameter("On", 2, true) }), true);
            Check.Equal("[{\"name\": \"Hue\",\"bits\": 8,\"unique\": false},{\"name\": \"Count\",\"bits\": 8,\"unique\": false},"
                + "{\"name\": \"On\",\"bits\": 1,\"unique\": false}]", WorkScenes.Json(mixed.Get("expressionParameters")), "bits");
        }

        private static ParameterConfig Config(string name, ParameterSyncType sync, string remapTo = "", bool internalParameter = false,
            bool localOnly = false, bool isPrefix = false)
        {
            return new ParameterConfig
            {
                nameOrPrefix = name, syncType = sync, remapTo = remapTo, internalParameter = internalParameter,
                localOnly = localOnly, isPrefix = isPrefix,
            };
        }

        [Test]
        private static void ModularAvatarParametersOfAnOutfit(TempProject p)
        {
            var coat = WorkScenes.Coat();
            coat.AddComponent<ModularAvatarParameters>().parameters = new List<ParameterConfig>
            {
                Config("Coat/On", ParameterSyncType.Bool),
                Config("Coat/Color", ParameterSyncType.Int, remapTo: "Shared/Color"),
                Config("Coat/Blend", ParameterSyncType.Float, internalParameter: true),
                Config("Coat/Local", ParameterSyncType.Bool, localOnly: true),
                Config("Coat/Off", ParameterSyncType.NotSynced),
                Config("Coat/", ParameterSyncType.Bool, isPrefix: true),
                Config("", ParameterSyncType.Bool),
            };
            var hips = coat.transform.GetChild(0).GetChild(0).gameObject;
            hips.AddComponent<ModularAvatarParameters>().parameters = new List<ParameterConfig> { Config("Hips/On", ParameterSyncType.Bool) };
            Check.Equal("{\"expressionParametersObserved\": true,\"expressionParameters\": [],\"maComponents\": ["
                + "{\"path\": \"\",\"parameters\": [{\"name\": \"Coat/On\",\"bits\": 1,\"unique\": false},"
                + "{\"name\": \"Shared/Color\",\"bits\": 8,\"unique\": false},{\"name\": \"Coat/Blend\",\"bits\": 8,\"unique\": true}]},"
                + "{\"path\": \"Armature/Hips\",\"parameters\": [{\"name\": \"Hips/On\",\"bits\": 1,\"unique\": false}]}],"
                + "\"unresolvedPrefixConfigs\": 1,\"truncated\": true}",
                WorkScenes.Json(YoxParameterBudget.Of(coat, false)), "an outfit's budget; the nameless config truncates");
        }

        [Test]
        private static void ModularAvatarParametersUpToTheirBounds(TempProject p)
        {
            // The 257th synced config stops the collection; its component is
            // not listed.
            var crowded = WorkScenes.Node("Crowded", null);
            WorkScenes.Node("Small", crowded.transform).AddComponent<ModularAvatarParameters>().parameters =
                new List<ParameterConfig> { Config("A", ParameterSyncType.Bool) };
            WorkScenes.Node("Large", crowded.transform).AddComponent<ModularAvatarParameters>().parameters =
                Enumerable.Range(0, 300).Select(i => Config("L" + i, ParameterSyncType.Bool)).ToList();
            var budget = YoxParameterBudget.Of(crowded, false);
            Check.Equal((object)true, budget.Get("truncated"), "truncated");
            Check.Seq(new object[] { "Small" }, Measurements.List(budget.Get("maComponents")).Select(c => c.Get("path")), "listed");

            // The 65th component is left out.
            var many = WorkScenes.Node("Many", null);
            for (var i = 0; i < 65; i++)
            {
                WorkScenes.Node("C" + i, many.transform).AddComponent<ModularAvatarParameters>();
            }
            budget = YoxParameterBudget.Of(many, false);
            Check.Equal(64, ((List<object>)budget.Get("maComponents")).Count, "64 components");
            Check.Equal((object)true, budget.Get("truncated"), "65th truncates");
        }
    }
}
