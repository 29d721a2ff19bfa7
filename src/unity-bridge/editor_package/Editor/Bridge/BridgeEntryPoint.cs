using System;
using System.IO;
using System.Text;
using UnityEditor;
using UnityEngine;

namespace Kiv.Editor.Bridge
{
    // The method the Unity Editor runs with -executeMethod. It reads the
    // request named by -kivRequest, lets the command processor run it and
    // writes the result to -kivResult, both inside the project's .kiv/bridge.
    internal static class BridgeEntryPoint
    {
        private const string EntryFailedCode = "bridge.entry_failed";
        private const string EntryFailedSuffix = "：无法执行 Unity 命令。";

        public static void Run()
        {
            var placeholder = new BridgeCommand { schemaVersion = 1, commandId = "" };
            string resultPath = null;
            BridgeResult result;
            try
            {
                var args = Environment.GetCommandLineArgs();
                var requestPath = SafeBridgePath(ArgumentAfter(args, "-kivRequest"));
                resultPath = SafeBridgePath(ArgumentAfter(args, "-kivResult"));
                result = ReadAndProcess(requestPath, BridgeCommandProcessor.Process);
            }
            catch (Exception e)
            {
                result = BridgeResult.Fail(placeholder, EntryFailedCode, e.GetType().Name + EntryFailedSuffix);
            }

            if (resultPath != null)
            {
                WriteResultAtomically(resultPath, BridgeResultJson.Serialize(result));
            }

            if (Application.isBatchMode)
            {
                EditorApplication.Exit(result.status == BridgeResult.Succeeded ? 0 : 1);
            }
        }

        // The method an Editor opened for the user runs once the project is
        // loaded: it tells the back end that it is up by writing
        // {"schemaVersion": "0.1", "editorVersion": ...} to the file after
        // -kivResult, inside .kiv/bridge, and leaves the Editor open.
        public static void Handshake()
        {
            try
            {
                var path = SafeBridgePath(ArgumentAfter(Environment.GetCommandLineArgs(), "-kivResult"));
                var text = new StringBuilder("{\"schemaVersion\":\"0.1\",\"editorVersion\":");
                JsonWriter.WriteString(text, Application.unityVersion ?? "");
                text.Append('}');
                WriteResultAtomically(path, text.ToString());
            }
            catch (Exception e)
            {
                Debug.LogError("KIV: the hand-off handshake could not be written: " + e.Message);
            }
        }

        public static BridgeResult ReadAndProcess(string requestPath, Func<BridgeCommand, BridgeResult> process)
        {
            BridgeCommand command = null;
            try
            {
                var text = File.ReadAllText(requestPath, Encoding.UTF8);
                command = JsonUtility.FromJson<BridgeCommand>(text);
                return process(command);
            }
            catch (Exception e)
            {
                var failed = BridgeResult.Fail(command, EntryFailedCode, e.GetType().Name + EntryFailedSuffix);
                if (command != null && command.schemaVersion == 4)
                {
                    BridgeCommandProcessor.NormalizeVersion4(command, failed);
                }
                return failed;
            }
        }

        // The full path of `candidate`, which must lie inside the current
        // project's .kiv/bridge folder (letter case aside); a sibling folder
        // whose name merely starts with "bridge" is outside.
        public static string SafeBridgePath(string candidate)
        {
            var bridgeRoot = Path.GetFullPath(Path.Combine(BridgeCommandProcessor.ProjectRoot(), ".kiv", "bridge"));
            var full = Path.GetFullPath(candidate);
            if (!IsInside(full, bridgeRoot))
            {
                throw new UnauthorizedAccessException("桥接文件必须位于当前项目的 .kiv/bridge 目录中。");
            }
            return full;
        }

        internal static bool IsInside(string fullPath, string folderFullPath)
        {
            var prefix = folderFullPath.TrimEnd(Path.DirectorySeparatorChar, Path.AltDirectorySeparatorChar);
            if (!fullPath.StartsWith(prefix, StringComparison.OrdinalIgnoreCase) || fullPath.Length <= prefix.Length)
            {
                return false;
            }
            var next = fullPath[prefix.Length];
            return next == Path.DirectorySeparatorChar || next == Path.AltDirectorySeparatorChar;
        }

        internal static string ArgumentAfter(string[] args, string name)
        {
            var index = Array.IndexOf(args, name);
            if (index < 0 || index + 1 >= args.Length)
            {
                throw new ArgumentException("缺少桥接文件参数。");
            }
            return args[index + 1];
        }

        // A result file, written whole through "<name>.tmp".
        internal static void WriteResultAtomically(string path, string json)
        {
            AtomicFile.WriteText(path, json);
        }
    }
}
