using System;

namespace Kiv.Editor.Bridge
{
    // One step receipt per plan job of a production job.
    [Serializable]
    internal sealed class BridgeStep
    {
        public string kind = "";
        public string status = "pending";
        public string warning = "";
        public BridgeResolvedSource resolvedSource;
    }
}
