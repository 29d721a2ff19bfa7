using System.Collections.Generic;

namespace Kiv.Editor.Bridge
{
    // A production result: the envelope the back end checks and the
    // operation's data document.
    internal sealed class YoxResult
    {
        public readonly string CommandId;
        public readonly string Operation;
        public string Status = BridgeResult.Succeeded;
        public readonly List<string> ChangedPaths = new List<string>();
        public readonly List<BridgeDiagnostic> Diagnostics = new List<BridgeDiagnostic>();
        public readonly YoxObject Data = new YoxObject();

        public YoxResult(BridgeCommand command)
        {
            CommandId = command == null ? "" : command.commandId ?? "";
            Operation = command == null ? "" : command.operation ?? "";
        }

        public bool Succeeded { get { return Status == BridgeResult.Succeeded; } }

        public static YoxResult Refused(BridgeCommand command, string message)
        {
            var result = new YoxResult(command);
            result.Fail(message);
            return result;
        }

        public void Fail(string message)
        {
            Status = BridgeResult.Failed;
            Diagnostics.Add(BridgeDiagnostic.Error(YoxProductionEntryPoint.FailedCode, message));
        }

        public string ToJson()
        {
            var diagnostics = new List<object>();
            foreach (var d in Diagnostics)
            {
                var item = new YoxObject();
                item.Set("code", d.code);
                item.Set("severity", d.severity);
                item.Set("message", d.message);
                diagnostics.Add(item);
            }
            var document = new YoxObject();
            document.Set("schemaVersion", (long)YoxProductionEntryPoint.SchemaVersion);
            document.Set("commandId", CommandId);
            document.Set("operation", Operation);
            document.Set("status", Status);
            document.Set("changedPaths", new List<object>(ChangedPaths));
            document.Set("diagnostics", diagnostics);
            document.Set("data", Data);
            return YoxJson.Pretty(document);
        }
    }
}
