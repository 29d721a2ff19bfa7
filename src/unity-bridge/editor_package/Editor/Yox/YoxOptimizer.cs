using System;
using System.Collections.Generic;
using System.Linq;
using System.Reflection;
using UnityEditor;
using UnityEditor.SceneManagement;
using UnityEngine;

namespace Kiv.Editor.Bridge
{
    // Avatar Optimizer on the owned Avatar, switched on or off by request:
    // the optimizer package's avatar-wide component is added to the
    // Avatar's root or removed, the scene saved, and the result reports the
    // local measurement ("optimizerReport"): "before" the Avatar, "after" a
    // copy processed as a build would, never saved. Every result warns when
    // the optimizer is on and the Avatar relies on parameters driven from
    // outside ("optimizerWarnings").
    internal static class YoxOptimizer
    {
        public const int MaxStats = 64;
        public const string OscGimmickWarning = "osc_gimmick_possible";

        private static Type ComponentType
        {
            get { return YoxExternalNames.FindType(YoxExternalNames.OptimizerComponentType); }
        }

        // The operation yox_optimizer: null, or why the switch failed.
        public static string SwitchByRequest(BridgeCommand command, YoxObject plan, YoxResult result)
        {
            var request = plan.Get("optimizer") as YoxObject;
            if (request == null || !(request.Get("enabled") is bool))
            {
                return "The optimizer request is missing.";
            }
            var enabled = (bool)request.Get("enabled");
            var scene = YoxSceneObservation.Observe(YoxOwnership.Load(command.projectId));
            var avatar = scene.ActiveAvatar;
            if (avatar == null)
            {
                return "No owned avatar is in the work scene.";
            }
            var failure = Switch(avatar, enabled);
            if (failure != null)
            {
                return failure;
            }
            if (!EditorSceneManager.SaveScene(avatar.scene))
            {
                return "The work scene could not be saved after switching Avatar Optimizer.";
            }
            result.Data.Set("optimizerReport", Measure(avatar, enabled));
            return null;
        }

        // The warnings of the Avatar with the optimizer on, given its
        // face-tracking facts; none while it is off.
        public static List<object> Warnings(GameObject avatar, YoxObject faceTracking)
        {
            return IsOn(avatar) && ShowsOutsideControl(faceTracking) ? new List<object> { OscGimmickWarning } : new List<object>();
        }

        // Whether the Avatar relies on parameters driven from outside, which
        // the optimizer may break: a creator's face-tracking patch,
        // face-tracking parameters, or components of face-tracking tools.
        private static bool ShowsOutsideControl(YoxObject faceTracking)
        {
            var components = faceTracking.Get("components") as List<object> ?? new List<object>();
            return true.Equals(faceTracking.Get("manualReplayRequired"))
                || (faceTracking.Get("parameters") as List<object> ?? new List<object>()).Count > 0
                || components.OfType<string>().Any(c => c.Length > 0
                    && !c.StartsWith(YoxExternalNames.ModularAvatarNamespace, StringComparison.Ordinal));
        }

        // Whether the Avatar's root carries the optimizer's component.
        public static bool IsOn(GameObject avatar)
        {
            var type = ComponentType;
            return type != null && avatar.GetComponents<Component>().Any(c => type.IsInstanceOfType(c));
        }

        // Adds the component to the root when it is missing, or removes
        // every one under the Avatar; null, or why it could not.
        public static string Switch(GameObject avatar, bool enabled)
        {
            var type = ComponentType;
            if (enabled)
            {
                if (type == null)
                {
                    return "Avatar Optimizer is not installed in the work project.";
                }
                if (!IsOn(avatar))
                {
                    Undo.AddComponent(avatar, type);
                }
                return null;
            }
            if (type != null)
            {
                foreach (var component in avatar.GetComponentsInChildren<Component>(true).Where(c => type.IsInstanceOfType(c)).ToList())
                {
                    UnityEngine.Object.DestroyImmediate(component);
                }
            }
            return null;
        }

        // The local before/after measurement; "failed" with the reason when
        // the copy could not be processed.
        public static YoxObject Measure(GameObject avatar, bool enabled)
        {
            var report = new YoxObject();
            report.Set("localMeasurementOnly", true);
            report.Set("enabled", enabled);
            report.Set("measuredAt", YoxFiles.UtcNow100ns());
            var before = Metrics(avatar);
            string detail;
            var after = Processed(avatar, out detail);
            report.Set("detail", YoxFiles.Bounded(detail ?? "", YoxSdkReview.MaxTextChars));
            report.Set("state", after == null ? "failed" : "measured");
            report.Set("before", before);
            report.Set("after", after ?? Unmeasured());
            return report;
        }

        // The metrics of a copy of the Avatar that the build framework has
        // processed, in a preview scene that is closed again; null (and why)
        // when it could not be processed.
        private static YoxObject Processed(GameObject avatar, out string detail)
        {
            detail = null;
            var processor = YoxExternalNames.FindType(YoxExternalNames.AvatarProcessorType);
            var process = processor == null ? null : processor.GetMethod(YoxExternalNames.ProcessAvatar,
                BindingFlags.Public | BindingFlags.Static, null, new[] { typeof(GameObject) }, null);
            if (process == null)
            {
                detail = "The avatar build framework is not installed in the work project.";
                return null;
            }
            var preview = EditorSceneManager.NewPreviewScene();
            try
            {
                var copy = UnityEngine.Object.Instantiate(avatar);
                copy.name = avatar.name;
                UnityEngine.SceneManagement.SceneManager.MoveGameObjectToScene(copy, preview);
                process.Invoke(null, new object[] { copy });
                return Metrics(copy);
            }
            catch (Exception e)
            {
                detail = "The Avatar copy could not be processed: " + (e.InnerException ?? e).Message;
                return null;
            }
            finally
            {
                EditorSceneManager.ClosePreviewScene(preview);
            }
        }

        // The counts of the footprint with the SDK's ratings on the active
        // build platform.
        private static YoxObject Metrics(GameObject avatar)
        {
            var android = EditorUserBuildSettings.activeBuildTarget == BuildTarget.Android;
            var stats = new List<object>();
            string overall = null;
            try
            {
                overall = YoxSdkReview.Performance(avatar, android, stats);
            }
            catch (Exception)
            {
                stats.Clear();
            }
            var metrics = Counts(YoxFootprint.Of(avatar));
            metrics.Set("platform", android ? "android" : "pc");
            metrics.Set("overall", overall ?? "");
            metrics.Set("stats", stats.Take(MaxStats).ToList());
            return metrics;
        }

        private static YoxObject Counts(YoxFootprint footprint)
        {
            var metrics = new YoxObject();
            foreach (var member in footprint.Record().Members)
            {
                metrics.Set(member.Key, member.Value);
            }
            return metrics;
        }

        // The "after" of a report that measured nothing.
        private static YoxObject Unmeasured()
        {
            var metrics = Counts(new YoxFootprint { TextureComplete = false, MeshComplete = false });
            metrics.Set("platform", "");
            metrics.Set("overall", "");
            metrics.Set("stats", new List<object>());
            return metrics;
        }
    }
}
