using System;
using System.Collections.Generic;
using System.Linq;
using osmire.dev.modular_avatar.core;
using UnityEditor;
using UnityEngine;

namespace Kiv.Editor.Bridge
{
    // The removal inventory of one observed outfit of the active Avatar: its
    // roots (the outfit's instance and its switch), every game object and
    // component under them sorted by GlobalObjectId, each marked "manual"
    // when it is a scene addition the user must confirm, and the reason the
    // outfit cannot be removed, if any. A blocked inventory lists nothing:
    // it only explains the block.
    internal static class YoxRemovalInventory
    {
        public const int MaxObjects = 8192;
        public const int MaxIdentityChars = 256;
        public const int MaxPathChars = 4096;
        public const int MaxTypeNameChars = 256;
        public const string GameObjectType = "UnityEngine.GameObject";

        private sealed class Blocked : Exception
        {
            public readonly string Reason;

            public Blocked(string reason) : base(reason)
            {
                Reason = reason;
            }
        }

        public static YoxObject Of(YoxSceneObservation scene, YoxSceneObservation.Outfit outfit)
        {
            var roots = new List<object>();
            var objects = new List<KeyValuePair<string, YoxObject>>();
            var reason = "";
            try
            {
                Collect(scene, outfit, roots, objects);
            }
            catch (Blocked blocked)
            {
                reason = blocked.Reason;
                roots.Clear();
                objects.Clear();
            }
            var inventory = new YoxObject();
            inventory.Set("sourceId", outfit.Owned.SourceId);
            inventory.Set("avatarGlobalObjectId", scene.ActiveAvatarId);
            inventory.Set("roots", roots);
            inventory.Set("objects", objects.OrderBy(o => o.Key, StringComparer.Ordinal).Select(o => (object)o.Value).ToList());
            inventory.Set("blockedReason", reason);
            return inventory;
        }

        private static void Collect(YoxSceneObservation scene, YoxSceneObservation.Outfit outfit, List<object> roots,
            List<KeyValuePair<string, YoxObject>> objects)
        {
            var avatar = scene.ActiveAvatar;
            var owned = outfit.Owned;
            var hasMenu = owned.SwitchGlobalObjectId.Length > 0;
            var rootIds = hasMenu ? new[] { owned.InstanceGlobalObjectId, owned.SwitchGlobalObjectId } : new[] { owned.InstanceGlobalObjectId };

            // Every other owned object resolves and is none of the roots.
            var others = new List<GameObject>();
            var otherIds = scene.Ownership.Avatars.Select(a => a.GlobalObjectId)
                .Concat(scene.Ownership.Outfits.Where(o => o != owned)
                    .SelectMany(o => new[] { o.InstanceGlobalObjectId, o.SwitchGlobalObjectId }.Where(id => id.Length > 0)));
            if (hasMenu && owned.SwitchGlobalObjectId == owned.InstanceGlobalObjectId)
            {
                throw new Blocked("ownership_invalid");
            }
            foreach (var id in otherIds)
            {
                GameObject other;
                if (rootIds.Contains(id) || !BridgeCommandProcessor.TryResolve(id, out other))
                {
                    throw new Blocked("ownership_invalid");
                }
                others.Add(other);
            }

            // The roots lie below the Avatar in its scene and not in each other.
            var instance = outfit.Instance;
            var menu = outfit.Menu;
            if (!Below(instance, avatar) || (hasMenu && (menu == null || !Below(menu, avatar)))
                || (menu != null && (menu.transform.IsChildOf(instance.transform) || instance.transform.IsChildOf(menu.transform))))
            {
                throw new Blocked("target_unverified");
            }
            var rootObjects = menu == null ? new[] { instance } : new[] { instance, menu };
            if (others.Any(o => rootObjects.Any(r => o.transform.IsChildOf(r.transform))))
            {
                throw new Blocked("contains_owned_object");
            }

            var count = 0;
            foreach (var t in rootObjects.SelectMany(r => BridgeCommandProcessor.DepthFirst(r.transform)))
            {
                var components = t.gameObject.GetComponents<Component>();
                count += 1 + components.Length;
                if (count > MaxObjects)
                {
                    throw new Blocked("inventory_limit");
                }
                if (components.Any(c => c == null))
                {
                    throw new Blocked("target_unverified");
                }
            }

            var garmentPrefab = YoxSceneObservation.PrefabPathOf(instance);
            var seen = new HashSet<string>(StringComparer.Ordinal);
            foreach (var root in rootObjects)
            {
                var kind = root == instance ? "outfit" : "menu";
                var entry = new YoxObject();
                entry.Set("kind", kind);
                entry.Set("globalObjectId", YoxWorkScene.IdOf(root));
                roots.Add(entry);
                foreach (var t in BridgeCommandProcessor.DepthFirst(root.transform))
                {
                    var go = t.gameObject;
                    var components = go.GetComponents<Component>();
                    var path = YoxFits.PathOf(avatar.transform, t);
                    var addedObject = kind == "outfit" ? AddedToGarment(go, instance, garmentPrefab) : go != menu;
                    Add(objects, seen, go, path, GameObjectType, addedObject);
                    foreach (var c in components)
                    {
                        var manual = kind == "outfit"
                            ? addedObject || !FromGarment(c, garmentPrefab) || PrefabUtility.IsAddedComponentOverride(c)
                            : go != menu || !IsSwitchPart(c);
                        Add(objects, seen, c, path, c.GetType().FullName, manual);
                    }
                }
            }
        }

        private static bool Below(GameObject o, GameObject avatar)
        {
            return o != null && o != avatar && o.transform.IsChildOf(avatar.transform) && o.scene.handle == avatar.scene.handle;
        }

        // Whether the object, or one above it up to the outfit's root, did
        // not come from the garment prefab or was added to the instance.
        private static bool AddedToGarment(GameObject go, GameObject instance, string garmentPrefab)
        {
            for (var t = go.transform; t != null; t = t.parent)
            {
                if (!FromGarment(t.gameObject, garmentPrefab) || PrefabUtility.IsAddedGameObjectOverride(t.gameObject))
                {
                    return true;
                }
                if (t.gameObject == instance)
                {
                    break;
                }
            }
            return false;
        }

        private static bool FromGarment(UnityEngine.Object o, string garmentPrefab)
        {
            var source = PrefabUtility.GetCorrespondingObjectFromSource(o);
            return source != null && garmentPrefab.Length > 0 && AssetDatabase.GetAssetPath(source) == garmentPrefab;
        }

        // The parts of a switch the assembly makes.
        private static bool IsSwitchPart(Component c)
        {
            return c is Transform || c is ModularAvatarMenuInstaller || c is ModularAvatarMenuItem || c is ModularAvatarObjectToggle;
        }

        private static void Add(List<KeyValuePair<string, YoxObject>> objects, HashSet<string> seen, UnityEngine.Object o,
            string path, string typeName, bool manual)
        {
            var id = YoxWorkScene.IdOf(o);
            GlobalObjectId parsed;
            if (!Bounded(id, MaxIdentityChars) || !Bounded(typeName, MaxTypeNameChars) || path.IndexOf('\0') >= 0
                || YoxFiles.CodePoints(path) > MaxPathChars || !seen.Add(id)
                || !GlobalObjectId.TryParse(id, out parsed) || GlobalObjectId.GlobalObjectIdentifierToObjectSlow(parsed) != o)
            {
                throw new Blocked("identity_invalid");
            }
            var entry = new YoxObject();
            entry.Set("globalObjectId", id);
            entry.Set("path", path);
            entry.Set("typeName", typeName);
            entry.Set("manual", manual);
            objects.Add(new KeyValuePair<string, YoxObject>(id, entry));
        }

        // 1 to `limit` characters without NUL.
        private static bool Bounded(string text, int limit)
        {
            return !string.IsNullOrEmpty(text) && text.IndexOf('\0') < 0 && YoxFiles.CodePoints(text) <= limit;
        }
    }
}
