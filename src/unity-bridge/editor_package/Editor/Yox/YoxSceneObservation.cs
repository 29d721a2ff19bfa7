using System;
using System.Collections.Generic;
using osmire.dev.modular_avatar.core;
using UnityEditor;
using UnityEngine;

namespace Kiv.Editor.Bridge
{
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
}
