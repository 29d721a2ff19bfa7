using System;
using System.Collections.Generic;

namespace Kiv.Editor.Bridge
{
    [Serializable]
    internal sealed class BridgePlanJob
    {
        public string jobId = "";
        public string kind = "";
        public BridgeResolvedSource resolvedSource = new BridgeResolvedSource();
        public string assetId = "";
        public string selectorId = "";
        public string bone = "";
        public string objectPath = "";
        public bool active;
        public BridgeLocalTransform localTransform = new BridgeLocalTransform();
        public BridgeObjectSelector selector = new BridgeObjectSelector();
        public string sourcePackagePath = "";
        public string sourcePackageSha256 = "";
        public string manifestSha256 = "";
        public List<string> expectedAssetPaths = new List<string>();
    }
}
