using System;
using System.Collections.Generic;

namespace Kiv.Editor.Bridge
{
    [Serializable]
    internal sealed class BridgePayload
    {
        public string avatarGlobalObjectId = "";
        public string avatarArmatureGlobalObjectId = "";
        public string outfitGlobalObjectId = "";
        public string outfitArmatureGlobalObjectId = "";
        public string toggleName = "";
        public string sourcePackagePath = "";
        public string sourcePackageSha256 = "";
        public string manifestSha256 = "";
        public string packageId = "";
        public string packageDisplayName = "";
        public string packageVersion = "";
        public List<BridgePackageDependency> packageDependencies = new List<BridgePackageDependency>();
        public string stagingToken = "";
        public List<string> expectedAssetPaths = new List<string>();
        public string planHash = "";
        public string planSchemaVersion = "";
        public string planRef = "";
        public string snapshotId = "";
    }
}
