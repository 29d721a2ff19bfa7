using System;
using System.Collections.Generic;
using System.IO;
using System.Linq;
using System.Text;
using Kiv.Editor.Bridge;
using osmire.dev.modular_avatar.core;
using UnityEditor;
using UnityEditor.SceneManagement;
using UnityEngine;
using UnityEngine.SceneManagement;

namespace Kiv.Editor.Tests
{
    // Prefab files and work scenes for the production tests: an Avatar
    // (humanoid, with a body mesh), a coat with its armature merged, a hat,
    // and a line's work scene holding an owned Avatar with outfits, saved to
    // the stand-in's file form with its ownership record.
    internal static class WorkScenes
    {
        public const string RunId = "run1";
        public const string AvatarPrefab = "Assets/Mika/Mika.prefab";
        public const string CoatPrefab = "Assets/Coat/Coat.prefab";
        public const string HatPrefab = "Assets/Hat/Hat.prefab";

        public static GameObject Node(string name, Transform parent)
        {
            var go = GameObject.StubCreateDetached(name);
            if (parent != null) go.transform.StubAttach(parent);
            return go;
        }

        // A humanoid Avatar whose Animator maps Head, Hips and Spine; its
        // descriptor and PipelineManager only when the SDK is loaded.
        public static GameObject Avatar(string name)
        {
            var root = Node(name, null);
            var hips = Node("Hips", Node("Armature", root.transform).transform);
            var spine = Node("Spine", hips.transform);
            var head = Node("Head", spine.transform);
            Node("Body", root.transform).AddComponent<SkinnedMeshRenderer>();
            var animator = root.AddComponent<Animator>();
            animator.StubSetBone(HumanBodyBones.Head, head.transform);
            animator.StubSetBone(HumanBodyBones.Hips, hips.transform);
            animator.StubSetBone(HumanBodyBones.Spine, spine.transform);
            foreach (var sdkType in new[] { BridgeCommandProcessor.AvatarDescriptorTypeName, "VRC.Core.PipelineManager" })
            {
                var type = BridgeCommandProcessor.FindType(sdkType);
                if (type != null) root.AddComponent(type);
            }
            return root;
        }

        public static GameObject Coat()
        {
            var root = Node("Coat", null);
            Node("Hips", Node("Armature", root.transform).transform).AddComponent<ModularAvatarMergeArmature>();
            Node("CoatMesh", root.transform).AddComponent<SkinnedMeshRenderer>();
            return root;
        }

        public static GameObject Hat()
        {
            var root = Node("Hat", null);
            Node("Brim", root.transform).AddComponent<MeshRenderer>();
            return root;
        }

        // Writes `root` as the prefab file `path` with a .meta of `guid`.
        public static void SavePrefab(TempProject p, string path, GameObject root, string guid)
        {
            p.Write(path, StubAssetFile.Write(StubAssetFile.PrefabKind, new[] { root }));
            p.Write(path + ".meta", "fileFormatVersion: 2\nguid: " + guid + "\n");
        }

        public static void SavePrefabs(TempProject p)
        {
            SavePrefab(p, AvatarPrefab, Avatar("Mika"), new string('a', 32));
            SavePrefab(p, CoatPrefab, Coat(), new string('c', 32));
            SavePrefab(p, HatPrefab, Hat(), new string('e', 32));
        }

        // A fresh Editor process: no open scene but an untitled one, nothing
        // loaded.
        public static void Reopen()
        {
            SceneManager.StubReset();
            AssetDatabase.StubReset();
            SceneManager.StubOpenScene(null);
        }

        public static string Id(UnityEngine.Object o)
        {
            return GlobalObjectId.GetGlobalObjectIdSlow(o).ToString();
        }

        public sealed class Line
        {
            public GameObject Avatar;
            public GameObject Coat;
            public GameObject Hat;
            public GameObject CoatSwitch;
            public YoxOwnership Ownership;
        }

        // The run marker, the prefabs and the work scene of line "run1": the
        // Avatar owns a coat merged onto its armature with the switch "Coat"
        // (on by default) and a hat on its Head bone without a switch.
        public static Line Assembled(TempProject p)
        {
            p.Write(YoxFiles.RunMarker, RunId + "\n");
            SavePrefabs(p);
            Check.Equal(null, YoxWorkScene.OpenOrCreate(), "work scene");
            var scene = SceneManager.GetActiveScene();
            var line = new Line();
            line.Avatar = (GameObject)PrefabUtility.InstantiatePrefab(AssetDatabase.LoadAssetAtPath<GameObject>(AvatarPrefab), scene);
            line.Coat = (GameObject)PrefabUtility.InstantiatePrefab(AssetDatabase.LoadAssetAtPath<GameObject>(CoatPrefab), scene);
            line.Coat.transform.SetParent(line.Avatar.transform);
            line.Hat = (GameObject)PrefabUtility.InstantiatePrefab(AssetDatabase.LoadAssetAtPath<GameObject>(HatPrefab), scene);
            line.Hat.transform.SetParent(line.Avatar.GetComponent<Animator>().GetBoneTransform(HumanBodyBones.Head));
            line.Hat.SetActive(false);
            line.CoatSwitch = new GameObject("KIV Toggle - Coat");
            line.CoatSwitch.transform.SetParent(line.Avatar.transform);
            line.CoatSwitch.AddComponent<ModularAvatarMenuInstaller>();
            var item = line.CoatSwitch.AddComponent<ModularAvatarMenuItem>();
            item.label = "Coat";
            item.isDefault = true;
            line.CoatSwitch.AddComponent<ModularAvatarObjectToggle>();
            Check.True(EditorSceneManager.SaveScene(scene), "scene saved");

            line.Ownership = new YoxOwnership { RunId = RunId };
            line.Ownership.Avatars.Add(new YoxOwnership.OwnedAvatar { GlobalObjectId = Id(line.Avatar), ActiveTarget = true });
            line.Ownership.Outfits.Add(Owned(line, "s2", line.Coat, line.CoatSwitch));
            line.Ownership.Outfits.Add(Owned(line, "s3", line.Hat, null));
            line.Ownership.Save();
            return line;
        }

        private static YoxOwnership.OwnedOutfit Owned(Line line, string sourceId, GameObject instance, GameObject menu)
        {
            return new YoxOwnership.OwnedOutfit
            {
                AvatarGlobalObjectId = Id(line.Avatar),
                SourceId = sourceId,
                OwnerKey = YoxOwnership.OwnerKey("", sourceId),
                InstanceGlobalObjectId = Id(instance),
                SwitchGlobalObjectId = menu == null ? "" : Id(menu),
            };
        }

        // A production request of line "run1" naming a plan with `sources`
        // (and `members` after "selection", which is null).
        public static BridgeCommand Request(TempProject p, string operation, string sources = "[]", string members = "")
        {
            return Request(p, operation, sources, "null", members);
        }

        // The same with the plan's "selection".
        public static BridgeCommand Request(TempProject p, string operation, string sources, string selection, string members)
        {
            var plan = "{\n  \"schemaVersion\": \"0.1\",\n  \"runId\": \"" + RunId + "\",\n  \"sources\": " + sources
                + ",\n  \"selection\": " + selection + members + "\n}";
            const string planRef = ".kiv/bridge/run1-c1.yox-plan.json";
            p.Write(planRef, plan);
            var command = new BridgeCommand
            {
                schemaVersion = 5,
                commandId = "run1-c1",
                operation = operation,
                projectId = RunId,
                dryRun = operation == "yox_inspect",
            };
            command.payload.planRef = planRef;
            command.payload.planHash = BridgeCommandProcessor.Sha256Hex(Encoding.UTF8.GetBytes(plan));
            return command;
        }

        public static YoxObject Data(YoxResult result)
        {
            Check.Equal("succeeded", result.Status, "status: " + string.Join(" | ", result.Diagnostics.Select(d => d.message)));
            return (YoxObject)YoxJson.Parse(YoxJson.Pretty(result.Data));
        }

        public static string Json(object value)
        {
            return value == null ? "null" : YoxJson.Pretty(value).Replace("\n", "").Replace("  ", "");
        }
    }
}
