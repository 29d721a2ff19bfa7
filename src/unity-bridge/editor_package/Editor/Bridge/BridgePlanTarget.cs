using System;

namespace Kiv.Editor.Bridge
{
    [Serializable]
    internal sealed class BridgePlanTarget
    {
        public string avatarInstanceId = "";
    }
}
