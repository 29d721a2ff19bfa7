using System;
using System.Collections.Generic;
using System.Linq;
using UnityEditor.SceneManagement;
using UnityEngine.SceneManagement;

namespace Kiv.Editor.Bridge
{
    // Outfit removal: the inventories the result reports and the removal of
    // a reviewed inventory. Only an inventory equal, field for field, to one
    // observed now is ever deleted.
    internal static class YoxOutfitRemoval
    {
        private static readonly string[] RemovalKeys = { "sourceId", "avatarGlobalObjectId", "roots", "objects", "blockedReason" };

        // One inventory per outfit of the observed selection; none while no
        // selection is observed.
        public static List<object> Observe(YoxSceneObservation scene)
        {
            var inventories = new List<object>();
            if (scene.ObservedSelection == null)
            {
                return inventories;
            }
            foreach (var outfit in scene.ActiveOutfits)
            {
                inventories.Add(YoxRemovalInventory.Of(scene, outfit));
            }
            return inventories;
        }

        // The inventories, and the removal's receipt when this command
        // removed an outfit (an empty list otherwise).
        public static void AddFacts(YoxObject data, YoxSceneObservation scene)
        {
            data.Set("outfitRemoval", Observe(scene));
            if (!data.Has("outfitRemovalApplied"))
            {
                data.Set("outfitRemovalApplied", new List<object>());
            }
        }

        // Deletes the roots of the reviewed inventory when the scene still
        // shows exactly that inventory, drops the outfit from the ownership
        // record, saves the scene and prunes the fit baseline and report.
        public static string Remove(BridgeCommand command, YoxObject plan, YoxResult result)
        {
            var request = plan.Get("outfitRemoval") as YoxObject;
            if (request == null || Array.Exists(RemovalKeys, key => !request.Has(key)))
            {
                return "The outfit removal request is malformed.";
            }
            var blocked = YoxObject.TextOf(request, "blockedReason");
            if (blocked == null)
            {
                return "The outfit removal request is malformed.";
            }
            if (blocked.Length > 0)
            {
                return "The outfit removal is blocked: " + blocked + ".";
            }
            var scene = YoxSceneObservation.Observe(YoxOwnership.Load(command.projectId));
            var requested = YoxJson.Pretty(request);
            var match = scene.ObservedSelection == null ? null
                : scene.ActiveOutfits.FirstOrDefault(o => YoxJson.Pretty(YoxRemovalInventory.Of(scene, o)) == requested);
            if (match == null)
            {
                return "The outfit removal no longer matches the work scene. Inspect the project again.";
            }
            var sourceId = match.Owned.SourceId;
            YoxObject report;
            var refusal = YoxFits.PrunedReport(command.projectId, sourceId, out report);
            if (refusal != null)
            {
                return refusal;
            }
            var baseline = YoxFits.ReadBaseline(command.projectId);
            if (match.Menu != null)
            {
                UnityEngine.Object.DestroyImmediate(match.Menu);
            }
            UnityEngine.Object.DestroyImmediate(match.Instance);
            scene.Ownership.Outfits.Remove(match.Owned);
            var active = SceneManager.GetActiveScene();
            EditorSceneManager.MarkSceneDirty(active);
            if (!EditorSceneManager.SaveScene(active))
            {
                return "The work scene could not be saved.";
            }
            scene.Ownership.Save();
            YoxFits.PruneBaseline(baseline, match.Owned.OwnerKey);
            if (report != null)
            {
                AtomicFile.WriteText(YoxFiles.Full(YoxFits.ReportFile), YoxJson.Pretty(report));
            }
            var applied = new YoxObject();
            applied.Set("sourceId", sourceId);
            applied.Set("avatarGlobalObjectId", scene.ActiveAvatarId);
            applied.Set("deletedObjectIds", ((List<object>)request.Get("objects"))
                .Select(o => (object)YoxObject.TextOf(o as YoxObject, "globalObjectId")).ToList());
            result.Data.Set("outfitRemovalApplied", new List<object> { applied });
            return null;
        }
    }
}
