namespace Kiv.Editor.Bridge
{
    // Avatar Optimizer on the owned Avatar, switched on or off by request.
    internal static partial class YoxProductionEntryPoint
    {
        private static string SwitchOptimizer(BridgeCommand command, YoxObject plan, YoxResult result)
        {
            var request = plan.Get("optimizer") as YoxObject;
            if (request == null || !(request.Get("enabled") is bool))
            {
                return "The optimizer request is missing.";
            }
            if (Text(YoxFaceTracking.Observe(), "state") == YoxFaceTracking.NoAvatar)
            {
                return "No owned avatar is in the work scene.";
            }
            return NotInThisPackage(command, plan, result);
        }
    }
}
