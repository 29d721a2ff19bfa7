using System;
using System.Collections.Generic;

namespace Kiv.Editor.Bridge
{
    [Serializable]
    internal sealed class BridgeResult
    {
        public int schemaVersion = 1;
        public string commandId = "";
        public string operation = "";
        public string status = "rejected";
        public List<string> changedPaths = new List<string>();
        public List<BridgeDiagnostic> diagnostics = new List<BridgeDiagnostic>();
        public BridgeData data = new BridgeData();

        public const string Succeeded = "succeeded";
        public const string Failed = "failed";
        public const string Rejected = "rejected";

        public static BridgeResult Success(BridgeCommand command)
        {
            return new BridgeResult { commandId = command.commandId, status = Succeeded };
        }

        public static BridgeResult Reject(BridgeCommand command, string code, string message)
        {
            return Refusal(command, Rejected, code, message);
        }

        public static BridgeResult Fail(BridgeCommand command, string code, string message)
        {
            return Refusal(command, Failed, code, message);
        }

        private static BridgeResult Refusal(BridgeCommand command, string status, string code, string message)
        {
            var result = new BridgeResult
            {
                commandId = command == null || string.IsNullOrWhiteSpace(command.commandId) ? "unknown" : command.commandId,
                status = status,
            };
            result.diagnostics.Add(BridgeDiagnostic.Error(code, message));
            return result;
        }

        public BridgeResult AddInfo(string code, string message)
        {
            diagnostics.Add(BridgeDiagnostic.Info(code, message));
            return this;
        }
    }
}
