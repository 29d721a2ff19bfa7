using System;
using System.Collections.Generic;

namespace Kiv.Editor.Bridge
{
    // The members of a production-job plan file that the editor consumes; the
    // plan's own schema stays the authority and every other member is ignored.
    [Serializable]
    internal sealed class BridgePlanDocument
    {
        public string schemaVersion = "";
        public string planId = "";
        public BridgePlanTarget target = new BridgePlanTarget();
        public List<BridgePlanJob> jobs = new List<BridgePlanJob>();
    }
}
