using System;

namespace Kiv.Editor.Bridge
{
    // The request of one bridge run, as the back end writes it into
    // .kiv/bridge/<commandId>.request.json. Field order is the wire order and
    // also the order of the command fingerprint's serialisation.
    [Serializable]
    internal sealed class BridgeCommand
    {
        public int schemaVersion = 1;
        public string commandId = "";
        public string operation = "";
        public string projectId = "";
        public bool dryRun;
        public string expectedProjectFingerprint = "";
        public BridgePayload payload = new BridgePayload();
    }
}
