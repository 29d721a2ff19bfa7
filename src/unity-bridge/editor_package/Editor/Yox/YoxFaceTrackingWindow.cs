using UnityEditor;
using UnityEngine;

namespace Kiv.Editor.Bridge
{
    // The window of the session: what the creator's menu did, and the
    // player's two answers.
    internal sealed class YoxFaceTrackingWindow : EditorWindow
    {
        private void OnGUI()
        {
            var session = YoxFaceTrackingSession.Current;
            if (session == null)
            {
                return;
            }
            GUILayout.Label("Creator patch: " + session.Menu.MenuPath + " (" + session.Menu.ScriptPath + ")");
            GUILayout.Label("Avatar: " + (session.Avatar == null ? "" : session.Avatar.name));
            GUILayout.Label(session.Status);
            if (session.MenuRan && GUILayout.Button(YoxFaceTrackingSession.FinishLabel))
            {
                YoxFaceTrackingSession.Finish();
            }
            else if (GUILayout.Button(YoxFaceTrackingSession.CancelLabel))
            {
                YoxFaceTrackingSession.Cancel();
            }
        }

        // Closing the window is the player's cancel.
        private void OnDestroy()
        {
            YoxFaceTrackingSession.Cancel();
        }
    }
}
