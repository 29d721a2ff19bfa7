using System;

namespace Kiv.Editor.Bridge
{
    // Renders pictures of an avatar in a separate preview scene, leaving the
    // user's scene untouched.
    internal static class BridgePreviewBake
    {
        public static BridgeResult Bake(BridgeCommand command)
        {
            throw new NotSupportedException(command.operation);
        }
    }
}
