using System;

namespace Kiv.Editor.Bridge
{
    [Serializable]
    internal sealed class BridgeLocalTransform
    {
        public float px;
        public float py;
        public float pz;
        public float qx;
        public float qy;
        public float qz;
        public float qw = 1f;
        public float sx = 1f;
        public float sy = 1f;
        public float sz = 1f;
    }
}
