namespace Kiv.Editor.Bridge
{
    // Saving and closing the work project's Editor. Nothing of it runs
    // through the production bridge command yet.
    internal static partial class YoxProductionEntryPoint
    {
    }
}
