using System.Collections.Generic;

namespace Kiv.Editor.Bridge
{
    // One outfit of the selection, with its fit when it has one.
    internal sealed class YoxOutfitRequest
    {
        public const string MergeArmature = "merge_armature";
        public const string AttachToBone = "attach_to_bone";

        public string SourceId;
        public string PrefabPath;
        public string Mode;
        public string Bone;
        public string ToggleName;
        public bool Active;
        public bool Saved = true;
        public string Group = "";
        // Null when the outfit has no fit.
        public List<YoxObject> FitObjects;

        public bool HasSwitch { get { return !string.IsNullOrWhiteSpace(ToggleName); } }
    }
}
