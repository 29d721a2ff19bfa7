using System;
using System.Diagnostics;
using System.IO;
using System.Text;
using Kiv.Editor.Bridge;
using UnityEditor;
using UnityEngine;

namespace Kiv.Editor.Tests
{
    internal static class EntryTests
    {
        [Test]
        private static void SafeBridgePathStaysInsideTheBridgeFolder(TempProject p)
        {
            var bridge = Path.Combine(p.Root, ".kiv", "bridge");
            Check.Equal(Path.Combine(bridge, "a.result.json"), BridgeEntryPoint.SafeBridgePath(Path.Combine(bridge, "a.result.json")));
            Check.Equal(Path.Combine(bridge, "sub", "x.json"), BridgeEntryPoint.SafeBridgePath(Path.Combine(bridge, "sub", "..", "sub", "x.json")));
            // Letter case aside (Windows paths compare without case).
            var upper = Path.Combine(p.Root, ".KIV", "Bridge", "a.json");
            Check.Equal(upper, BridgeEntryPoint.SafeBridgePath(upper));
            // Relative candidates resolve against the current folder.
            var saved = Directory.GetCurrentDirectory();
            Directory.SetCurrentDirectory(p.Root);
            try
            {
                Check.Equal(Path.Combine(bridge, "r.json"), BridgeEntryPoint.SafeBridgePath(".kiv/bridge/r.json"));
            }
            finally
            {
                Directory.SetCurrentDirectory(saved);
            }
            foreach (var outside in new[] { Path.Combine(p.Root, ".kiv", "bridge2", "a.json"), bridge,
                Path.Combine(bridge, "..", "a.json"), Path.Combine(p.Root, "Assets", "a.json"), "/tmp/a.json" })
            {
                var e = Check.Throws<UnauthorizedAccessException>(() => BridgeEntryPoint.SafeBridgePath(outside));
                Check.Equal("桥接文件必须位于当前项目的 .kiv/bridge 目录中。", e.Message);
            }
        }

        [Test]
        private static void ReadAndProcessReportsEntryFailures(TempProject p)
        {
            var bad = p.Write(".kiv/bridge/bad.request.json", "not json");
            var result = BridgeEntryPoint.ReadAndProcess(bad, BridgeCommandProcessor.Process);
            Commands.Expect(result, "failed", "bridge.entry_failed");
            Check.Equal("unknown", result.commandId);
            Check.Equal("ArgumentException：无法执行 Unity 命令。", result.diagnostics[0].message);

            var missing = BridgeEntryPoint.ReadAndProcess(p.Path_(".kiv/bridge/none.json"), BridgeCommandProcessor.Process);
            Check.Equal("FileNotFoundException：无法执行 Unity 命令。", missing.diagnostics[0].message);

            // A parsed command is echoed: its id and, for version 4, its operation.
            var good = p.Write(".kiv/bridge/ok.request.json", "{\"schemaVersion\":4,\"commandId\":\"c-9\",\"operation\":\"inspect_project\"}");
            var thrown = BridgeEntryPoint.ReadAndProcess(good, c => { throw new InvalidOperationException("x"); });
            Commands.Expect(thrown, "failed", "bridge.entry_failed");
            Check.Equal("c-9", thrown.commandId);
            Check.Equal(4, thrown.schemaVersion);
            Check.Equal("inspect_project", thrown.operation);
            Check.Equal("InvalidOperationException：无法执行 Unity 命令。", thrown.diagnostics[0].message);
        }

        [Test]
        private static void RunWithoutRequestArgumentWritesNothingAndExitsOne(TempProject p)
        {
            int? exit = null;
            EditorApplication.StubExit = code => exit = code;
            Application.isBatchMode = true;
            BridgeEntryPoint.Run();
            Check.Equal((int?)1, exit, "exit code");
            Check.True(!p.Exists(".kiv"), "no result file");
            exit = null;
            Application.isBatchMode = false;
            BridgeEntryPoint.Run();
            Check.Equal((int?)null, exit, "an interactive Editor keeps running");
        }

        [Test]
        private static void ArgumentsFollowTheirSwitch(TempProject p)
        {
            Check.Equal("b", BridgeEntryPoint.ArgumentAfter(new[] { "unity", "-kivRequest", "b", "-kivRequest", "c" }, "-kivRequest"));
            foreach (var args in new[] { new[] { "unity" }, new[] { "unity", "-kivRequest" } })
            {
                var e = Check.Throws<ArgumentException>(() => BridgeEntryPoint.ArgumentAfter(args, "-kivRequest"));
                Check.Equal("缺少桥接文件参数。", e.Message);
            }
            Check.Throws<IOException>(() => BridgeEntryPoint.WriteResultAtomically("result.json", "{}"));
        }

        [Test]
        private static void WriteResultReplacesAnEarlierFile(TempProject p)
        {
            var path = p.Write(".kiv/bridge/x.result.json", "an earlier, much longer result text");
            BridgeEntryPoint.WriteResultAtomically(path, "{}");
            Check.Equal("{}", p.Read(".kiv/bridge/x.result.json"));
            Check.True(!File.Exists(path + ".tmp"), "no temporary file left");
            BridgeEntryPoint.WriteResultAtomically(p.Path_(".kiv/bridge/new/y.result.json"), "{\"a\":1}");
            Check.Equal("{\"a\":1}", p.Read(".kiv/bridge/new/y.result.json"));
        }

        // The whole entry point in the mono Editor host, as a batch Editor runs it.
        private static int Host(TempProject p, string request, string result, out string stdout)
        {
            var here = Path.GetDirectoryName(typeof(EntryTests).Assembly.Location);
            var args = "\"" + Path.Combine(here, "KivEditorHost.exe") + "\" -batchmode -quit -projectPath \"" + p.Root +
                "\" -executeMethod Kiv.Editor.Bridge.BridgeEntryPoint.Run";
            if (request != null) args += " -kivRequest \"" + request + "\"";
            if (result != null) args += " -kivResult \"" + result + "\"";
            var mono = Path.Combine(Path.GetDirectoryName(Path.GetDirectoryName(typeof(object).Assembly.Location)), "..", "..", "bin", "mono");
            var info = new ProcessStartInfo(File.Exists(mono) ? mono : "mono", args)
            {
                UseShellExecute = false,
                RedirectStandardOutput = true,
                RedirectStandardError = true,
            };
            using (var process = Process.Start(info))
            {
                stdout = process.StandardOutput.ReadToEnd() + process.StandardError.ReadToEnd();
                process.WaitForExit();
                return process.ExitCode;
            }
        }

        [Test]
        private static void HostRunsTheEntryPointLikeABatchEditor(TempProject p)
        {
            p.Write("ProjectSettings/ProjectVersion.txt", "m_EditorVersion: 2022.3.22f1\nm_EditorVersionWithRevision: x\n");
            string output;
            var request = p.Write(".kiv/bridge/c1.request.json", File.ReadAllText(Path.Combine(Runner.GoldenDir, "inspect_project_dry_run.request.json")));
            var resultPath = p.Path_(".kiv/bridge/c1.result.json");
            p.Write(".kiv/bridge/c1.result.json", new string('x', 5000));
            Check.Equal(0, Host(p, request, resultPath, out output), "exit code of a success: " + output);
            var result = JsonUtility.FromJson<BridgeResult>(p.Read(".kiv/bridge/c1.result.json"));
            Check.Equal("project-inspect-01", result.commandId);
            Check.Equal("succeeded", result.status);
            Check.True(result.data.projectFingerprint.StartsWith("v1:"), "fingerprint");

            // Another Editor version: a rejection ends the Editor with 1.
            p.Write("ProjectSettings/ProjectVersion.txt", "m_EditorVersion: 2022.3.22f1c1\n");
            Check.Equal(1, Host(p, request, resultPath, out output), "exit code of a rejection");
            Check.True(p.Read(".kiv/bridge/c1.result.json").Contains("2022.3.22f1c1"), "names the version");

            // A non-JSON request: a failed result for "unknown".
            p.Write(".kiv/bridge/c1.request.json", "{ nope");
            Check.Equal(1, Host(p, request, resultPath, out output), "exit code of a failure");
            var failed = JsonUtility.FromJson<BridgeResult>(p.Read(".kiv/bridge/c1.result.json"));
            Check.Equal("unknown", failed.commandId);
            Check.Equal("bridge.entry_failed", failed.diagnostics[0].code);

            // A result path in a sibling folder: nothing is written.
            var sibling = p.Path_(".kiv/bridge2/c1.result.json");
            Check.Equal(1, Host(p, request, sibling, out output), "exit code");
            Check.True(!p.Exists(".kiv/bridge2"), "no result outside the bridge folder");
            Check.Equal(1, Host(p, null, resultPath + "2", out output), "missing request switch");
            Check.True(!p.Exists(".kiv/bridge/c1.result.json2"), "no result without a request path");
        }
    }
}
