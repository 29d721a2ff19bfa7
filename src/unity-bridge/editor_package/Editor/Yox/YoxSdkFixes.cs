using System;
using System.Collections.Generic;
using System.Linq;
using UnityEditor;
using UnityEditor.SceneManagement;

namespace Kiv.Editor.Bridge
{
    // SDK fixes: a request may apply only fixes the SDK review of the owned
    // active Avatar offers; the result reports the fixes applied
    // ("sdkFixesApplied") and the observation after them.
    internal static class YoxSdkFixes
    {
        // The fix names the review offers; none while no owned Avatar is
        // observed.
        public static HashSet<string> Offered(YoxSceneObservation scene)
        {
            var offered = new HashSet<string>(StringComparer.Ordinal);
            if (scene.ActiveAvatar != null)
            {
                offered.UnionWith(YoxSdkReview.Of(scene.ActiveAvatar).Issues.Where(i => i.Fix != null).Select(i => i.Text));
            }
            return offered;
        }

        public static string Apply(BridgeCommand command, YoxObject plan, YoxResult result)
        {
            var fixes = plan.Get("sdkFixes") as List<object>;
            if (fixes == null || fixes.Count == 0)
            {
                return "The SDK fix request names no fix.";
            }
            var scene = YoxSceneObservation.Observe(YoxOwnership.Load(command.projectId));
            var offered = Offered(scene);
            foreach (var fix in fixes)
            {
                var id = fix as string;
                if (id == null || !offered.Contains(id))
                {
                    return "SDK fix " + (id ?? "") + " is not offered for this avatar.";
                }
            }
            var applied = new List<object>();
            foreach (var id in fixes.Cast<string>().Distinct(StringComparer.Ordinal))
            {
                // Each fix is taken from a fresh review: an earlier fix may
                // have changed what the next one works on.
                var issue = YoxSdkReview.Of(scene.ActiveAvatar).Issues.FirstOrDefault(i => i.Fix != null && i.Text == id);
                if (issue == null)
                {
                    continue;
                }
                try
                {
                    issue.Fix();
                }
                catch (Exception e)
                {
                    return "SDK fix " + id + " failed: " + (e.InnerException ?? e).Message;
                }
                applied.Add(id);
            }
            result.Data.Set("sdkFixesApplied", applied);
            if (!EditorSceneManager.SaveScene(scene.ActiveAvatar.scene))
            {
                return "The work scene could not be saved after the SDK fixes.";
            }
            AssetDatabase.SaveAssets();
            return null;
        }
    }
}
