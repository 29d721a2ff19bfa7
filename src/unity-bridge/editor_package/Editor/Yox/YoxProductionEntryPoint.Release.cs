namespace Kiv.Editor.Bridge
{
    // The release (upload) of the line's Avatar from the Editor. Nothing of it runs
    // through the production bridge command yet.
    internal static partial class YoxProductionEntryPoint
    {
    }
}
