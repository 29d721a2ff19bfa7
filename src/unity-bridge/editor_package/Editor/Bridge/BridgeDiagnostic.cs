using System;

namespace Kiv.Editor.Bridge
{
    [Serializable]
    internal sealed class BridgeDiagnostic
    {
        public string code = "";
        public string severity = "info";
        public string message = "";

        public static BridgeDiagnostic Info(string code, string message)
        {
            return new BridgeDiagnostic { code = code, severity = "info", message = message };
        }

        public static BridgeDiagnostic Warning(string code, string message)
        {
            return new BridgeDiagnostic { code = code, severity = "warning", message = message };
        }

        public static BridgeDiagnostic Error(string code, string message)
        {
            return new BridgeDiagnostic { code = code, severity = "error", message = message };
        }
    }
}
