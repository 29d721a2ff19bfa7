namespace Kiv.Editor.Bridge
{
    // The footprint of each prefab candidate. Nothing of it runs
    // through the production bridge command yet.
    internal static partial class YoxProductionEntryPoint
    {
    }
}
