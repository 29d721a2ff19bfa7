using System;
using System.Collections.Generic;

namespace Kiv.Editor.Bridge
{
    [Serializable]
    internal sealed class BridgeObjectSelector
    {
        public string selectorId = "";
        public string catalogEntryId = "";
        public List<string> pathHint = new List<string>();
    }
}
