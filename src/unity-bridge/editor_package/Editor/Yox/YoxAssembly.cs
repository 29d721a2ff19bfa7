using System;
using System.Collections.Generic;
using System.Linq;
using osmire.dev.modular_avatar.core;
using UnityEditor;
using UnityEditor.SceneManagement;
using UnityEngine;
using UnityEngine.SceneManagement;

namespace Kiv.Editor.Bridge
{
    // yox_assemble: the line's Avatar wearing the selected outfits in the
    // work scene. Without a target the Avatar prefab is instantiated and
    // every outfit bound; with one ("applyTarget") the owned Avatar it names
    // is used, or a copy of it under a new key, and only the outfits of
    // "writeSourceIds" are bound again, while owned outfits whose source
    // left the selection go. Nothing changes in the scene before every
    // outfit is known to bind. The scene is then saved, the ownership
    // record written and the fit baseline taken anew. One instance is one
    // assembly run in the open work scene.
    internal sealed class YoxAssembly
    {
        private readonly string runId;
        private readonly YoxAssemblyRequest request;
        private readonly Scene scene = SceneManager.GetActiveScene();
        private YoxOwnership ownership;
        private YoxOwnership.OwnedAvatar owned;
        private GameObject avatar;
        // The Avatar made by this run (a new instance or copy), destroyed
        // again when the run refuses before binding.
        private GameObject created;
        // Without a target: the record the new Avatar replaces.
        private YoxOwnership replacedRecord;

        private sealed class Binding
        {
            public YoxOutfitRequest Outfit;
            public GameObject Prefab;
            public Transform Bone;
            // Merge Armature: the outfit armature's path below the outfit
            // root, and the Avatar object it merges into.
            public string ArmaturePath;
            public GameObject MergeTarget;
            public GameObject Instance;
            public GameObject Switch;
        }

        public YoxAssembly(string runId, YoxAssemblyRequest request)
        {
            this.runId = runId;
            this.request = request;
        }

        // The operation: null, or why the plan's assembly was refused.
        public static string Assemble(BridgeCommand command, YoxObject plan, YoxResult result)
        {
            YoxAssemblyRequest request;
            var refusal = YoxAssemblyRequest.Read(plan, out request);
            if (refusal != null)
            {
                return refusal;
            }
            var skipped = new List<object>();
            refusal = new YoxAssembly(command.projectId, request).Run(skipped);
            if (refusal == null)
            {
                result.Data.Set("fitSkipped", skipped);
            }
            return refusal;
        }

        // Null when the Avatar was assembled; `skipped` receives the fit
        // paths that did not resolve, per source.
        public string Run(List<object> skipped)
        {
            // Read before anything changes: a baseline that cannot be read
            // refuses the run.
            var baseline = request.HasTarget ? YoxFits.ReadBaseline(runId) : null;
            var refusal = request.HasTarget ? UseTarget() : InstantiateAvatar();
            if (refusal != null)
            {
                return refusal;
            }
            var written = request.HasTarget
                ? request.Outfits.Where(o => request.WriteSourceIds.Contains(o.SourceId)).ToList()
                : request.Outfits.ToList();
            var bindings = new List<Binding>();
            foreach (var outfit in written)
            {
                Binding binding;
                refusal = Prepare(outfit, out binding);
                if (refusal != null)
                {
                    Discard();
                    return refusal;
                }
                bindings.Add(binding);
            }
            refusal = RemoveReplacedOutfits(written);
            if (refusal != null)
            {
                Discard();
                return refusal;
            }
            foreach (var binding in bindings)
            {
                refusal = Bind(binding, skipped);
                if (refusal != null)
                {
                    return refusal;
                }
            }
            refusal = NumberSwitchGroups(bindings);
            if (refusal != null)
            {
                return refusal;
            }
            EditorSceneManager.MarkSceneDirty(scene);
            if (!EditorSceneManager.SaveScene(scene))
            {
                return "The work scene could not be saved.";
            }
            // Objects get their lasting identities once the scene is saved.
            Record(bindings);
            ownership.Save();
            YoxFits.WriteAssemblyBaseline(runId, ownership, baseline,
                new HashSet<string>(written.Select(o => o.SourceId), StringComparer.Ordinal),
                bindings.Select(b => (object)YoxFits.Garment(b.Outfit.SourceId,
                    YoxOwnership.OwnerKey(owned.AvatarKey, b.Outfit.SourceId), b.Instance)).ToList());
            return null;
        }

        // No target: a new instance of the Avatar prefab; what the line owned
        // before is replaced, so its objects still in the scene go.
        private string InstantiateAvatar()
        {
            replacedRecord = YoxOwnership.Load(runId);
            var prefab = AssetDatabase.LoadAssetAtPath<GameObject>(request.AvatarPrefab);
            if (prefab == null)
            {
                return "The avatar prefab " + request.AvatarPrefab + " cannot be loaded.";
            }
            avatar = PrefabUtility.InstantiatePrefab(prefab, scene) as GameObject;
            if (avatar == null)
            {
                return "The avatar prefab " + request.AvatarPrefab + " could not be instantiated.";
            }
            created = avatar;
            ownership = new YoxOwnership { RunId = runId };
            owned = new YoxOwnership.OwnedAvatar { ActiveTarget = true };
            ownership.Avatars.Add(owned);
            return null;
        }

        private static void DestroyOwned(string globalObjectId)
        {
            GameObject found;
            if (BridgeCommandProcessor.TryResolve(globalObjectId, out found) && found != null)
            {
                UnityEngine.Object.DestroyImmediate(found);
            }
        }

        // The owned Avatar the target names, an instance of the selected
        // Avatar prefab; or a copy of it under the target's new key. The
        // Avatar used becomes the only active target.
        private string UseTarget()
        {
            ownership = YoxOwnership.Load(runId);
            var target = ownership == null ? null : ownership.Avatars.FirstOrDefault(a => a.GlobalObjectId == request.TargetAvatarId);
            if (target == null)
            {
                return "The assembly target is not an Avatar this line owns.";
            }
            GameObject found;
            if (!BridgeCommandProcessor.TryResolve(target.GlobalObjectId, out found))
            {
                return "The assembly target Avatar is no longer in the work scene.";
            }
            if (YoxSceneObservation.PrefabPathOf(found) != request.AvatarPrefab)
            {
                return "The assembly target is not an instance of " + request.AvatarPrefab + ".";
            }
            foreach (var a in ownership.Avatars)
            {
                a.ActiveTarget = false;
            }
            if (request.NewAvatarKey == null)
            {
                avatar = found;
                owned = target;
                owned.ActiveTarget = true;
                return null;
            }
            if (ownership.Avatars.Any(a => a.AvatarKey == request.NewAvatarKey))
            {
                return "The Avatar key " + request.NewAvatarKey + " is already in use.";
            }
            var refusal = CopyAvatar(found);
            if (refusal != null)
            {
                return refusal;
            }
            owned = new YoxOwnership.OwnedAvatar { AvatarKey = request.NewAvatarKey, ActiveTarget = true };
            ownership.Avatars.Add(owned);
            return null;
        }

        // A new instance of the base's prefab beside it, with the base's own
        // overrides (name, transforms and other property changes); objects
        // added to the base, its outfits among them, are not copied.
        private string CopyAvatar(GameObject source)
        {
            var prefab = AssetDatabase.LoadAssetAtPath<GameObject>(request.AvatarPrefab);
            avatar = prefab == null ? null : PrefabUtility.InstantiatePrefab(prefab, scene) as GameObject;
            if (avatar == null)
            {
                return "The avatar prefab " + request.AvatarPrefab + " could not be instantiated.";
            }
            created = avatar;
            if (source.transform.parent != null)
            {
                avatar.transform.SetParent(source.transform.parent, false);
            }
            PrefabUtility.SetPropertyModifications(avatar, PrefabUtility.GetPropertyModifications(source));
            return null;
        }

        private void Discard()
        {
            if (created != null)
            {
                UnityEngine.Object.DestroyImmediate(created);
                created = null;
            }
        }

        // What binding `outfit` needs, checked before the scene changes.
        private string Prepare(YoxOutfitRequest outfit, out Binding binding)
        {
            binding = null;
            var prefab = AssetDatabase.LoadAssetAtPath<GameObject>(outfit.PrefabPath);
            if (prefab == null)
            {
                return "The outfit prefab " + outfit.PrefabPath + " cannot be loaded.";
            }
            var prepared = new Binding { Outfit = outfit, Prefab = prefab };
            var animator = avatar.GetComponent<Animator>();
            if (outfit.Mode == YoxOutfitRequest.AttachToBone)
            {
                if (prefab.GetComponentsInChildren<SkinnedMeshRenderer>(true).Length > 0)
                {
                    return "Outfit " + outfit.SourceId + " has a skinned mesh and cannot be attached to a bone.";
                }
                prepared.Bone = HumanBone(animator, outfit.Bone);
                if (prepared.Bone == null)
                {
                    return "The avatar has no humanoid bone " + outfit.Bone + " for outfit " + outfit.SourceId + ".";
                }
            }
            else
            {
                var hips = HumanBone(animator, HumanBodyBones.Hips.ToString());
                if (hips == null)
                {
                    return "The avatar has no humanoid armature to merge outfit " + outfit.SourceId + " into.";
                }
                var avatarArmature = hips.parent != null && hips.parent != avatar.transform ? hips.parent : hips;
                var outfitArmature = OutfitArmature(prefab, avatarArmature.name, hips.name);
                if (outfitArmature == null)
                {
                    return "The outfit prefab " + outfit.PrefabPath + " has no armature to merge.";
                }
                prepared.ArmaturePath = YoxFits.PathOf(prefab.transform, outfitArmature);
                var same = ByNamePath(avatar.transform, YoxMeasure.RelativePath(prefab.transform, outfitArmature));
                prepared.MergeTarget = (same != null ? same : avatarArmature).gameObject;
            }
            binding = prepared;
            return null;
        }

        private static Transform HumanBone(Animator animator, string name)
        {
            HumanBodyBones bone;
            if (animator == null || !animator.isHuman || string.IsNullOrEmpty(name) || !Enum.IsDefined(typeof(HumanBodyBones), name)
                || !Enum.TryParse(name, false, out bone) || bone == HumanBodyBones.LastBone)
            {
                return null;
            }
            return animator.GetBoneTransform(bone);
        }

        // The object whose armature merges: the first that carries a Merge
        // Armature already, else the root's child named like the Avatar's
        // armature, else a root child holding a child named like its Hips.
        private static Transform OutfitArmature(GameObject prefab, string armatureName, string hipsName)
        {
            var merging = prefab.GetComponentsInChildren<ModularAvatarMergeArmature>(true).FirstOrDefault();
            if (merging != null)
            {
                return merging.transform;
            }
            var root = prefab.transform;
            for (var i = 0; i < root.childCount; i++)
            {
                if (root.GetChild(i).name == armatureName) return root.GetChild(i);
            }
            for (var i = 0; i < root.childCount; i++)
            {
                var child = root.GetChild(i);
                for (var j = 0; j < child.childCount; j++)
                {
                    if (child.GetChild(j).name == hipsName) return child;
                }
            }
            return null;
        }

        private static Transform ByNamePath(Transform root, string path)
        {
            if (path.Length == 0)
            {
                return null;
            }
            var current = root;
            foreach (var name in path.Split('/'))
            {
                Transform next = null;
                for (var i = 0; i < current.childCount && next == null; i++)
                {
                    if (current.GetChild(i).name == name) next = current.GetChild(i);
                }
                if (next == null) return null;
                current = next;
            }
            return current;
        }

        // Deletes what the new Avatar replaces: without a target everything
        // the line owned before; on the target the owned outfits that are
        // bound again or whose source left the selection, with their
        // switches. A copy replaces nothing.
        private string RemoveReplacedOutfits(List<YoxOutfitRequest> written)
        {
            if (!request.HasTarget && replacedRecord != null)
            {
                foreach (var outfit in replacedRecord.Outfits)
                {
                    DestroyOwned(outfit.InstanceGlobalObjectId);
                    DestroyOwned(outfit.SwitchGlobalObjectId);
                }
                foreach (var before in replacedRecord.Avatars)
                {
                    DestroyOwned(before.GlobalObjectId);
                }
            }
            if (created != null)
            {
                return null;
            }
            var selected = new HashSet<string>(request.Outfits.Select(o => o.SourceId), StringComparer.Ordinal);
            var rebound = new HashSet<string>(written.Select(o => o.SourceId), StringComparer.Ordinal);
            var replaced = ownership.OutfitsOf(owned.GlobalObjectId)
                .Where(o => rebound.Contains(o.SourceId) || !selected.Contains(o.SourceId)).ToList();
            var doomed = new List<GameObject>();
            foreach (var outfit in replaced)
            {
                foreach (var id in new[] { outfit.InstanceGlobalObjectId, outfit.SwitchGlobalObjectId })
                {
                    GameObject found;
                    if (!BridgeCommandProcessor.TryResolve(id, out found))
                    {
                        continue;
                    }
                    if (found == avatar || !found.transform.IsChildOf(avatar.transform))
                    {
                        return "The owned outfit of " + outfit.SourceId + " is no longer below its Avatar. Inspect the work scene.";
                    }
                    doomed.Add(found);
                }
            }
            foreach (var o in doomed)
            {
                if (o != null) UnityEngine.Object.DestroyImmediate(o);
            }
            foreach (var outfit in replaced)
            {
                ownership.Outfits.Remove(outfit);
            }
            return null;
        }

        private string Bind(Binding binding, List<object> skipped)
        {
            var outfit = binding.Outfit;
            var instance = PrefabUtility.InstantiatePrefab(binding.Prefab, scene) as GameObject;
            if (instance == null)
            {
                return "The outfit prefab " + outfit.PrefabPath + " could not be instantiated.";
            }
            binding.Instance = instance;
            if (outfit.Mode == YoxOutfitRequest.AttachToBone)
            {
                instance.transform.SetParent(binding.Bone, false);
            }
            else
            {
                instance.transform.SetParent(avatar.transform, false);
                var armature = YoxFits.Resolve(instance.transform, binding.ArmaturePath);
                BridgeCommandProcessor.ConfigureMergeArmature(armature.gameObject, binding.MergeTarget);
            }
            var missing = ApplyFit(instance.transform, outfit.FitObjects);
            if (missing.Count > 0)
            {
                var entry = new YoxObject();
                entry.Set("sourceId", outfit.SourceId);
                entry.Set("paths", missing.Select(p => (object)p).ToList());
                skipped.Add(entry);
            }
            instance.SetActive(outfit.Active);
            if (!outfit.HasSwitch)
            {
                return null;
            }
            binding.Switch = new GameObject("KIV Toggle - " + outfit.ToggleName.Trim());
            binding.Switch.transform.SetParent(avatar.transform, false);
            var item = BridgeCommandProcessor.ConfigureOutfitToggle(binding.Switch, instance, outfit.ToggleName);
            if (!YoxExternalNames.SetMenuItemSaved(item, outfit.Saved) && !outfit.Saved)
            {
                return "This Modular Avatar cannot keep a switch's state unsaved.";
            }
            return null;
        }

        // Sets each fit object's local transform; the paths that do not
        // resolve are skipped and answered.
        private static List<string> ApplyFit(Transform root, List<YoxObject> objects)
        {
            var missing = new List<string>();
            foreach (var fitObject in objects ?? new List<YoxObject>())
            {
                var path = YoxObject.TextOf(fitObject, "path");
                var t = YoxFits.Resolve(root, path);
                if (t == null)
                {
                    missing.Add(path);
                    continue;
                }
                var p = YoxFits.Components(fitObject.Get("localPosition") as YoxObject, "x", "y", "z");
                var q = YoxFits.Components(fitObject.Get("localRotation") as YoxObject, "x", "y", "z", "w");
                var s = YoxFits.Components(fitObject.Get("localScale") as YoxObject, "x", "y", "z");
                t.localPosition = new Vector3((float)p[0], (float)p[1], (float)p[2]);
                t.localRotation = new Quaternion((float)q[0], (float)q[1], (float)q[2], (float)q[3]);
                t.localScale = new Vector3((float)s[0], (float)s[1], (float)s[2]);
            }
            return missing;
        }

        // The switches of one group drive the group's parameter, each with
        // its 1-based place among the group's outfits in selection order;
        // kept switches are numbered again so every value stays distinct.
        private string NumberSwitchGroups(List<Binding> bindings)
        {
            var places = new Dictionary<string, int>(StringComparer.Ordinal);
            foreach (var outfit in request.Outfits)
            {
                if (outfit.Group.Length == 0)
                {
                    continue;
                }
                int place;
                places.TryGetValue(outfit.Group, out place);
                places[outfit.Group] = ++place;
                var binding = bindings.FirstOrDefault(b => b.Outfit == outfit);
                GameObject menu = binding == null ? null : binding.Switch;
                if (binding == null)
                {
                    var kept = ownership.OutfitsOf(owned.GlobalObjectId).FirstOrDefault(o => o.SourceId == outfit.SourceId);
                    if (kept != null) BridgeCommandProcessor.TryResolve(kept.SwitchGlobalObjectId, out menu);
                }
                var item = menu == null ? null : menu.GetComponent<ModularAvatarMenuItem>();
                if (item == null)
                {
                    continue;
                }
                if (item.PortableControl == null)
                {
                    item.PortableControl = new PortableControl();
                }
                item.PortableControl.Type = PortableControlType.Toggle;
                item.PortableControl.Value = place;
                if (!YoxExternalNames.SetMenuItemGroup(item, outfit.Group))
                {
                    return "This Modular Avatar has no switch parameters for the group " + outfit.Group + ".";
                }
                EditorUtility.SetDirty(item);
            }
            return null;
        }

        // The ownership record after the run: the Avatar's identity and its
        // outfits in selection order, other Avatars' outfits ahead of them.
        private void Record(List<Binding> bindings)
        {
            var previousId = owned.GlobalObjectId;
            owned.GlobalObjectId = YoxWorkScene.IdOf(avatar);
            var others = ownership.Outfits.Where(o => o.AvatarGlobalObjectId != previousId).ToList();
            var kept = ownership.Outfits.Where(o => o.AvatarGlobalObjectId == previousId).ToList();
            ownership.Outfits.Clear();
            ownership.Outfits.AddRange(others);
            foreach (var outfit in request.Outfits)
            {
                var binding = bindings.FirstOrDefault(b => b.Outfit == outfit);
                if (binding == null)
                {
                    var same = kept.FirstOrDefault(o => o.SourceId == outfit.SourceId);
                    if (same != null)
                    {
                        same.AvatarGlobalObjectId = owned.GlobalObjectId;
                        ownership.Outfits.Add(same);
                    }
                    continue;
                }
                ownership.Outfits.Add(new YoxOwnership.OwnedOutfit
                {
                    AvatarGlobalObjectId = owned.GlobalObjectId,
                    SourceId = outfit.SourceId,
                    OwnerKey = YoxOwnership.OwnerKey(owned.AvatarKey, outfit.SourceId),
                    InstanceGlobalObjectId = YoxWorkScene.IdOf(binding.Instance),
                    SwitchGlobalObjectId = binding.Switch == null ? "" : YoxWorkScene.IdOf(binding.Switch),
                });
            }
        }
    }
}
