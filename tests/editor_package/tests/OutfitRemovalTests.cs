using System;
using System.Collections.Generic;
using System.IO;
using System.Linq;
using Kiv.Editor.Bridge;
using UnityEditor;
using UnityEditor.SceneManagement;
using UnityEngine;
using UnityEngine.SceneManagement;

namespace Kiv.Editor.Tests
{
    // The removal inventories every result reports, and yox_outfit_remove,
    // which deletes only an inventory equal to the one observed now.
    internal static class OutfitRemovalTests
    {
        private static readonly string[] Outfits =
        {
            Assemblies.Outfit("s2", "merge_armature", "", "Coat", true),
            Assemblies.Outfit("s3", "attach_to_bone", "Head", "Hat", false),
            Assemblies.Outfit("s4", "attach_to_bone", "Spine", "", true),
        };

        // A line wearing the coat, the hat and the scarf, in a new Editor.
        private static YoxOwnership Assembled(TempProject p)
        {
            if (Directory.Exists(p.Path_(YoxWorkScene.Folder)))
            {
                Directory.Delete(p.Path_(YoxWorkScene.Folder), true);
            }
            Assemblies.Prepare(p);
            WorkScenes.Data(Assemblies.Run(Assemblies.Assemble(p, Outfits)));
            WorkScenes.Reopen();
            Check.Equal(null, YoxWorkScene.Open(), "work scene opened");
            return YoxOwnership.Load(WorkScenes.RunId);
        }

        private static YoxObject Inspect(TempProject p)
        {
            return WorkScenes.Data(Assemblies.Run(Assemblies.Command(p, "yox_inspect", "null")));
        }

        private static YoxObject InventoryOf(YoxObject data, string sourceId)
        {
            return Assemblies.Objects(data.Get("outfitRemoval")).Single(i => (string)i.Get("sourceId") == sourceId);
        }

        private static List<string> Manual(YoxObject inventory)
        {
            return Assemblies.Objects(inventory.Get("objects")).Where(o => (bool)o.Get("manual"))
                .Select(o => o.Get("path") + " " + o.Get("typeName")).OrderBy(x => x, StringComparer.Ordinal).ToList();
        }

        [Test]
        private static void InventoriesMarkTheSceneAdditions(TempProject p)
        {
            var record = Assembled(p);
            var clean = InventoryOf(Inspect(p), "s2");
            Check.Equal("", (string)clean.Get("blockedReason"), "removable");
            var roots = Assemblies.Objects(clean.Get("roots"));
            Check.Equal("[{\"kind\": \"outfit\",\"globalObjectId\": \"" + record.Outfits[0].InstanceGlobalObjectId + "\"},"
                + "{\"kind\": \"menu\",\"globalObjectId\": \"" + record.Outfits[0].SwitchGlobalObjectId + "\"}]",
                WorkScenes.Json(clean.Get("roots")), "the outfit and its switch");
            var objects = Assemblies.Objects(clean.Get("objects"));
            var ids = objects.Select(o => (string)o.Get("globalObjectId")).ToList();
            Check.Seq(ids.OrderBy(i => i, StringComparer.Ordinal), ids, "sorted by identity");
            Check.Equal(19, objects.Count, "the coat's 6 objects with their 8 components, the switch with its 4");
            var root = objects.Single(o => (string)o.Get("globalObjectId") == (string)roots[0].Get("globalObjectId"));
            Check.Equal("{\"globalObjectId\": \"" + record.Outfits[0].InstanceGlobalObjectId + "\",\"path\": \"Coat\","
                + "\"typeName\": \"UnityEngine.GameObject\",\"manual\": false}", WorkScenes.Json(root), "the root's entry");
            Check.Seq(new string[0], Manual(clean), "nothing added");
            Check.Seq(new[] { "outfit" }, Assemblies.Objects(InventoryOf(Inspect(p), "s4").Get("roots")).Select(r => (string)r.Get("kind")),
                "no switch, no menu root");

            // The user adds an object under the coat, a light on its root and
            // a part to its switch.
            var coat = Assemblies.Resolve(record.Outfits[0].InstanceGlobalObjectId);
            WorkScenes.Node("Pin", coat.transform.GetChild(0)).AddComponent<MeshRenderer>();
            coat.AddComponent<Light>();
            var menu = Assemblies.Resolve(record.Outfits[0].SwitchGlobalObjectId);
            menu.AddComponent<Light>();
            WorkScenes.Node("Extra", menu.transform);
            EditorSceneManager.SaveScene(SceneManager.GetActiveScene());
            WorkScenes.Reopen();
            Check.Seq(new[] { "Coat UnityEngine.Light", "Coat/Armature/Pin UnityEngine.GameObject", "Coat/Armature/Pin UnityEngine.MeshRenderer",
                "Coat/Armature/Pin UnityEngine.Transform", "KIV Toggle - Coat UnityEngine.Light", "KIV Toggle - Coat/Extra UnityEngine.GameObject",
                "KIV Toggle - Coat/Extra UnityEngine.Transform" }, Manual(InventoryOf(Inspect(p), "s2")), "scene additions");
        }

        [Test]
        private static void EachBlockedReason(TempProject p)
        {
            var cases = new List<KeyValuePair<string, Action<YoxOwnership>>>
            {
                Case("s3", "ownership_invalid", r =>
                {
                    r.Outfits.Add(new YoxOwnership.OwnedOutfit { SourceId = "s9", AvatarGlobalObjectId = r.Avatars[0].GlobalObjectId,
                        InstanceGlobalObjectId = "GlobalObjectId_V1-2-00000000000000000000000000000001-1-0" });
                    r.Save();
                }),
                Case("s3", "target_unverified", r => Assemblies.Resolve(r.Outfits[1].InstanceGlobalObjectId).transform.GetChild(0).gameObject.StubAddMissingScript()),
                Case("s2", "target_unverified", r => Assemblies.Resolve(r.Outfits[0].SwitchGlobalObjectId).transform.SetParent(null)),
                Case("s2", "contains_owned_object", r => Assemblies.Resolve(r.Outfits[2].InstanceGlobalObjectId).transform
                    .SetParent(Assemblies.Resolve(r.Outfits[0].InstanceGlobalObjectId).transform)),
                Case("s3", "identity_invalid", r =>
                {
                    var hat = Assemblies.Resolve(r.Outfits[1].InstanceGlobalObjectId);
                    hat.transform.GetChild(0).gameObject.StubLocalId = hat.transform.StubLocalId;
                }),
                Case("s4", "inventory_limit", r =>
                {
                    var scarf = Assemblies.Resolve(r.Outfits[2].InstanceGlobalObjectId);
                    for (var i = 0; i < 4094; i++) WorkScenes.Node("Stitch", scarf.transform);
                }),
            };
            foreach (var c in cases)
            {
                var record = Assembled(p);
                var sourceId = c.Key.Split(' ')[0];
                c.Value(record);
                var inventory = InventoryOf(Inspect(p), sourceId);
                Check.Equal(c.Key.Split(' ')[1], (string)inventory.Get("blockedReason"), c.Key);
                Check.Equal("[][]", WorkScenes.Json(inventory.Get("roots")) + WorkScenes.Json(inventory.Get("objects")), "lists nothing: " + c.Key);
            }
        }

        private static KeyValuePair<string, Action<YoxOwnership>> Case(string sourceId, string reason, Action<YoxOwnership> change)
        {
            return new KeyValuePair<string, Action<YoxOwnership>>(sourceId + " " + reason, change);
        }

        private static BridgeCommand Removal(TempProject p, YoxObject inventory)
        {
            return Assemblies.Command(p, "yox_outfit_remove", "null", ",\n\"outfitRemoval\": " + YoxJson.Pretty(inventory));
        }

        private static void WriteReport(TempProject p, string runId, params string[] sourceIds)
        {
            p.Write(YoxFits.ReportFile, "{\"schemaVersion\": \"0.1\", \"runId\": \"" + runId + "\", \"writtenAt\": \"2026-01-01T00:00:00.0000000Z\","
                + " \"fitChanges\": [" + string.Join(", ", sourceIds.Select(s => "{\"sourceId\": \"" + s + "\", \"moved\": [], \"missing\": [\"X\"]}")) + "]}");
        }

        [Test]
        private static void RemovalDeletesExactlyTheReviewedInventory(TempProject p)
        {
            var record = Assembled(p);
            var hat = InventoryOf(Inspect(p), "s3");
            var before = File.ReadAllBytes(p.Path_(YoxWorkScene.ScenePath));

            // A stale or changed inventory, or a report that does not read,
            // deletes nothing.
            var changed = (YoxObject)YoxJson.Parse(YoxJson.Pretty(hat));
            ((List<object>)changed.Get("objects")).RemoveAt(0);
            Check.Equal("The outfit removal no longer matches the work scene. Inspect the project again.",
                Assemblies.Failure(Assemblies.Run(Removal(p, changed))), "changed inventory");
            WriteReport(p, "run2", "s3");
            Check.Equal("The saved fit change report is invalid.", Assemblies.Failure(Assemblies.Run(Removal(p, hat))), "another line's report");
            p.Write(YoxFits.ReportFile, "{\"runId\": \"run1\"}");
            Check.Equal("The saved fit change report is invalid.", Assemblies.Failure(Assemblies.Run(Removal(p, hat))), "no changes list");
            Check.Seq(before, File.ReadAllBytes(p.Path_(YoxWorkScene.ScenePath)), "scene unchanged");
            Check.Equal(3, YoxOwnership.Load(WorkScenes.RunId).Outfits.Count, "record unchanged");

            WriteReport(p, "run1", "s3", "s2");
            WorkScenes.Reopen();
            var data = WorkScenes.Data(Assemblies.Run(Removal(p, hat)));
            var applied = Assemblies.Objects(data.Get("outfitRemovalApplied")).Single();
            Check.Equal((object)"s3", applied.Get("sourceId"), "source");
            Check.Equal((object)record.Avatars[0].GlobalObjectId, applied.Get("avatarGlobalObjectId"), "Avatar");
            Check.Seq(Assemblies.Objects(hat.Get("objects")).Select(o => (string)o.Get("globalObjectId")),
                ((List<object>)applied.Get("deletedObjectIds")).Cast<string>(), "deleted, in inventory order");
            Check.Seq(new[] { "s2", "s4" }, Assemblies.Objects(data.Get("outfitRemoval")).Select(i => (string)i.Get("sourceId")), "the others remain");

            WorkScenes.Reopen();
            foreach (var id in new[] { record.Outfits[1].InstanceGlobalObjectId, record.Outfits[1].SwitchGlobalObjectId })
            {
                GameObject found;
                Check.True(!BridgeCommandProcessor.TryResolve(id, out found), "saved without " + id);
            }
            Check.Seq(new[] { "s2", "s4" }, YoxOwnership.Load(WorkScenes.RunId).Outfits.Select(o => o.SourceId), "record updated");
            var garments = Assemblies.Objects(((YoxObject)YoxJson.Parse(p.Read(YoxFits.BaselineFile))).Get("garments"));
            Check.Seq(new[] { "s2", "s4" }, garments.Select(g => (string)g.Get("sourceId")), "baseline pruned");
            var report = (YoxObject)YoxJson.Parse(p.Read(YoxFits.ReportFile));
            Check.Seq(new[] { "s2" }, Assemblies.Objects(report.Get("fitChanges")).Select(c => (string)c.Get("sourceId")), "report pruned");
        }
    }
}
