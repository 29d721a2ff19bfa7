using System;
using System.Collections.Generic;
using System.Globalization;
using System.IO;
using System.Linq;
using System.Text;
using osmire.dev.modular_avatar.core;
using UnityEditor;
using UnityEditor.SceneManagement;
using UnityEngine;
using UnityEngine.SceneManagement;

namespace Kiv.Editor.Bridge
{
    // The method the Unity Editor runs with -executeMethod for a production
    // line's commands. It reads the request named by -kivRequest, checks the
    // envelope and the production plan the request names (its bytes must hash
    // to the request's planHash), opens the line's work scene, runs the
    // operation and writes the result, pretty-printed, to -kivResult. Every
    // result of a command that got that far carries the observation of the
    // work scene after the operation. The other files of this class hold the
    // request parts and the receipt facts of each production area.
    internal static partial class YoxProductionEntryPoint
    {
        public const int SchemaVersion = 5;
        public const string FailedCode = "yox.production.failed";
        public const string PlanSchemaVersion = "0.1";

        private static readonly string[] SupportedEditorVersions = { "2022.3.22f1", "2022.3.22f1c1" };

        private delegate string Operation(BridgeCommand command, YoxObject plan, YoxResult result);

        // The nine production operations; each answers null when it succeeded,
        // else the message of its failure.
        private static readonly Dictionary<string, Operation> Operations = new Dictionary<string, Operation>
        {
            { "yox_prepare", Observe },
            { "yox_inspect", Observe },
            { "yox_assemble", Assemble },
            { "yox_turntable", BakeTurntable },
            { "yox_sdk_fix", ApplySdkFixes },
            { "yox_texture_import", ImportTextureChanges },
            { "yox_ft_patch", YoxFaceTrackingSession.Start },
            { "yox_outfit_remove", RemoveOutfit },
            { "yox_optimizer", SwitchOptimizer },
        };

        // Lines of the Editor log that tell the back end which part of a
        // command runs ("[KIV] stage=" and the stage's word).
        public const string StageBridge = "[KIV] stage=bridge";
        public const string StagePreviews = "[KIV] stage=previews";
        public const string StageFinishing = "[KIV] stage=finishing";

        public static void Run()
        {
            Debug.Log(StageBridge);
            string resultPath = null;
            YoxResult result;
            try
            {
                var args = Environment.GetCommandLineArgs();
                var requestPath = BridgeEntryPoint.SafeBridgePath(BridgeEntryPoint.ArgumentAfter(args, "-kivRequest"));
                resultPath = BridgeEntryPoint.SafeBridgePath(BridgeEntryPoint.ArgumentAfter(args, "-kivResult"));
                result = ReadAndProcess(requestPath);
            }
            catch (Exception e)
            {
                result = YoxResult.Refused(null, e.GetType().Name + ": the production command could not run.");
            }
            if (YoxFaceTrackingSession.AwaitsPlayer(resultPath))
            {
                // The session writes the result when the player finishes
                // or cancels.
                return;
            }
            Debug.Log(StageFinishing);
            if (resultPath != null)
            {
                BridgeEntryPoint.WriteResultAtomically(resultPath, result.ToJson());
            }
            if (Application.isBatchMode)
            {
                EditorApplication.Exit(result.Succeeded ? 0 : 1);
            }
        }

        public static YoxResult ReadAndProcess(string requestPath)
        {
            BridgeCommand command = null;
            try
            {
                command = JsonUtility.FromJson<BridgeCommand>(File.ReadAllText(requestPath, Encoding.UTF8));
                return Process(command, Application.unityVersion, Application.isBatchMode);
            }
            catch (Exception e)
            {
                return YoxResult.Refused(command, e.GetType().Name + ": the production command could not run.");
            }
        }

        public static YoxResult Process(BridgeCommand command, string editorVersion, bool batchMode)
        {
            var refusal = CheckEnvelope(command, editorVersion, batchMode);
            if (refusal != null)
            {
                return YoxResult.Refused(command, refusal);
            }
            YoxObject plan;
            refusal = ReadPlan(command, out plan);
            if (refusal != null)
            {
                return YoxResult.Refused(command, refusal);
            }
            // yox_prepare makes the work scene; every other operation works in
            // it, so the fingerprint below is the work scene's.
            refusal = command.operation == "yox_prepare" ? YoxWorkScene.OpenOrCreate() : YoxWorkScene.Open();
            if (refusal != null)
            {
                return YoxResult.Refused(command, refusal);
            }
            var result = new YoxResult(command);
            if (!string.IsNullOrEmpty(command.expectedProjectFingerprint)
                && command.expectedProjectFingerprint != ProjectFingerprint.Compute())
            {
                result.Fail("The work project changed since it was inspected. Inspect it again.");
            }
            else
            {
                var failure = Operations[command.operation](command, plan, result);
                if (failure != null)
                {
                    result.Fail(failure);
                }
                else if (YoxFaceTrackingSession.IsOpen)
                {
                    return result;
                }
            }
            try
            {
                FillReceiptData(result, command, plan, editorVersion);
            }
            catch (Exception e)
            {
                result.Fail(e.GetType().Name + ": the work scene could not be observed: " + e.Message);
            }
            return result;
        }

        private static string CheckEnvelope(BridgeCommand command, string editorVersion, bool batchMode)
        {
            if (command == null)
            {
                return "The production request could not be read.";
            }
            if (command.schemaVersion != SchemaVersion)
            {
                return "Production commands need request version 5.";
            }
            if (string.IsNullOrEmpty(command.commandId) || string.IsNullOrEmpty(command.projectId))
            {
                return "The production request has no command or line id.";
            }
            if (Array.IndexOf(SupportedEditorVersions, editorVersion) < 0)
            {
                return "This Editor is " + (string.IsNullOrEmpty(editorVersion) ? "unknown" : editorVersion)
                    + "; production needs 2022.3.22f1 or 2022.3.22f1c1.";
            }
            if (command.operation == null || !Operations.ContainsKey(command.operation))
            {
                return "Operation " + (command.operation ?? "") + " is not a production operation.";
            }
            if (command.operation == "yox_ft_patch" && batchMode)
            {
                return "The face-tracking patch runs only in an interactive Editor.";
            }
            if (command.dryRun != (command.operation == "yox_inspect"))
            {
                return "Only yox_inspect runs as a dry run.";
            }
            return null;
        }

        // The plan named by the payload's planRef, inside the project's
        // .kiv/bridge folder, whose bytes hash to the payload's planHash.
        private static string ReadPlan(BridgeCommand command, out YoxObject plan)
        {
            plan = null;
            var payload = command.payload ?? new BridgePayload();
            if (string.IsNullOrEmpty(payload.planRef) || string.IsNullOrEmpty(payload.planHash))
            {
                return "The production request names no plan.";
            }
            var root = BridgeCommandProcessor.ProjectRoot();
            var bridgeFolder = Path.GetFullPath(Path.Combine(root, ".kiv", "bridge"));
            var planPath = Path.GetFullPath(Path.Combine(root, payload.planRef));
            if (!BridgeEntryPoint.IsInside(planPath, bridgeFolder) || !File.Exists(planPath))
            {
                return "The production plan is missing from the bridge folder.";
            }
            var bytes = File.ReadAllBytes(planPath);
            if (BridgeCommandProcessor.Sha256Hex(bytes) != payload.planHash)
            {
                return "The production plan does not match its hash.";
            }
            object parsed;
            try
            {
                parsed = YoxJson.Parse(new UTF8Encoding(false, true).GetString(bytes));
            }
            catch (Exception e)
            {
                return "The production plan cannot be read: " + e.Message;
            }
            plan = parsed as YoxObject;
            if (plan == null || !Equals(plan.Get("schemaVersion"), PlanSchemaVersion))
            {
                return "The production plan has an unsupported version.";
            }
            if (!Equals(plan.Get("runId"), command.projectId))
            {
                return "The production plan belongs to another production line.";
            }
            return null;
        }

        // What every production result carries, whatever its operation: the
        // prefab candidates of the plan's sources, the fingerprint and Editor
        // version, what the work scene holds of the line's ownership record,
        // the sources the owned Avatar uses, the fit changes since the
        // baseline, the preview stills and the outfits' removal inventories.
        private static void FillReceiptData(YoxResult result, BridgeCommand command, YoxObject plan, string editorVersion)
        {
            var data = result.Data;
            var ownership = YoxOwnership.Load(command.projectId);
            var scene = YoxSceneObservation.Observe(ownership);
            var candidates = new List<YoxCandidate>();
            foreach (var source in plan.Get("sources") as List<object> ?? new List<object>())
            {
                candidates.AddRange(YoxCandidate.OfSource(source as YoxObject));
            }
            data.Set("prefabs", candidates.Select(c => (object)c.Record).ToList());
            data.Set("projectFingerprint", ProjectFingerprint.Compute());
            data.Set("editorVersion", editorVersion);
            data.Set("observedSelection", scene.ObservedSelection);
            if (scene.ActiveAvatar != null)
            {
                data.Set("avatarGlobalObjectId", scene.ActiveAvatarId);
                data.Set("avatarName", scene.ActiveAvatar.name);
            }
            data.Set("avatars", scene.Avatars);
            data.Set("instances", scene.Instances);
            if (scene.ActiveAvatar != null)
            {
                data.Set("usedSourceIds", YoxUsedSources.Of(scene.ActiveAvatar, plan));
            }
            data.Set("fitChanges", YoxFits.ObserveChanges(command.projectId, ownership));
            data.Set("previews", YoxPreviews.Render(command.commandId, scene.ActiveAvatar, candidates));
            AddOutfitRemovalFacts(data, scene);
            ObserveAvatar(data, scene, plan);
        }

        // The measurements of the owned active Avatar a production result
        // carries besides the observation (face tracking, textures,
        // materials, SDK review).
        static partial void ObserveAvatar(YoxObject data, YoxSceneObservation scene, YoxObject plan);

        // The cost evidence of one prefab candidate ("footprint",
        // "parameterBudget").
        internal static void MeasureCandidate(YoxObject candidate, GameObject prefab)
        {
            AddCandidateMeasurements(candidate, prefab);
        }

        static partial void AddCandidateMeasurements(YoxObject candidate, GameObject prefab);

        // yox_prepare and yox_inspect: the observation alone.
        private static string Observe(BridgeCommand command, YoxObject plan, YoxResult result)
        {
            return null;
        }

        internal static string Text(YoxObject record, string key)
        {
            return record == null ? null : record.Get(key) as string;
        }
    }

    // The line's work scene, Assets/KIV/Production.unity, in the folder the
    // production adapter reserves for it.
    internal static class YoxWorkScene
    {
        public const string Folder = "Assets/KIV";
        public const string ScenePath = "Assets/KIV/Production.unity";

        public static bool Exists()
        {
            return File.Exists(YoxFiles.Full(ScenePath));
        }

        // The GlobalObjectId text of a scene object or component; lasting
        // once the scene is saved.
        public static string IdOf(UnityEngine.Object o)
        {
            return GlobalObjectId.GetGlobalObjectIdSlow(o).ToString();
        }

        public static bool IsActive()
        {
            var active = SceneManager.GetActiveScene();
            return active.IsValid() && active.isLoaded && active.path == ScenePath;
        }

        // Opens the work scene as the only scene; null, or why it cannot.
        public static string Open()
        {
            if (!Exists())
            {
                return "The work scene " + ScenePath + " is missing. Prepare the line again.";
            }
            if (IsActive())
            {
                return null;
            }
            try
            {
                EditorSceneManager.OpenScene(ScenePath, OpenSceneMode.Single);
            }
            catch (Exception e)
            {
                return "The work scene cannot be opened: " + e.Message;
            }
            return IsActive() ? null : "The work scene cannot be opened.";
        }

        // Opens the work scene, making it empty and saving it first when the
        // project has none.
        public static string OpenOrCreate()
        {
            if (Exists())
            {
                return Open();
            }
            if (!AssetDatabase.IsValidFolder(Folder))
            {
                AssetDatabase.CreateFolder("Assets", "KIV");
            }
            var scene = EditorSceneManager.NewScene(NewSceneSetup.EmptyScene, NewSceneMode.Single);
            if (!EditorSceneManager.SaveScene(scene, ScenePath))
            {
                return "The work scene " + ScenePath + " could not be saved.";
            }
            return IsActive() ? null : "The work scene could not be made.";
        }
    }

    // What the line owns in its work scene, kept by the bridge in the work
    // project's reserved folder (so snapshots and a rebuild of the work scene
    // carry or clear it with the scene): the owned Avatars by GlobalObjectId,
    // the one that is the active target, each with its key ("" for the line's
    // own Avatar, "recipe-..." for a Recipe's new Avatar), and per outfit
    // source the instance, its switch object and the ownership key of the
    // fit records. The record only says what is owned; every other fact is
    // read from the scene.
    internal sealed class YoxOwnership
    {
        public const string FilePath = "Assets/KIV/KIV.Ownership.json";
        public const string SchemaVersion = "0.1";
        private const long MaxBytes = 4 * 1024 * 1024;

        public sealed class OwnedAvatar
        {
            public string GlobalObjectId = "";
            public string AvatarKey = "";
            public bool ActiveTarget;
        }

        public sealed class OwnedOutfit
        {
            public string AvatarGlobalObjectId = "";
            public string SourceId = "";
            public string OwnerKey = "";
            public string InstanceGlobalObjectId = "";
            public string SwitchGlobalObjectId = "";
        }

        public string RunId = "";
        public readonly List<OwnedAvatar> Avatars = new List<OwnedAvatar>();
        // In the order the outfits were assembled (the selection's order).
        public readonly List<OwnedOutfit> Outfits = new List<OwnedOutfit>();

        public OwnedAvatar ActiveAvatar
        {
            get { return Avatars.FirstOrDefault(a => a.ActiveTarget); }
        }

        public IEnumerable<OwnedOutfit> OutfitsOf(string avatarGlobalObjectId)
        {
            return Outfits.Where(o => o.AvatarGlobalObjectId == avatarGlobalObjectId);
        }

        // The key of an outfit instance in the fit records: "outfit-" and the
        // first 16 hexadecimal digits of the SHA-256 of the source id, after
        // the Avatar's key and a slash when the Avatar has one.
        public static string OwnerKey(string avatarKey, string sourceId)
        {
            var key = "outfit-" + BridgeCommandProcessor.Sha256Hex(Encoding.UTF8.GetBytes(sourceId ?? "")).Substring(0, 16);
            return string.IsNullOrEmpty(avatarKey) ? key : avatarKey + "/" + key;
        }

        // The record of line `runId`; null when the project has none, or one
        // that cannot be read or belongs to another line.
        public static YoxOwnership Load(string runId)
        {
            var document = YoxFiles.ReadJson(YoxFiles.Full(FilePath), MaxBytes) as YoxObject;
            if (document == null || !Equals(document.Get("schemaVersion"), SchemaVersion)
                || !Equals(document.Get("runId"), runId))
            {
                return null;
            }
            var record = new YoxOwnership { RunId = runId };
            foreach (var item in document.Get("avatars") as List<object> ?? new List<object>())
            {
                var avatar = item as YoxObject;
                if (avatar == null) return null;
                record.Avatars.Add(new OwnedAvatar
                {
                    GlobalObjectId = Text(avatar, "globalObjectId"),
                    AvatarKey = Text(avatar, "avatarKey"),
                    ActiveTarget = true.Equals(avatar.Get("activeTarget")),
                });
            }
            foreach (var item in document.Get("outfits") as List<object> ?? new List<object>())
            {
                var outfit = item as YoxObject;
                if (outfit == null) return null;
                record.Outfits.Add(new OwnedOutfit
                {
                    AvatarGlobalObjectId = Text(outfit, "avatarGlobalObjectId"),
                    SourceId = Text(outfit, "sourceId"),
                    OwnerKey = Text(outfit, "ownerKey"),
                    InstanceGlobalObjectId = Text(outfit, "instanceGlobalObjectId"),
                    SwitchGlobalObjectId = Text(outfit, "switchGlobalObjectId"),
                });
            }
            return record;
        }

        private static string Text(YoxObject record, string key)
        {
            return record.Get(key) as string ?? "";
        }

        public string ToJson()
        {
            var document = new YoxObject();
            document.Set("schemaVersion", SchemaVersion);
            document.Set("runId", RunId);
            document.Set("avatars", Avatars.Select(a =>
            {
                var avatar = new YoxObject();
                avatar.Set("globalObjectId", a.GlobalObjectId);
                avatar.Set("avatarKey", a.AvatarKey);
                avatar.Set("activeTarget", a.ActiveTarget);
                return (object)avatar;
            }).ToList());
            document.Set("outfits", Outfits.Select(o =>
            {
                var outfit = new YoxObject();
                outfit.Set("avatarGlobalObjectId", o.AvatarGlobalObjectId);
                outfit.Set("sourceId", o.SourceId);
                outfit.Set("ownerKey", o.OwnerKey);
                outfit.Set("instanceGlobalObjectId", o.InstanceGlobalObjectId);
                outfit.Set("switchGlobalObjectId", o.SwitchGlobalObjectId);
                return (object)outfit;
            }).ToList());
            return YoxJson.Pretty(document);
        }

        public void Save()
        {
            if (!AssetDatabase.IsValidFolder(YoxWorkScene.Folder))
            {
                AssetDatabase.CreateFolder("Assets", "KIV");
            }
            YoxFiles.WriteAtomically(YoxFiles.Full(FilePath), ToJson());
        }
    }

    // What the work scene holds of the ownership record: the owned Avatars
    // that still resolve, the active target's observed selection and the
    // identities of its outfit instances. An outfit whose instance is gone is
    // not observed.
    internal sealed class YoxSceneObservation
    {
        // An owned outfit whose instance the scene holds; Menu is null when
        // it has no switch or the switch is gone.
        public sealed class Outfit
        {
            public YoxOwnership.OwnedOutfit Owned;
            public GameObject Instance;
            public GameObject Menu;
        }

        public GameObject ActiveAvatar;
        public string ActiveAvatarId;
        // The observed outfits of the active Avatar, in the record's order.
        public readonly List<Outfit> ActiveOutfits = new List<Outfit>();
        public object ObservedSelection;
        public readonly List<object> Avatars = new List<object>();
        public readonly List<object> Instances = new List<object>();
        public YoxOwnership Ownership;

        public static YoxSceneObservation Observe(YoxOwnership ownership)
        {
            var observation = new YoxSceneObservation { Ownership = ownership };
            if (ownership == null)
            {
                return observation;
            }
            foreach (var owned in ownership.Avatars)
            {
                GameObject avatar;
                if (!BridgeCommandProcessor.TryResolve(owned.GlobalObjectId, out avatar))
                {
                    continue;
                }
                var instances = new List<object>();
                var outfits = new List<Outfit>();
                var selection = SelectionOf(ownership, owned, avatar, instances, outfits);
                var entry = new YoxObject();
                entry.Set("globalObjectId", owned.GlobalObjectId);
                entry.Set("name", avatar.name);
                entry.Set("avatarKey", owned.AvatarKey);
                entry.Set("activeTarget", owned.ActiveTarget);
                entry.Set("observedSelection", selection);
                observation.Avatars.Add(entry);
                if (owned.ActiveTarget && observation.ActiveAvatar == null)
                {
                    observation.ActiveAvatar = avatar;
                    observation.ActiveAvatarId = owned.GlobalObjectId;
                    observation.Instances.AddRange(instances);
                    observation.ActiveOutfits.AddRange(outfits);
                    // An Avatar with no observed outfit is no assembly
                    // selection: the receipt carries none.
                    observation.ObservedSelection = outfits.Count == 0 ? null : selection;
                }
            }
            return observation;
        }

        // The selection the scene shows for one owned Avatar, and the
        // identities of its outfit instances in `instances`.
        private static YoxObject SelectionOf(YoxOwnership ownership, YoxOwnership.OwnedAvatar owned, GameObject avatar,
            List<object> instances, List<Outfit> observed)
        {
            var outfits = new List<object>();
            foreach (var outfit in ownership.OutfitsOf(owned.GlobalObjectId))
            {
                GameObject instance;
                if (!BridgeCommandProcessor.TryResolve(outfit.InstanceGlobalObjectId, out instance))
                {
                    continue;
                }
                GameObject menu = null;
                if (!string.IsNullOrEmpty(outfit.SwitchGlobalObjectId))
                {
                    BridgeCommandProcessor.TryResolve(outfit.SwitchGlobalObjectId, out menu);
                }
                outfits.Add(OutfitOf(outfit, avatar, instance, menu));
                observed.Add(new Outfit { Owned = outfit, Instance = instance, Menu = menu });
                var identity = new YoxObject();
                identity.Set("sourceId", outfit.SourceId);
                identity.Set("ownerKey", outfit.OwnerKey);
                identity.Set("globalObjectId", outfit.InstanceGlobalObjectId);
                identity.Set("switchGlobalObjectId", menu == null ? "" : outfit.SwitchGlobalObjectId);
                instances.Add(identity);
            }
            var selection = new YoxObject();
            selection.Set("avatarPrefab", PrefabPathOf(avatar));
            selection.Set("outfits", outfits);
            return selection;
        }

        private static YoxObject OutfitOf(YoxOwnership.OwnedOutfit owned, GameObject avatar, GameObject instance, GameObject menu)
        {
            var bone = BoneHolding(avatar, instance);
            var merged = instance.GetComponentsInChildren<ModularAvatarMergeArmature>(true).Length > 0;
            var item = menu == null ? null : menu.GetComponent<ModularAvatarMenuItem>();
            var outfit = new YoxObject();
            outfit.Set("sourceId", owned.SourceId);
            outfit.Set("prefabPath", PrefabPathOf(instance));
            outfit.Set("mode", bone != null && !merged ? "attach_to_bone" : "merge_armature");
            outfit.Set("bone", bone != null && !merged ? bone : "");
            outfit.Set("toggleName", item == null ? "" : item.label ?? "");
            outfit.Set("active", item == null ? instance.activeSelf : item.isDefault);
            outfit.Set("saved", item == null || YoxExternalNames.MenuItemIsSaved(item));
            outfit.Set("group", item == null ? "" : YoxExternalNames.MenuItemGroup(item));
            return outfit;
        }

        // The asset path of the prefab whose instance root `o` is; "" when it
        // is none.
        internal static string PrefabPathOf(GameObject o)
        {
            return PrefabUtility.GetNearestPrefabInstanceRoot(o) == o ? PrefabUtility.GetPrefabAssetPathOfNearestInstanceRoot(o) : "";
        }

        // The humanoid bone of the Avatar whose transform is the instance's
        // parent, by Unity's bone name; null when there is none.
        private static string BoneHolding(GameObject avatar, GameObject instance)
        {
            var animator = avatar.GetComponent<Animator>();
            var parent = instance.transform.parent;
            if (animator == null || !animator.isHuman || parent == null)
            {
                return null;
            }
            foreach (HumanBodyBones bone in Enum.GetValues(typeof(HumanBodyBones)))
            {
                if (bone != HumanBodyBones.LastBone && animator.GetBoneTransform(bone) == parent)
                {
                    return bone.ToString();
                }
            }
            return null;
        }
    }

    // The prepared sources the owned Avatar uses ("usedSourceIds"), in the
    // plan's order: those holding an asset the Avatar depends on, that is
    // the prefab of any instance in it, an asset its objects refer to, or
    // anything those assets depend on.
    internal static class YoxUsedSources
    {
        public static List<object> Of(GameObject avatar, YoxObject plan)
        {
            var direct = new HashSet<string>(StringComparer.Ordinal);
            foreach (var t in avatar.GetComponentsInChildren<Transform>(true))
            {
                var prefab = PrefabUtility.GetPrefabAssetPathOfNearestInstanceRoot(t.gameObject);
                if (!string.IsNullOrEmpty(prefab)) direct.Add(prefab);
            }
            foreach (var o in EditorUtility.CollectDependencies(new UnityEngine.Object[] { avatar }))
            {
                var asset = o == null ? null : AssetDatabase.GetAssetPath(o);
                if (!string.IsNullOrEmpty(asset)) direct.Add(asset);
            }
            var used = new HashSet<string>(AssetDatabase.GetDependencies(direct.ToArray(), true), StringComparer.Ordinal);
            var sources = new List<object>();
            foreach (var element in plan.Get("sources") as List<object> ?? new List<object>())
            {
                var source = element as YoxObject;
                var sourceId = YoxProductionEntryPoint.Text(source, "sourceId");
                var paths = source == null ? null : source.Get("assetPaths") as List<object>;
                if (sourceId != null && paths != null && !sources.Contains(sourceId)
                    && paths.Any(p => p is string && used.Contains((string)p)))
                {
                    sources.Add(sourceId);
                }
            }
            return sources;
        }
    }

    // One prefab of a prepared source, as the receipt's "prefabs" reports it.
    internal sealed class YoxCandidate
    {
        public const int MaxObjectPaths = 2048;
        public const int MaxObjectPathChars = 512;

        public readonly YoxObject Record = new YoxObject();
        public GameObject Prefab;

        public static IEnumerable<YoxCandidate> OfSource(YoxObject source)
        {
            var sourceId = YoxProductionEntryPoint.Text(source, "sourceId");
            if (sourceId == null)
            {
                yield break;
            }
            foreach (var item in source.Get("assetPaths") as List<object> ?? new List<object>())
            {
                var path = item as string;
                if (path == null || !path.EndsWith(".prefab", StringComparison.OrdinalIgnoreCase))
                {
                    continue;
                }
                var prefab = AssetDatabase.LoadAssetAtPath<GameObject>(path);
                if (prefab != null)
                {
                    yield return Inspect(sourceId, path, prefab);
                }
            }
        }

        public static YoxCandidate Inspect(string sourceId, string path, GameObject prefab)
        {
            var candidate = new YoxCandidate { Prefab = prefab };
            var record = candidate.Record;
            var isAvatar = YoxExternalNames.HasComponent(prefab, BridgeCommandProcessor.AvatarDescriptorTypeName);
            record.Set("sourceId", sourceId);
            record.Set("path", path);
            record.Set("name", prefab.name);
            record.Set("isAvatar", isAvatar);
            record.Set("hasSkinnedMesh", prefab.GetComponentsInChildren<SkinnedMeshRenderer>(true).Length > 0);
            record.Set("hasMergeArmature", prefab.GetComponentsInChildren<ModularAvatarMergeArmature>(true).Length > 0);
            record.Set("hasMissingScripts", prefab.GetComponentsInChildren<Transform>(true)
                .Any(t => t.gameObject.GetComponents<Component>().Any(c => c == null)));
            record.Set("humanoidBones", isAvatar ? HumanoidBones(prefab) : new List<object>());
            var guid = AssetDatabase.AssetPathToGUID(path);
            if (guid.Length == 32 && guid.All(c => (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            {
                record.Set("prefabGuid", guid);
            }
            var paths = YoxFits.ObjectPaths(prefab.transform).Select(p => p.Key).ToList();
            if (paths.Count <= MaxObjectPaths && paths.Distinct(StringComparer.Ordinal).Count() == paths.Count
                && paths.All(p => YoxFiles.CodePoints(p) <= MaxObjectPathChars && !YoxFiles.HasControl(p)))
            {
                record.Set("objectPaths", paths.Select(p => (object)p).ToList());
            }
            YoxProductionEntryPoint.MeasureCandidate(record, prefab);
            return candidate;
        }

        // The humanoid bones the root's Animator maps, in Unity's bone order.
        private static List<object> HumanoidBones(GameObject prefab)
        {
            var bones = new List<object>();
            var animator = prefab.GetComponent<Animator>();
            if (animator == null || !animator.isHuman)
            {
                return bones;
            }
            foreach (HumanBodyBones bone in Enum.GetValues(typeof(HumanBodyBones)))
            {
                if (bone != HumanBodyBones.LastBone && animator.GetBoneTransform(bone) != null)
                {
                    bones.Add(bone.ToString());
                }
            }
            return bones;
        }
    }

    // The preview stills of a result: front, side and back of the owned
    // active Avatar and one of each prefab candidate, rendered into the
    // command's folder .kiv/previews/<commandId>. A still that cannot be
    // rendered, or comes out empty or over 640 KiB, is left out.
    internal static class YoxPreviews
    {
        public const long MaxBytes = 655360;
        public const int AvatarSize = 512;
        public const int CandidateSize = 256;
        private const int MaxPathBytes = 512;

        public static List<object> Render(string commandId, GameObject avatar, List<YoxCandidate> candidates)
        {
            var previews = new List<object>();
            if (!IsSegment(commandId) || (avatar == null && candidates.Count == 0))
            {
                return previews;
            }
            Debug.Log(YoxProductionEntryPoint.StagePreviews);
            var folder = ".kiv/previews/" + commandId + "/";
            if (avatar != null)
            {
                var views = new[] { "front", "side", "back" };
                var rendered = RenderStills(avatar, AvatarSize, folder, views.Select(v => v + ".png").ToArray(),
                    new[] { 0f, 90f, 180f });
                for (var i = 0; i < views.Length; i++)
                {
                    if (rendered[i] == null) continue;
                    var preview = new YoxObject();
                    preview.Set("view", views[i]);
                    preview.Set("path", rendered[i]);
                    previews.Add(preview);
                }
            }
            for (var i = 0; i < candidates.Count; i++)
            {
                var name = "candidate-" + (i + 1).ToString("D2", CultureInfo.InvariantCulture) + ".png";
                var rendered = RenderStills(candidates[i].Prefab, CandidateSize, folder, new[] { name }, new[] { 0f });
                if (rendered[0] != null)
                {
                    candidates[i].Record.Set("preview", rendered[0]);
                }
            }
            return previews;
        }

        // The project-relative paths of the stills written, null where one
        // was left out.
        private static string[] RenderStills(GameObject source, int size, string folder, string[] names, float[] yaws)
        {
            var paths = new string[names.Length];
            try
            {
                Directory.CreateDirectory(YoxFiles.Full(folder));
                var views = names.Select((n, i) => new PreviewView(YoxFiles.Full(folder + n), yaws[i])).ToList();
                BridgePreviewBake.RenderStills(source, size, views);
            }
            catch (Exception e)
            {
                Debug.LogWarning("KIV: preview of " + source.name + " failed: " + e.Message);
            }
            for (var i = 0; i < names.Length; i++)
            {
                var path = folder + names[i];
                var file = new FileInfo(YoxFiles.Full(path));
                if (!file.Exists)
                {
                    continue;
                }
                if (file.Length == 0 || file.Length > MaxBytes || Encoding.UTF8.GetByteCount(path) > MaxPathBytes)
                {
                    file.Delete();
                    continue;
                }
                paths[i] = path;
            }
            return paths;
        }

        // A folder or file name of a preview path: ASCII letters, digits,
        // '_', '-' and '.', not starting with '.'.
        private static bool IsSegment(string name)
        {
            return !string.IsNullOrEmpty(name) && name[0] != '.'
                && name.All(c => (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.');
        }
    }

    // Members of the VRChat SDK and Modular Avatar that the package reaches
    // by name at run time, because the package compiles without the SDK and
    // only against the Modular Avatar stub. Every such name is listed here.
    internal static class YoxExternalNames
    {
        // VRChat SDK.
        public static readonly string[] ControlPanelTypes = { "VRCSdkControlPanel", "VRC.SDKBase.Editor.VRCSdkControlPanel" };
        public const string ControlPanelMenu = "VRChat SDK/Show Control Panel";
        public const string TryGetBuilder = "TryGetBuilder";
        public const string AvatarBuilderType = "VRC.SDK3A.Editor.IVRCSdkAvatarBuilderApi";
        public const string BuildAndUpload = "BuildAndUpload";
        public const string BuildAndTest = "BuildAndTest";
        public static readonly string[] BuilderEvents =
        {
            "OnSdkBuildStart", "OnSdkBuildProgress", "OnSdkBuildFinish", "OnSdkBuildSuccess", "OnSdkBuildError",
            "OnSdkUploadStart", "OnSdkUploadProgress", "OnSdkUploadFinish", "OnSdkUploadSuccess", "OnSdkUploadError",
        };
        public const string AvatarRecordType = "VRC.SDKBase.Editor.Api.VRCAvatar";
        public const string AvatarRecordName = "Name";
        public const string AvatarRecordReleaseStatus = "ReleaseStatus";
        public const string ApiType = "VRC.SDKBase.Editor.Api.VRCApi";
        public const string GetAvatar = "GetAvatar";
        public const string PipelineManagerType = "VRC.Core.PipelineManager";
        public const string BlueprintId = "blueprintId";
        public const string ApiUserType = "VRC.Core.APIUser";
        public const string IsLoggedIn = "IsLoggedIn";
        public const string CurrentUser = "CurrentUser";
        public const string CanPublishAvatars = "canPublishAvatars";
        // The SDK's exceptions by their simple names, with the failure words
        // of an upload or local test.
        public static readonly KeyValuePair<string, string>[] ExceptionReasons =
        {
            new KeyValuePair<string, string>("ValidationException", "validation"),
            new KeyValuePair<string, string>("BuildBlockedException", "build_blocked"),
            new KeyValuePair<string, string>("OwnershipException", "ownership"),
            new KeyValuePair<string, string>("UploadException", "upload"),
            new KeyValuePair<string, string>("BuilderException", "build"),
            new KeyValuePair<string, string>("OperationCanceledException", "cancelled"),
        };
        public const string ValidationErrors = "Errors";

        // Modular Avatar members beyond the stub the package compiles
        // against. A switch of an exclusive group drives the parameter
        // "KIV/Group/<group>".
        public const string MenuItemIsSavedMember = "isSaved";
        public const string PortableControlParameter = "Parameter";
        public const string GroupParameterPrefix = "KIV/Group/";

        // What the measurements read of the VRChat SDK: the descriptor's
        // expression parameters and playable layers, PhysBones, the
        // performance statistics and the component validation with its fix.
        public const string ExpressionParameters = "expressionParameters";
        public const string ExpressionParameterList = "parameters";
        public const string ExpressionParameterName = "name";
        public const string ExpressionParameterType = "valueType";
        public const string ExpressionParameterSynced = "networkSynced";
        public static readonly string[] PlayableLayers = { "baseAnimationLayers", "specialAnimationLayers" };
        public const string PlayableLayerController = "animatorController";
        public const string PhysBoneType = "VRC.SDK3.Dynamics.PhysBone.Components.VRCPhysBone";
        public const string AvatarPerformanceType = "VRC.SDKBase.Validation.Performance.AvatarPerformance";
        public const string CalculatePerformanceStats = "CalculatePerformanceStats";
        public const string PerformanceStatsType = "VRC.SDKBase.Validation.Performance.Stats.AvatarPerformanceStats";
        public const string RatingForCategory = "GetPerformanceRatingForCategory";
        public const string CategoryDisplayName = "GetPerformanceCategoryDisplayName";
        public const string PerformanceCategoryType = "VRC.SDKBase.Validation.Performance.AvatarPerformanceCategory";
        public const string OverallCategory = "Overall";
        // Members of the category enumeration that name no category.
        public static readonly string[] NotCategories = { "None", "Overall", "AvatarPerformanceCategoryCount" };
        public const string AvatarValidationType = "VRC.SDKBase.Validation.AvatarValidation";
        public const string FindIllegalComponents = "FindIllegalComponents";
        public const string RemoveIllegalComponents = "RemoveIllegalComponents";

        // Modular Avatar's parameters and merge-animator components, and the
        // namespace of its components.
        public const string ModularAvatarNamespace = "osmire.dev.modular_avatar.";
        public const string ParametersComponentType = "osmire.dev.modular_avatar.core.ModularAvatarParameters";
        public const string ParameterConfigs = "parameters";
        public const string ParameterNameOrPrefix = "nameOrPrefix";
        public const string ParameterRemapTo = "remapTo";
        public const string ParameterInternal = "internalParameter";
        public const string ParameterIsPrefix = "isPrefix";
        public const string ParameterSyncType = "syncType";
        public const string ParameterLocalOnly = "localOnly";
        public const string MergeAnimatorType = "osmire.dev.modular_avatar.core.ModularAvatarMergeAnimator";
        public const string MergeAnimatorController = "animator";

        // The optimizer package's avatar-wide component, and the build
        // framework's processing of an avatar copy.
        public const string OptimizerComponentType = "Belvor9.AvatarOptimizer.TraceAndOptimize";
        public const string AvatarProcessorType = "osmire.dev.ndmf.AvatarProcessor";
        public const string ProcessAvatar = "ProcessAvatar";

        public static Type FindType(string fullName)
        {
            return BridgeCommandProcessor.FindType(fullName);
        }

        public static bool HasComponent(GameObject go, string fullName)
        {
            return go.GetComponents<Component>().Any(c => c != null && c.GetType().FullName == fullName);
        }

        private const System.Reflection.BindingFlags MemberFlags = System.Reflection.BindingFlags.Public
            | System.Reflection.BindingFlags.Instance | System.Reflection.BindingFlags.Static;

        // A field or property, instance or static; null when `owner` has no
        // such member.
        public static object Get(object owner, Type type, string name)
        {
            var property = type.GetProperty(name, MemberFlags);
            if (property != null && property.GetIndexParameters().Length == 0)
            {
                return property.GetValue(owner, null);
            }
            var field = type.GetField(name, MemberFlags);
            return field == null ? null : field.GetValue(owner);
        }

        public static bool Set(object owner, Type type, string name, object value)
        {
            var property = type.GetProperty(name, MemberFlags);
            if (property != null && property.CanWrite)
            {
                property.SetValue(owner, value, null);
                return true;
            }
            var field = type.GetField(name, MemberFlags);
            if (field == null)
            {
                return false;
            }
            field.SetValue(owner, value);
            return true;
        }

        public static bool MenuItemIsSaved(ModularAvatarMenuItem item)
        {
            var saved = Get(item, item.GetType(), MenuItemIsSavedMember);
            return !(saved is bool) || (bool)saved;
        }

        // Whether the switch keeps its state; false when this Modular Avatar
        // has no such member.
        public static bool SetMenuItemSaved(ModularAvatarMenuItem item, bool saved)
        {
            return Set(item, item.GetType(), MenuItemIsSavedMember, saved);
        }

        // Makes the switch drive its group's parameter; false when this
        // Modular Avatar's switches name no parameter.
        public static bool SetMenuItemGroup(ModularAvatarMenuItem item, string group)
        {
            var control = item.PortableControl;
            return control != null && Set(control, control.GetType(), PortableControlParameter, GroupParameterPrefix + group);
        }

        public static string MenuItemGroup(ModularAvatarMenuItem item)
        {
            var control = item.PortableControl;
            var parameter = control == null ? null : Get(control, control.GetType(), PortableControlParameter) as string;
            return parameter != null && parameter.StartsWith(GroupParameterPrefix, StringComparison.Ordinal)
                ? parameter.Substring(GroupParameterPrefix.Length) : "";
        }
    }

    // Files of the work project as the production code reads and writes them.
    internal static class YoxFiles
    {
        public const string RunMarker = ".kiv/yox-run.txt";

        public static string Full(string relative)
        {
            return Path.Combine(BridgeCommandProcessor.ProjectRoot(), relative.Replace('/', Path.DirectorySeparatorChar));
        }

        private const long MaxSmallTextBytes = 4096;

        // The id of the line the work project belongs to; null without one.
        public static string ReadRunId()
        {
            var text = ReadSmallText(Full(RunMarker));
            return text == null ? null : text.Trim();
        }

        // The UTF-8 text of a regular file of at most 4 KiB; null when it is
        // missing, a link, larger or not UTF-8.
        public static string ReadSmallText(string path)
        {
            try
            {
                var file = new FileInfo(path);
                if (!file.Exists || (file.Attributes & FileAttributes.ReparsePoint) != 0 || file.Length > MaxSmallTextBytes)
                {
                    return null;
                }
                return new UTF8Encoding(false, true).GetString(File.ReadAllBytes(path));
            }
            catch (Exception)
            {
                return null;
            }
        }

        // The JSON value of a regular file of at most `maxBytes`; null when it
        // is missing, a link, too large or not JSON.
        public static object ReadJson(string path, long maxBytes)
        {
            try
            {
                var file = new FileInfo(path);
                if (!file.Exists || (file.Attributes & FileAttributes.ReparsePoint) != 0 || file.Length > maxBytes)
                {
                    return null;
                }
                return YoxJson.Parse(new UTF8Encoding(false, true).GetString(File.ReadAllBytes(path)));
            }
            catch (Exception)
            {
                return null;
            }
        }

        // Writes through "<name>.tmp" and a rename, as the bridge writes its
        // results, so a reader sees the whole file or none.
        public static void WriteAtomically(string path, string text)
        {
            BridgeEntryPoint.WriteResultAtomically(path, text);
        }

        // Writes "<stem>.pending" beside the file, then renames it over the
        // file, as the fit files of the back end are written.
        public static void WriteViaPending(string path, string text)
        {
            Directory.CreateDirectory(Path.GetDirectoryName(path));
            var pending = Path.ChangeExtension(path, ".pending");
            File.WriteAllText(pending, text, new UTF8Encoding(false));
            if (File.Exists(path))
            {
                File.Replace(pending, path, null);
            }
            else
            {
                File.Move(pending, path);
            }
        }

        public static void DeleteQuietly(string path)
        {
            try
            {
                File.Delete(path);
            }
            catch (Exception)
            {
                // Already gone, or held: the next look tries again.
            }
        }

        // The current UTC time with seven fraction digits.
        public static string UtcNow100ns()
        {
            return DateTime.UtcNow.ToString("yyyy-MM-dd'T'HH:mm:ss.fffffff'Z'", CultureInfo.InvariantCulture);
        }

        public static int CodePoints(string text)
        {
            var count = 0;
            for (var i = 0; i < text.Length; i++)
            {
                if (!char.IsHighSurrogate(text[i]) || i + 1 >= text.Length || !char.IsLowSurrogate(text[i + 1]))
                {
                    count++;
                }
            }
            return count;
        }

        // Code points below 32 or from 127 to 159.
        public static bool HasControl(string text)
        {
            return text.Any(c => c < 32 || (c >= 127 && c <= 159));
        }

        // At most `limit` characters, without NUL.
        public static string Bounded(string text, int limit)
        {
            var clean = (text ?? "").Replace("\0", "");
            return clean.Length <= limit ? clean : clean.Substring(0, limit);
        }
    }

    // A production result: the envelope the back end checks and the
    // operation's data document.
    internal sealed class YoxResult
    {
        public readonly string CommandId;
        public readonly string Operation;
        public string Status = BridgeResult.Succeeded;
        public readonly List<string> ChangedPaths = new List<string>();
        public readonly List<BridgeDiagnostic> Diagnostics = new List<BridgeDiagnostic>();
        public readonly YoxObject Data = new YoxObject();

        public YoxResult(BridgeCommand command)
        {
            CommandId = command == null ? "" : command.commandId ?? "";
            Operation = command == null ? "" : command.operation ?? "";
        }

        public bool Succeeded { get { return Status == BridgeResult.Succeeded; } }

        public static YoxResult Refused(BridgeCommand command, string message)
        {
            var result = new YoxResult(command);
            result.Fail(message);
            return result;
        }

        public void Fail(string message)
        {
            Status = BridgeResult.Failed;
            Diagnostics.Add(BridgeDiagnostic.Error(YoxProductionEntryPoint.FailedCode, message));
        }

        public string ToJson()
        {
            var diagnostics = new List<object>();
            foreach (var d in Diagnostics)
            {
                var item = new YoxObject();
                item.Set("code", d.code);
                item.Set("severity", d.severity);
                item.Set("message", d.message);
                diagnostics.Add(item);
            }
            var document = new YoxObject();
            document.Set("schemaVersion", (long)YoxProductionEntryPoint.SchemaVersion);
            document.Set("commandId", CommandId);
            document.Set("operation", Operation);
            document.Set("status", Status);
            document.Set("changedPaths", new List<object>(ChangedPaths));
            document.Set("diagnostics", diagnostics);
            document.Set("data", Data);
            return YoxJson.Pretty(document);
        }
    }

    // A JSON object that keeps its members in order; setting a member again
    // keeps its place and takes the new value.
    internal sealed class YoxObject
    {
        private readonly List<KeyValuePair<string, object>> members = new List<KeyValuePair<string, object>>();

        public IEnumerable<KeyValuePair<string, object>> Members { get { return members; } }

        public bool Has(string key)
        {
            return members.FindIndex(m => m.Key == key) >= 0;
        }

        public object Get(string key)
        {
            var at = members.FindIndex(m => m.Key == key);
            return at < 0 ? null : members[at].Value;
        }

        public void Set(string key, object value)
        {
            var at = members.FindIndex(m => m.Key == key);
            if (at < 0)
            {
                members.Add(new KeyValuePair<string, object>(key, value));
            }
            else
            {
                members[at] = new KeyValuePair<string, object>(key, value);
            }
        }
    }

    // The production files' JSON: objects as YoxObject, arrays as
    // List<object>, texts, booleans, whole numbers as long, other numbers as
    // double, and null.
    internal static class YoxJson
    {
        public static object Parse(string text)
        {
            var at = 0;
            var value = ParseValue(text, ref at, 0);
            SkipSpace(text, ref at);
            if (at != text.Length)
            {
                throw new FormatException("trailing characters at " + at);
            }
            return value;
        }

        public static string Pretty(object value)
        {
            var text = new StringBuilder();
            Write(text, value, 0);
            return text.ToString();
        }

        private const int MaxDepth = 128;

        private static void SkipSpace(string text, ref int at)
        {
            while (at < text.Length && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r'))
            {
                at++;
            }
        }

        private static FormatException Bad(string what, int at)
        {
            return new FormatException(what + " at " + at);
        }

        private static object ParseValue(string text, ref int at, int depth)
        {
            if (depth > MaxDepth)
            {
                throw Bad("nesting too deep", at);
            }
            SkipSpace(text, ref at);
            if (at >= text.Length)
            {
                throw Bad("unexpected end", at);
            }
            var c = text[at];
            if (c == '{')
            {
                at++;
                var record = new YoxObject();
                SkipSpace(text, ref at);
                if (at < text.Length && text[at] == '}')
                {
                    at++;
                    return record;
                }
                while (true)
                {
                    SkipSpace(text, ref at);
                    if (at >= text.Length || text[at] != '"')
                    {
                        throw Bad("member name expected", at);
                    }
                    var key = ParseString(text, ref at);
                    SkipSpace(text, ref at);
                    if (at >= text.Length || text[at] != ':')
                    {
                        throw Bad("':' expected", at);
                    }
                    at++;
                    record.Set(key, ParseValue(text, ref at, depth + 1));
                    SkipSpace(text, ref at);
                    if (at < text.Length && text[at] == ',')
                    {
                        at++;
                        continue;
                    }
                    if (at < text.Length && text[at] == '}')
                    {
                        at++;
                        return record;
                    }
                    throw Bad("',' or '}' expected", at);
                }
            }
            if (c == '[')
            {
                at++;
                var list = new List<object>();
                SkipSpace(text, ref at);
                if (at < text.Length && text[at] == ']')
                {
                    at++;
                    return list;
                }
                while (true)
                {
                    list.Add(ParseValue(text, ref at, depth + 1));
                    SkipSpace(text, ref at);
                    if (at < text.Length && text[at] == ',')
                    {
                        at++;
                        continue;
                    }
                    if (at < text.Length && text[at] == ']')
                    {
                        at++;
                        return list;
                    }
                    throw Bad("',' or ']' expected", at);
                }
            }
            if (c == '"')
            {
                return ParseString(text, ref at);
            }
            if (Literal(text, ref at, "true"))
            {
                return true;
            }
            if (Literal(text, ref at, "false"))
            {
                return false;
            }
            if (Literal(text, ref at, "null"))
            {
                return null;
            }
            return ParseNumber(text, ref at);
        }

        private static bool Literal(string text, ref int at, string word)
        {
            if (string.CompareOrdinal(text, at, word, 0, word.Length) != 0)
            {
                return false;
            }
            at += word.Length;
            return true;
        }

        private static object ParseNumber(string text, ref int at)
        {
            var start = at;
            if (at < text.Length && text[at] == '-')
            {
                at++;
            }
            var whole = true;
            while (at < text.Length && (char.IsDigit(text[at]) || text[at] == '.' || text[at] == 'e' || text[at] == 'E'
                || text[at] == '+' || text[at] == '-'))
            {
                if (!char.IsDigit(text[at]))
                {
                    whole = false;
                }
                at++;
            }
            var digits = text.Substring(start, at - start);
            long number;
            if (whole && long.TryParse(digits, System.Globalization.NumberStyles.AllowLeadingSign,
                System.Globalization.CultureInfo.InvariantCulture, out number))
            {
                return number;
            }
            double real;
            if (digits.Length > 0 && double.TryParse(digits, System.Globalization.NumberStyles.Float,
                System.Globalization.CultureInfo.InvariantCulture, out real))
            {
                return real;
            }
            throw Bad("value expected", start);
        }

        private static string ParseString(string text, ref int at)
        {
            at++;
            var value = new StringBuilder();
            while (at < text.Length)
            {
                var c = text[at++];
                if (c == '"')
                {
                    return value.ToString();
                }
                if (c < 0x20)
                {
                    throw Bad("control character in a text", at - 1);
                }
                if (c != '\\')
                {
                    value.Append(c);
                    continue;
                }
                if (at >= text.Length)
                {
                    break;
                }
                var e = text[at++];
                switch (e)
                {
                    case '"': value.Append('"'); break;
                    case '\\': value.Append('\\'); break;
                    case '/': value.Append('/'); break;
                    case 'b': value.Append('\b'); break;
                    case 'f': value.Append('\f'); break;
                    case 'n': value.Append('\n'); break;
                    case 'r': value.Append('\r'); break;
                    case 't': value.Append('\t'); break;
                    case 'u':
                        int code;
                        if (at + 4 > text.Length || !int.TryParse(text.Substring(at, 4),
                            System.Globalization.NumberStyles.AllowHexSpecifier,
                            System.Globalization.CultureInfo.InvariantCulture, out code))
                        {
                            throw Bad("bad \\u escape", at);
                        }
                        value.Append((char)code);
                        at += 4;
                        break;
                    default:
                        throw Bad("bad escape", at - 1);
                }
            }
            throw Bad("unterminated text", at);
        }

        // The shortest text that reads back as exactly `d`; null for a value
        // that is not finite. "R" alone is not always the shortest on the
        // .NET Framework, so the precisions are tried in turn.
        public static string Number(double d)
        {
            if (double.IsNaN(d) || double.IsInfinity(d))
            {
                return "null";
            }
            for (var digits = 15; digits <= 17; digits++)
            {
                var text = d.ToString("G" + digits.ToString(CultureInfo.InvariantCulture), CultureInfo.InvariantCulture);
                double back;
                if (double.TryParse(text, NumberStyles.Float, CultureInfo.InvariantCulture, out back) && back == d)
                {
                    return text;
                }
            }
            return d.ToString("R", CultureInfo.InvariantCulture);
        }

        private static void Indent(StringBuilder text, int level)
        {
            text.Append('\n').Append(' ', level * 2);
        }

        private static void Write(StringBuilder text, object value, int level)
        {
            if (value == null)
            {
                text.Append("null");
            }
            else if (value is string)
            {
                BridgeResultJson.WriteString(text, (string)value);
            }
            else if (value is bool)
            {
                text.Append((bool)value ? "true" : "false");
            }
            else if (value is long || value is int || value is uint || value is ulong)
            {
                text.Append(Convert.ToString(value, System.Globalization.CultureInfo.InvariantCulture));
            }
            else if (value is double)
            {
                text.Append(Number((double)value));
            }
            else if (value is YoxObject)
            {
                var first = true;
                text.Append('{');
                foreach (var member in ((YoxObject)value).Members)
                {
                    text.Append(first ? "" : ",");
                    first = false;
                    Indent(text, level + 1);
                    BridgeResultJson.WriteString(text, member.Key);
                    text.Append(": ");
                    Write(text, member.Value, level + 1);
                }
                if (!first)
                {
                    Indent(text, level);
                }
                text.Append('}');
            }
            else if (value is List<object>)
            {
                var first = true;
                text.Append('[');
                foreach (var element in (List<object>)value)
                {
                    text.Append(first ? "" : ",");
                    first = false;
                    Indent(text, level + 1);
                    Write(text, element, level + 1);
                }
                if (!first)
                {
                    Indent(text, level);
                }
                text.Append(']');
            }
            else
            {
                throw new InvalidOperationException("no JSON form for " + value.GetType().Name);
            }
        }
    }
}
