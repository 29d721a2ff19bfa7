using System.Collections.Generic;
using System.Linq;
using System.Text;
using UnityEditor;

namespace Kiv.Editor.Bridge
{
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
        // of another line or version. A record that is there but cannot be
        // read throws YoxFiles.Unreadable.
        public static YoxOwnership Load(string runId)
        {
            var document = YoxFiles.ReadObject(YoxFiles.Full(FilePath), MaxBytes);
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
            AtomicFile.WriteText(YoxFiles.Full(FilePath), ToJson());
        }
    }
}
