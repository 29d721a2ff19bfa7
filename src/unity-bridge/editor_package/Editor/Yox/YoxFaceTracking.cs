using System;
using System.Collections.Generic;
using System.Globalization;
using System.IO;

namespace Kiv.Editor.Bridge
{
    // The face-tracking facts of a production result ("faceTracking"): what
    // the bridge observed of the owned Avatar's face-tracking readiness. The
    // observation starts as "no_avatar" and stays so until an owned Avatar is
    // found; the replay marker is read from the project either way.
    internal static class YoxFaceTracking
    {
        public const string NoAvatar = "no_avatar";
        public const string MarkerFile = "ProjectSettings/KIV.FaceTracking.json";

        public static YoxObject Observe()
        {
            var facts = new YoxObject();
            facts.Set("schemaVersion", "0.1");
            facts.Set("evidence", "unity_source");
            facts.Set("observedAt", DateTime.UtcNow.ToString("yyyy-MM-dd'T'HH:mm:ss.fffffff'Z'", CultureInfo.InvariantCulture));
            facts.Set("state", NoAvatar);
            facts.Set("runtime", "unknown");
            facts.Set("builtParameterBudget", "unknown");
            facts.Set("truncated", false);
            facts.Set("manualReplayRequired",
                File.Exists(Path.Combine(BridgeCommandProcessor.ProjectRoot(), MarkerFile)));
            facts.Set("expressionParametersObserved", false);
            facts.Set("sourceSyncedParameterBits", 0L);
            facts.Set("meshes", new List<object>());
            facts.Set("parameters", new List<object>());
            facts.Set("components", new List<object>());
            facts.Set("patchMenus", new List<object>());
            return facts;
        }
    }
}
