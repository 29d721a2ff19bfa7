using System.Collections.Generic;
using System.Linq;
using Kiv.Editor.Bridge;
using UnityEditor;
using UnityEngine;

namespace Kiv.Editor.Tests
{
    // A prepared line for the assembly, removal and turntable tests: the
    // Avatar and hat of WorkScenes, a coat with two buttons whose mesh uses
    // a material of the dependency source "s5", and a scarf; the sources of
    // the plan; and assembly requests made through the production entry
    // point.
    internal static class Assemblies
    {
        public const string ScarfPrefab = "Assets/Scarf/Scarf.prefab";
        public const string CoatMaterial = "Assets/Shared/Coat.mat";

        public const string Sources = "[{\"sourceId\": \"s1\", \"role\": \"avatar\", \"assetPaths\": [\"Assets/Mika/Mika.prefab\"]},"
            + " {\"sourceId\": \"s2\", \"role\": \"outfit\", \"assetPaths\": [\"Assets/Coat/Coat.prefab\"]},"
            + " {\"sourceId\": \"s3\", \"role\": \"outfit\", \"assetPaths\": [\"Assets/Hat/Hat.prefab\"]},"
            + " {\"sourceId\": \"s4\", \"role\": \"outfit\", \"assetPaths\": [\"Assets/Scarf/Scarf.prefab\"]},"
            + " {\"sourceId\": \"s5\", \"role\": \"dependency\", \"assetPaths\": [\"Assets/Shared/Coat.mat\"]},"
            + " {\"sourceId\": \"s6\", \"role\": \"dependency\", \"assetPaths\": [\"Assets/Unused/Other.mat\"]}]";

        // The coat merges its Armature/Hips; two siblings share the name
        // "Button".
        public static GameObject Coat()
        {
            var coat = WorkScenes.Coat();
            var mesh = coat.transform.GetChild(1).GetComponent<SkinnedMeshRenderer>();
            mesh.sharedMaterials = new[] { AssetDatabase.LoadAssetAtPath<Material>(CoatMaterial) };
            WorkScenes.Node("Button", coat.transform);
            WorkScenes.Node("Button", coat.transform);
            return coat;
        }

        public static GameObject Scarf()
        {
            var root = WorkScenes.Node("Scarf", null);
            WorkScenes.Node("Knit", root.transform).AddComponent<MeshRenderer>();
            return root;
        }

        // The run marker, the prefabs and the work scene yox_prepare makes.
        public static void Prepare(TempProject p)
        {
            p.Write(YoxFiles.RunMarker, WorkScenes.RunId + "\n");
            p.Write(CoatMaterial, "material");
            p.Write("Assets/Unused/Other.mat", "material");
            WorkScenes.SavePrefabs(p);
            WorkScenes.SavePrefab(p, WorkScenes.CoatPrefab, Coat(), new string('c', 32));
            WorkScenes.SavePrefab(p, ScarfPrefab, Scarf(), new string('d', 32));
            WorkScenes.Reopen();
            Check.Equal("succeeded", Run(Command(p, "yox_prepare", "null")).Status, "prepared");
        }

        public static string Outfit(string sourceId, string mode, string bone, string toggleName, bool active, string more = "")
        {
            var prefab = sourceId == "s2" ? WorkScenes.CoatPrefab : sourceId == "s3" ? WorkScenes.HatPrefab : ScarfPrefab;
            return "{\"sourceId\": \"" + sourceId + "\", \"prefabPath\": \"" + prefab + "\", \"mode\": \"" + mode
                + "\", \"bone\": \"" + bone + "\", \"toggleName\": \"" + toggleName + "\", \"active\": " + (active ? "true" : "false")
                + more + "}";
        }

        // A yox_assemble request of the outfits, with `target` as the plan's
        // "applyTarget" when given.
        public static BridgeCommand Assemble(TempProject p, IEnumerable<string> outfits, string target = null)
        {
            var selection = "{\"avatarPrefab\": \"" + WorkScenes.AvatarPrefab + "\", \"outfits\": [" + string.Join(", ", outfits) + "]}";
            return Command(p, "yox_assemble", selection, target == null ? "" : ",\n\"applyTarget\": " + target);
        }

        public static string Target(string avatarId, string newAvatarKey, params string[] writeSourceIds)
        {
            return "{\"avatarGlobalObjectId\": \"" + avatarId + "\", \"newAvatarKey\": "
                + (newAvatarKey == null ? "null" : "\"" + newAvatarKey + "\"") + ", \"writeSourceIds\": ["
                + string.Join(", ", writeSourceIds.Select(s => "\"" + s + "\"")) + "]}";
        }

        public static BridgeCommand Command(TempProject p, string operation, string selection, string members = "")
        {
            return WorkScenes.Request(p, operation, Sources, selection, members);
        }

        public static YoxResult Run(BridgeCommand command)
        {
            return YoxProductionEntryPoint.Process(command, "2022.3.22f1", true);
        }

        public static string Failure(YoxResult result)
        {
            Check.Equal("failed", result.Status, "status");
            return result.Diagnostics.Single().message;
        }

        public static GameObject Resolve(string globalObjectId)
        {
            GameObject found;
            Check.True(BridgeCommandProcessor.TryResolve(globalObjectId, out found), "resolves " + globalObjectId);
            return found;
        }

        public static List<YoxObject> Objects(object list)
        {
            return ((List<object>)list).Cast<YoxObject>().ToList();
        }
    }
}
