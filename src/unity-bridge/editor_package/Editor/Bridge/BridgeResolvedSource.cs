using System;

namespace Kiv.Editor.Bridge
{
    [Serializable]
    internal sealed class BridgeResolvedSource
    {
        public string sourceKind = "";
        public string artifactSha256 = "";
        public string warehouseItemId = "";
    }
}
