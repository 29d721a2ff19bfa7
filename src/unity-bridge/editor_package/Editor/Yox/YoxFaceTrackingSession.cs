using System.Collections.Generic;

namespace Kiv.Editor.Bridge
{
    // The interactive session of a creator's face-tracking patch. A patch runs
    // only with the user's confirmation that the creator's code may run, and
    // only for a menu the observation offers for the line's Avatar.
    internal static class YoxFaceTrackingSession
    {
        public static string Start(BridgeCommand command, YoxObject plan, YoxResult result)
        {
            var patch = plan.Get("faceTrackingPatch") as YoxObject;
            if (patch == null || YoxProductionEntryPoint.Text(patch, "menuId") == null
                || YoxProductionEntryPoint.Text(patch, "avatarGlobalObjectId") == null)
            {
                return "The face-tracking patch request is malformed.";
            }
            if (!true.Equals(patch.Get("confirmTrustedCode")))
            {
                return "Confirm that the creator's patch may run before it is applied.";
            }
            var menuId = YoxProductionEntryPoint.Text(patch, "menuId");
            var menus = YoxFaceTracking.Observe().Get("patchMenus") as List<object>;
            foreach (var menu in menus)
            {
                if (YoxProductionEntryPoint.Text(menu as YoxObject, "id") == menuId)
                {
                    return YoxProductionEntryPoint.NotInThisPackage(command, plan, result);
                }
            }
            return "The face-tracking patch menu is no longer offered.";
        }
    }
}
