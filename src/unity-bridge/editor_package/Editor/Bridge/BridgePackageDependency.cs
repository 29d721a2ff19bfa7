using System;

namespace Kiv.Editor.Bridge
{
    [Serializable]
    internal sealed class BridgePackageDependency
    {
        public string packageId = "";
        public string version = "";
    }
}
