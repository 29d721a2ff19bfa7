using System;

namespace Kiv.Editor.Bridge
{
    [Serializable]
    internal sealed class PreviewManifest
    {
        public int schemaVersion = 1;
        public string commandId = "";
        public string avatarName = "";
        public string bakedAt = "";
        public string basis = "kiv-unity-editor-bake";
        public int frames = 60;
        public int width = 1024;
        public int height = 1024;
        public string framePattern = "frames/frame_{0:D2}.png";
        public string cover = "cover.png";
        public int triangles;
        public int materialSlots;
        public int skinnedMeshRenderers;
        public int bones;
    }
}
