using System;
using System.Collections.Generic;
using System.IO;
using System.Linq;
using System.Text;
using UnityEditor;
using UnityEngine;

namespace Kiv.Editor.Bridge
{
    // The method the Unity Editor runs with -executeMethod for a production
    // line's commands. It reads the request named by -kivRequest, checks the
    // envelope and the production plan the request names (its bytes must hash
    // to the request's planHash), opens the line's work scene, runs the
    // operation and writes the result, pretty-printed, to -kivResult. Every
    // result of a command that got that far carries the observation of the
    // work scene after the operation. Each operation other than the
    // observation lives in the class of its area.
    internal static class YoxProductionEntryPoint
    {
        public const int SchemaVersion = 5;
        public const string FailedCode = "yox.production.failed";
        public const string PlanSchemaVersion = "0.1";

        private static readonly string[] SupportedEditorVersions = { "2022.3.22f1", "2022.3.22f1c1" };

        private delegate string Operation(BridgeCommand command, YoxObject plan, YoxResult result);

        // The nine production operations; each answers null when it succeeded,
        // else the message of its failure.
        private static readonly Dictionary<string, Operation> Operations = new Dictionary<string, Operation>
        {
            { "yox_prepare", Observe },
            { "yox_inspect", Observe },
            { "yox_assemble", YoxAssembly.Assemble },
            { "yox_turntable", YoxTurntable.Bake },
            { "yox_sdk_fix", YoxSdkFixes.Apply },
            { "yox_texture_import", YoxTextureImport.Import },
            { "yox_ft_patch", YoxFaceTrackingSession.Start },
            { "yox_outfit_remove", YoxOutfitRemoval.Remove },
            { "yox_optimizer", YoxOptimizer.SwitchByRequest },
        };

        // Lines of the Editor log that tell the back end which part of a
        // command runs ("[KIV] stage=" and the stage's word).
        public const string StageBridge = "[KIV] stage=bridge";
        public const string StagePreviews = "[KIV] stage=previews";
        public const string StageFinishing = "[KIV] stage=finishing";

        public static void Run()
        {
            Debug.Log(StageBridge);
            string resultPath = null;
            YoxResult result;
            try
            {
                var args = Environment.GetCommandLineArgs();
                var requestPath = BridgeEntryPoint.SafeBridgePath(BridgeEntryPoint.ArgumentAfter(args, "-kivRequest"));
                resultPath = BridgeEntryPoint.SafeBridgePath(BridgeEntryPoint.ArgumentAfter(args, "-kivResult"));
                result = ReadAndProcess(requestPath);
            }
            catch (Exception e)
            {
                result = YoxResult.Refused(null, e.GetType().Name + ": the production command could not run.");
            }
            if (YoxFaceTrackingSession.AwaitsPlayer(resultPath))
            {
                // The session writes the result when the player finishes
                // or cancels.
                return;
            }
            Debug.Log(StageFinishing);
            if (resultPath != null)
            {
                BridgeEntryPoint.WriteResultAtomically(resultPath, result.ToJson());
            }
            if (Application.isBatchMode)
            {
                EditorApplication.Exit(result.Succeeded ? 0 : 1);
            }
        }

        public static YoxResult ReadAndProcess(string requestPath)
        {
            BridgeCommand command = null;
            try
            {
                command = JsonUtility.FromJson<BridgeCommand>(File.ReadAllText(requestPath, Encoding.UTF8));
                return Process(command, Application.unityVersion, Application.isBatchMode);
            }
            catch (Exception e)
            {
                return YoxResult.Refused(command, e.GetType().Name + ": the production command could not run.");
            }
        }

        public static YoxResult Process(BridgeCommand command, string editorVersion, bool batchMode)
        {
            var refusal = CheckEnvelope(command, editorVersion, batchMode);
            if (refusal != null)
            {
                return YoxResult.Refused(command, refusal);
            }
            YoxObject plan;
            refusal = ReadPlan(command, out plan);
            if (refusal != null)
            {
                return YoxResult.Refused(command, refusal);
            }
            // yox_prepare makes the work scene; every other operation works in
            // it, so the fingerprint below is the work scene's.
            refusal = command.operation == "yox_prepare" ? YoxWorkScene.OpenOrCreate() : YoxWorkScene.Open();
            if (refusal != null)
            {
                return YoxResult.Refused(command, refusal);
            }
            var result = new YoxResult(command);
            if (!string.IsNullOrEmpty(command.expectedProjectFingerprint)
                && command.expectedProjectFingerprint != ProjectFingerprint.Compute())
            {
                result.Fail("The work project changed since it was inspected. Inspect it again.");
            }
            else
            {
                string failure;
                try
                {
                    failure = Operations[command.operation](command, plan, result);
                }
                catch (YoxFiles.Unreadable e)
                {
                    // A file of the line the operation needs is there but
                    // cannot be read; it is never taken for a missing one.
                    failure = e.Message;
                }
                if (failure != null)
                {
                    result.Fail(failure);
                }
                else if (YoxFaceTrackingSession.IsOpen)
                {
                    return result;
                }
            }
            try
            {
                FillReceiptData(result, command, plan, editorVersion);
            }
            catch (Exception e)
            {
                result.Fail(e.GetType().Name + ": the work scene could not be observed: " + e.Message);
            }
            return result;
        }

        private static string CheckEnvelope(BridgeCommand command, string editorVersion, bool batchMode)
        {
            if (command == null)
            {
                return "The production request could not be read.";
            }
            if (command.schemaVersion != SchemaVersion)
            {
                return "Production commands need request version 5.";
            }
            if (string.IsNullOrEmpty(command.commandId) || string.IsNullOrEmpty(command.projectId))
            {
                return "The production request has no command or line id.";
            }
            if (Array.IndexOf(SupportedEditorVersions, editorVersion) < 0)
            {
                return "This Editor is " + (string.IsNullOrEmpty(editorVersion) ? "unknown" : editorVersion)
                    + "; production needs 2022.3.22f1 or 2022.3.22f1c1.";
            }
            if (command.operation == null || !Operations.ContainsKey(command.operation))
            {
                return "Operation " + (command.operation ?? "") + " is not a production operation.";
            }
            if (command.operation == "yox_ft_patch" && batchMode)
            {
                return "The face-tracking patch runs only in an interactive Editor.";
            }
            if (command.dryRun != (command.operation == "yox_inspect"))
            {
                return "Only yox_inspect runs as a dry run.";
            }
            return null;
        }

        // The plan named by the payload's planRef, inside the project's
        // .kiv/bridge folder, whose bytes hash to the payload's planHash.
        private static string ReadPlan(BridgeCommand command, out YoxObject plan)
        {
            plan = null;
            var payload = command.payload ?? new BridgePayload();
            if (string.IsNullOrEmpty(payload.planRef) || string.IsNullOrEmpty(payload.planHash))
            {
                return "The production request names no plan.";
            }
            var root = BridgeCommandProcessor.ProjectRoot();
            var bridgeFolder = Path.GetFullPath(Path.Combine(root, ".kiv", "bridge"));
            var planPath = Path.GetFullPath(Path.Combine(root, payload.planRef));
            if (!BridgeEntryPoint.IsInside(planPath, bridgeFolder) || !File.Exists(planPath))
            {
                return "The production plan is missing from the bridge folder.";
            }
            var bytes = File.ReadAllBytes(planPath);
            if (BridgeCommandProcessor.Sha256Hex(bytes) != payload.planHash)
            {
                return "The production plan does not match its hash.";
            }
            object parsed;
            try
            {
                parsed = YoxJson.Parse(new UTF8Encoding(false, true).GetString(bytes));
            }
            catch (Exception e)
            {
                return "The production plan cannot be read: " + e.Message;
            }
            plan = parsed as YoxObject;
            if (plan == null || !Equals(plan.Get("schemaVersion"), PlanSchemaVersion))
            {
                return "The production plan has an unsupported version.";
            }
            if (!Equals(plan.Get("runId"), command.projectId))
            {
                return "The production plan belongs to another production line.";
            }
            return null;
        }

        // What every production result carries, whatever its operation: the
        // prefab candidates of the plan's sources, the fingerprint and Editor
        // version, what the work scene holds of the line's ownership record,
        // the sources the owned Avatar uses, the fit changes since the
        // baseline, the preview stills and the outfits' removal inventories.
        private static void FillReceiptData(YoxResult result, BridgeCommand command, YoxObject plan, string editorVersion)
        {
            var data = result.Data;
            var ownership = YoxOwnership.Load(command.projectId);
            var scene = YoxSceneObservation.Observe(ownership);
            var candidates = new List<YoxCandidate>();
            foreach (var source in plan.Get("sources") as List<object> ?? new List<object>())
            {
                candidates.AddRange(YoxCandidate.OfSource(source as YoxObject));
            }
            data.Set("prefabs", candidates.Select(c => (object)c.Record).ToList());
            data.Set("projectFingerprint", ProjectFingerprint.Compute());
            data.Set("editorVersion", editorVersion);
            data.Set("observedSelection", scene.ObservedSelection);
            if (scene.ActiveAvatar != null)
            {
                data.Set("avatarGlobalObjectId", scene.ActiveAvatarId);
                data.Set("avatarName", scene.ActiveAvatar.name);
            }
            data.Set("avatars", scene.Avatars);
            data.Set("instances", scene.Instances);
            if (scene.ActiveAvatar != null)
            {
                data.Set("usedSourceIds", YoxUsedSources.Of(scene.ActiveAvatar, plan));
            }
            data.Set("fitChanges", YoxFits.ObserveChanges(command.projectId, ownership));
            data.Set("previews", YoxPreviews.Render(command.commandId, scene.ActiveAvatar, candidates));
            YoxOutfitRemoval.AddFacts(data, scene);
            ObserveAvatar(data, scene, plan);
        }

        // The measurements of the owned active Avatar a production result
        // carries besides the observation: its face-tracking facts, texture
        // memory ([] without an Avatar), material use, material paths,
        // materials without their shader, the SDK's review and the
        // optimizer's warning.
        private static void ObserveAvatar(YoxObject data, YoxSceneObservation scene, YoxObject plan)
        {
            var faceTracking = YoxFaceTracking.Observe(scene, plan);
            data.Set("faceTracking", faceTracking);
            var avatar = scene.ActiveAvatar;
            if (avatar == null)
            {
                data.Set("textureMemory", new List<object>());
                return;
            }
            data.Set("textureMemory", YoxTextureMemory.Reports(scene));
            YoxMaterialFacts.Add(data, scene);
            data.Set("sdkReview", YoxSdkReview.Of(avatar).Record);
            var warnings = YoxOptimizer.Warnings(avatar, faceTracking);
            if (warnings.Count > 0)
            {
                data.Set("optimizerWarnings", warnings);
            }
        }

        // The result of an interactive command once the player is done: the
        // observation after it, as every production result carries.
        internal static YoxResult Complete(BridgeCommand command, YoxObject plan, string editorVersion)
        {
            var result = new YoxResult(command);
            FillReceiptData(result, command, plan, editorVersion);
            return result;
        }

        // yox_prepare and yox_inspect: the observation alone.
        private static string Observe(BridgeCommand command, YoxObject plan, YoxResult result)
        {
            return null;
        }
    }
}
