namespace Kiv.Editor.Bridge
{
    // The local test of the line's Avatar in the Editor. Nothing of it runs
    // through the production bridge command yet.
    internal static partial class YoxProductionEntryPoint
    {
    }
}
