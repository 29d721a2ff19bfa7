using System.Linq;
using Kiv.Editor.Bridge;
using UnityEngine;
using UnityEngine.SceneManagement;

namespace Kiv.Editor.Tests
{
    internal static class Commands
    {
        public static BridgeCommand Make(string operation, bool dryRun = true, int version = 4, string id = "cmd-1")
        {
            return new BridgeCommand
            {
                schemaVersion = version,
                commandId = id,
                operation = operation,
                projectId = "proj-1",
                dryRun = dryRun,
            };
        }

        // A mutating command as the back end sends it: with the current fingerprint.
        public static BridgeCommand Real(string operation, int version = 4, string id = "cmd-1")
        {
            var command = Make(operation, false, version, id);
            command.expectedProjectFingerprint = ProjectFingerprint.Compute();
            return command;
        }

        public static BridgeResult Run(BridgeCommand command)
        {
            return BridgeCommandProcessor.Process(command, BridgeCommandProcessor.SupportedEditorVersion);
        }

        public static string Codes(BridgeResult result)
        {
            return string.Join(",", result.diagnostics.Select(d => d.code));
        }

        public static void Expect(BridgeResult result, string status, string firstCode)
        {
            Check.Equal(status, result.status, "status (" + Codes(result) + ": " +
                string.Join(" / ", result.diagnostics.Select(d => d.message)) + ")");
            Check.Equal(firstCode, result.diagnostics.Count > 0 ? result.diagnostics[0].code : "", "first code");
        }

        public static GameObject Root(string name)
        {
            return new GameObject(name);
        }

        public static GameObject Child(GameObject parent, string name)
        {
            var go = new GameObject(name);
            go.transform.SetParent(parent.transform, false);
            return go;
        }

        public static string Id(GameObject go)
        {
            return UnityEditor.GlobalObjectId.GetGlobalObjectIdSlow(go).ToString();
        }
    }
}
