using System.Collections.Generic;
using System.IO;
using System.Linq;
using System.Text;
using Kiv.Editor.Bridge;
using UnityEngine;

namespace Kiv.Editor.Tests
{
    // The production entry point: its envelope, the plan it verifies, and the
    // receipt data every production result carries.
    internal static class YoxProductionTests
    {
        private const string PlanRef = ".kiv/bridge/run1-c1.yox-plan.json";

        // Writes the plan text and returns a request naming it by its hash;
        // the project gets its work scene first unless the request makes it.
        private static BridgeCommand Request(TempProject p, string operation, string planText)
        {
            if (operation != "yox_prepare" && !YoxWorkScene.Exists())
            {
                YoxWorkScene.OpenOrCreate();
            }
            p.Write(PlanRef, planText);
            var command = new BridgeCommand
            {
                schemaVersion = 5,
                commandId = "run1-c1",
                operation = operation,
                projectId = "run1",
                dryRun = operation == "yox_inspect",
            };
            command.payload.planRef = PlanRef;
            command.payload.planHash = BridgeCommandProcessor.Sha256Hex(Encoding.UTF8.GetBytes(planText));
            return command;
        }

        private static string Plan(string members = "")
        {
            return "{\n  \"schemaVersion\": \"0.1\",\n  \"runId\": \"run1\",\n  \"sources\": [],\n  \"selection\": null"
                + members + "\n}";
        }

        private static YoxResult Run(BridgeCommand command, string editor = "2022.3.22f1", bool batch = true)
        {
            return YoxProductionEntryPoint.Process(command, editor, batch);
        }

        private static void ExpectFailed(YoxResult result, string message)
        {
            Check.Equal("failed", result.Status, "status");
            Check.Equal(1, result.Diagnostics.Count, "diagnostics");
            Check.Equal("yox.production.failed", result.Diagnostics[0].code, "code");
            Check.Equal("error", result.Diagnostics[0].severity, "severity");
            Check.Equal(message, result.Diagnostics[0].message, "message");
        }

        [Test]
        private static void EnvelopeRefusals(TempProject p)
        {
            var cases = new List<KeyValuePair<System.Action<BridgeCommand>, string>>
            {
                Case(c => c.schemaVersion = 4, "Production commands need request version 5."),
                Case(c => c.commandId = "", "The production request has no command or line id."),
                Case(c => c.projectId = "", "The production request has no command or line id."),
                Case(c => c.operation = "inspect_project", "Operation inspect_project is not a production operation."),
                Case(c => c.dryRun = false, "Only yox_inspect runs as a dry run."),
                Case(c => { c.operation = "yox_prepare"; c.dryRun = true; }, "Only yox_inspect runs as a dry run."),
                Case(c => c.operation = "yox_ft_patch", "The face-tracking patch runs only in an interactive Editor."),
                Case(c => c.payload.planRef = "", "The production request names no plan."),
                Case(c => c.payload.planRef = "Assets/plan.json", "The production plan is missing from the bridge folder."),
                Case(c => c.payload.planRef = ".kiv/bridge/../../Assets/x.json", "The production plan is missing from the bridge folder."),
                Case(c => c.payload.planHash = c.payload.planHash.ToUpperInvariant(), "The production plan does not match its hash."),
                Case(c => c.payload.planHash = "sha256:" + c.payload.planHash, "The production plan does not match its hash."),
                Case(c => c.expectedProjectFingerprint = "v1:other",
                    "The work project changed since it was inspected. Inspect it again."),
            };
            foreach (var c in cases)
            {
                var command = Request(p, "yox_inspect", Plan());
                c.Key(command);
                ExpectFailed(Run(command), c.Value);
            }
            ExpectFailed(Run(Request(p, "yox_inspect", Plan()), "2022.3.22f2"),
                "This Editor is 2022.3.22f2; production needs 2022.3.22f1 or 2022.3.22f1c1.");
            ExpectFailed(Run(Request(p, "yox_inspect", Plan()), "2022.3.22F1"),
                "This Editor is 2022.3.22F1; production needs 2022.3.22f1 or 2022.3.22f1c1.");
            Check.Equal("succeeded", Run(Request(p, "yox_inspect", Plan()), "2022.3.22f1c1").Status, "c1 release");
        }

        private static KeyValuePair<System.Action<BridgeCommand>, string> Case(System.Action<BridgeCommand> change, string message)
        {
            return new KeyValuePair<System.Action<BridgeCommand>, string>(change, message);
        }

        [Test]
        private static void PlanOfAnotherLineOrVersionIsRefused(TempProject p)
        {
            ExpectFailed(Run(Request(p, "yox_inspect", Plan().Replace("run1", "run2"))),
                "The production plan belongs to another production line.");
            ExpectFailed(Run(Request(p, "yox_inspect", Plan().Replace("0.1", "0.2"))),
                "The production plan has an unsupported version.");
            Check.True(Run(Request(p, "yox_inspect", "{ not json")).Diagnostics[0].message
                .StartsWith("The production plan cannot be read: "), "unreadable plan");
        }

        [Test]
        private static void InspectionReportsTheReceiptData(TempProject p)
        {
            var command = Request(p, "yox_inspect", Plan());
            command.expectedProjectFingerprint = ProjectFingerprint.Compute();
            var result = Run(command);
            Check.Equal("succeeded", result.Status, "status");
            var text = result.ToJson();
            var document = (YoxObject)YoxJson.Parse(text);
            Check.Seq(new[] { "schemaVersion", "commandId", "operation", "status", "changedPaths", "diagnostics", "data" },
                document.Members.Select(m => m.Key), "result keys");
            Check.Equal((object)5L, document.Get("schemaVersion"), "version");
            Check.Equal((object)"run1-c1", document.Get("commandId"), "command id");
            Check.Equal((object)"yox_inspect", document.Get("operation"), "operation");
            var data = (YoxObject)document.Get("data");
            Check.Seq(new[] { "prefabs", "projectFingerprint", "editorVersion", "observedSelection", "avatars", "instances",
                "fitChanges", "previews", "outfitRemoval", "outfitRemovalApplied", "faceTracking", "textureMemory" },
                data.Members.Select(m => m.Key), "data keys");
            Check.Equal((object)ProjectFingerprint.Compute(), data.Get("projectFingerprint"), "fingerprint");
            Check.Equal((object)"2022.3.22f1", data.Get("editorVersion"), "editor");
            Check.True(data.Has("observedSelection") && data.Get("observedSelection") == null, "no observed selection");
            var facts = (YoxObject)data.Get("faceTracking");
            Check.Equal(14, facts.Members.Count(), "face-tracking keys");
            Check.Equal((object)"no_avatar", facts.Get("state"), "state");
            Check.Equal((object)false, facts.Get("manualReplayRequired"), "no marker");
            Check.True(text.Contains("\n  \"data\": {\n    \"prefabs\": [],"), "pretty text: " + text);

            p.Write(YoxFaceTracking.MarkerFile, "{}");
            var marked = (YoxObject)Run(Request(p, "yox_inspect", Plan())).Data.Get("faceTracking");
            Check.Equal((object)true, marked.Get("manualReplayRequired"), "marker");
        }

        [Test]
        private static void RequestPartsAreCheckedAgainstWhatIsObserved(TempProject p)
        {
            const string change = "{\"path\": \"Assets/T.png\", \"platform\": \"pc\", \"maxSize\": 1024, \"format\": \"BC7\"}";
            ExpectFailed(Run(Request(p, "yox_texture_import", Plan(",\n\"textureChanges\": [" + change + ", " + change + "]"))),
                "Choose distinct reviewed texture paths.");
            ExpectFailed(Run(Request(p, "yox_texture_import", Plan(",\n\"textureChanges\": [" + change + "]"))),
                YoxTextureImport.ScopeMessage);
            ExpectFailed(Run(Request(p, "yox_texture_import", Plan(",\n\"textureChanges\": []"))),
                YoxTextureImport.ScopeMessage);

            const string removal = "{\"sourceId\": \"s1\", \"avatarGlobalObjectId\": \"g\", \"roots\": [], \"objects\": [], \"blockedReason\": ";
            ExpectFailed(Run(Request(p, "yox_outfit_remove", Plan(",\n\"outfitRemoval\": " + removal + "\"inventory_limit\"}"))),
                "The outfit removal is blocked: inventory_limit.");
            ExpectFailed(Run(Request(p, "yox_outfit_remove", Plan(",\n\"outfitRemoval\": " + removal + "\"\"}"))),
                "The outfit removal no longer matches the work scene. Inspect the project again.");
            ExpectFailed(Run(Request(p, "yox_outfit_remove", Plan())), "The outfit removal request is malformed.");

            ExpectFailed(Run(Request(p, "yox_sdk_fix", Plan(",\n\"sdkFixes\": [\"fix-a\"]"))),
                "SDK fix fix-a is not offered for this avatar.");
            ExpectFailed(Run(Request(p, "yox_optimizer", Plan(",\n\"optimizer\": {\"enabled\": true}"))),
                "No owned avatar is in the work scene.");
            ExpectFailed(Run(Request(p, "yox_optimizer", Plan())), "The optimizer request is missing.");

            const string patch = "{\"menuId\": \"m\", \"avatarGlobalObjectId\": \"g\", \"confirmTrustedCode\": ";
            ExpectFailed(Run(Request(p, "yox_ft_patch", Plan(",\n\"faceTrackingPatch\": " + patch + "false}")), batch: false),
                "Confirm that the creator's patch may run before it is applied.");
            ExpectFailed(Run(Request(p, "yox_ft_patch", Plan(",\n\"faceTrackingPatch\": " + patch + "true}")), batch: false),
                "No owned avatar is in the work scene.");

            ExpectFailed(Run(Request(p, "yox_assemble", Plan().Replace("\"selection\": null",
                "\"selection\": {\"avatarPrefab\": \"Assets/A.prefab\", \"outfits\": []}"))), "The assembly needs 1 to 64 outfits.");
            ExpectFailed(Run(Request(p, "yox_assemble", Plan().Replace("\"selection\": null",
                "\"selection\": {\"avatarPrefab\": \"Assets/A.prefab\", \"outfits\": [{\"sourceId\": \"s1\", \"fit\": {\"objects\": [{\"path\": \"Hips\"}]}}]}"))),
                "The fit of s1 is malformed.");
        }

        [Test]
        private static void ResultFileOfAnUnreadableRequest(TempProject p)
        {
            var request = p.Write(".kiv/bridge/bad.request.json", "not json");
            var result = YoxProductionEntryPoint.ReadAndProcess(request);
            Check.Equal("failed", result.Status, "status");
            Check.Equal("yox.production.failed", result.Diagnostics[0].code, "code");
            Check.Equal("", result.CommandId, "command id");
            Check.True(result.ToJson().Contains("\"schemaVersion\": 5"), "version 5");
        }

        // A file that is not there reads as none; one that is there but
        // cannot be read says which and why, and a command that needs it
        // fails rather than take it for a missing one.
        [Test]
        private static void UnreadableFilesAreToldApartFromMissingOnes(TempProject p)
        {
            Check.Equal(null, YoxFiles.ReadObject(p.Path_(".kiv/none.json"), 64), "missing");
            Check.Equal(null, YoxFiles.ReadObject(p.Path_(".kiv/gone/none.json"), 64), "missing folder");
            Check.Equal((object)1L, YoxFiles.ReadObject(p.Write(".kiv/a.json", "{\"a\": 1}"), 64).Get("a"), "read");
            Directory.CreateDirectory(p.Path_(".kiv/folder.json"));
            File.WriteAllBytes(p.Path_(".kiv/latin1.json"), new byte[] { 0x22, 0xE9, 0x22 });
            p.Write(".kiv/big.json", "{\"a\": \"" + new string('x', 64) + "\"}");
            p.Write(".kiv/text.json", "not json");
            p.Write(".kiv/list.json", "[1]");
            var cases = new Dictionary<string, string>
            {
                { "folder.json", "it is a folder" },
                { "latin1.json", "it is not UTF-8" },
                { "big.json", "it is larger than 64 bytes" },
                { "text.json", "it is not JSON (value expected at 0)" },
                { "list.json", "it is not a JSON object" },
            };
            foreach (var c in cases)
            {
                var e = Check.Throws<YoxFiles.Unreadable>(() => YoxFiles.ReadObject(p.Path_(".kiv/" + c.Key), 64));
                Check.Equal(".kiv/" + c.Key + " cannot be read: " + c.Value, e.Message, c.Key);
            }

            p.Write(YoxOwnership.FilePath, "{\"schemaVersion\": \"0.1\", ");
            var result = Run(Request(p, "yox_inspect", Plan()));
            Check.Equal("failed", result.Status, "status");
            Check.True(result.Diagnostics[0].message.Contains(YoxOwnership.FilePath + " cannot be read: it is not JSON"),
                result.Diagnostics[0].message);
        }

        [Test]
        private static void JsonKeepsMemberOrderAndTheLastRepeatedValue(TempProject p)
        {
            var parsed = (YoxObject)YoxJson.Parse("{\"b\": 1, \"a\": [true, null, 2.5, \"x\\u00e9\"], \"b\": 3}");
            Check.Seq(new[] { "b", "a" }, parsed.Members.Select(m => m.Key), "order");
            Check.Equal((object)3L, parsed.Get("b"), "last value");
            Check.Equal("{\n  \"b\": 3,\n  \"a\": [\n    true,\n    null,\n    2.5,\n    \"x\u00e9\"\n  ]\n}", YoxJson.Pretty(parsed), "pretty");
            Check.Equal("{}", YoxJson.Pretty(new YoxObject()), "empty object");
            foreach (var bad in new[] { "", "{", "[1,]", "{\"a\" 1}", "tru", "\"a", "1 2" })
            {
                Check.Throws<System.FormatException>(() => YoxJson.Parse(bad));
            }
        }
    }
}
