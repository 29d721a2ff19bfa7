using System;
using System.Collections.Generic;

namespace Kiv.Editor.Bridge
{
    [Serializable]
    internal sealed class BridgeData
    {
        public string projectFingerprint = "";
        public string projectFingerprintBefore = "";
        public string avatarName = "";
        public string outfitName = "";
        public string basis = "";
        public int triangles;
        public int materialSlots;
        public int skinnedMeshRenderers;
        public int bones;
        public List<string> recommendations = new List<string>();
        public List<string> importedAssetPaths = new List<string>();
        public string packageRoot = "";
        public List<string> loadedAssetPaths = new List<string>();
        public string commandFingerprint = "";
        public bool replayed;
        public bool dryRun;
        public string planHash = "";
        public List<BridgeStep> steps = new List<BridgeStep>();
        public string snapshotId = "";
        public string restoredFrom = "";
        public string instanceGlobalObjectId = "";
    }
}
