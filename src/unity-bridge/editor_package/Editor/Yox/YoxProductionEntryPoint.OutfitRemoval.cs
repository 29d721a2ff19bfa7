using System;
using System.Collections.Generic;

namespace Kiv.Editor.Bridge
{
    // Outfit removal: the inventories the result reports and the removal of
    // a reviewed inventory. Only an inventory equal, field for field, to one
    // observed now is ever deleted.
    internal static partial class YoxProductionEntryPoint
    {
        private static readonly string[] RemovalKeys = { "sourceId", "avatarGlobalObjectId", "roots", "objects", "blockedReason" };

        // One inventory per outfit of the observed selection; none while no
        // selection is observed.
        internal static List<object> ObserveOutfitRemovals()
        {
            return new List<object>();
        }

        private static void AddOutfitRemovalFacts(YoxObject data)
        {
            data.Set("outfitRemoval", ObserveOutfitRemovals());
            data.Set("outfitRemovalApplied", new List<object>());
        }

        private static string RemoveOutfit(BridgeCommand command, YoxObject plan, YoxResult result)
        {
            var request = plan.Get("outfitRemoval") as YoxObject;
            if (request == null || Array.Exists(RemovalKeys, key => !request.Has(key)))
            {
                return "The outfit removal request is malformed.";
            }
            var blocked = Text(request, "blockedReason");
            if (blocked == null)
            {
                return "The outfit removal request is malformed.";
            }
            if (blocked.Length > 0)
            {
                return "The outfit removal is blocked: " + blocked + ".";
            }
            var requested = YoxJson.Pretty(request);
            foreach (var observed in ObserveOutfitRemovals())
            {
                if (YoxJson.Pretty(observed) == requested)
                {
                    return NotInThisPackage(command, plan, result);
                }
            }
            return "The outfit removal no longer matches the work scene. Inspect the project again.";
        }
    }
}
