using System;
using UnityEditor;
using UnityEditor.SceneManagement;
using UnityEngine;

namespace Kiv.Editor.Bridge
{
    // The interactive session of a creator's face-tracking patch
    // ("yox_ft_patch", in an Editor the player sees). The request must carry
    // the player's confirmation that the creator's code may run, name the
    // owned active Avatar and a menu the observation offers. The entry point
    // then returns without a result; a window runs the creator's menu on the
    // selected Avatar and waits for the player. Finish writes the replay
    // marker, saves, observes and writes the result; Cancel (or closing the
    // window) writes a failed one. Either ends the Editor.
    internal static class YoxFaceTrackingSession
    {
        public const string Title = "KIV Face Tracking";
        public const string FinishLabel = "Finish";
        public const string CancelLabel = "Cancel";
        public const string CancelledMessage = "The player cancelled the creator's face-tracking patch.";

        private static Session open;

        public static bool IsOpen { get { return open != null; } }

        internal sealed class Session
        {
            public BridgeCommand Command;
            public YoxObject Plan;
            public YoxFaceTracking.Menu Menu;
            public GameObject Avatar;
            public string ResultPath;
            public string Status = "Running the creator's menu...";
            public bool MenuRan;
            public bool Ended;
        }

        public static string Start(BridgeCommand command, YoxObject plan, YoxResult result)
        {
            var patch = plan.Get("faceTrackingPatch") as YoxObject;
            if (patch == null || YoxObject.TextOf(patch, "menuId") == null
                || YoxObject.TextOf(patch, "avatarGlobalObjectId") == null)
            {
                return "The face-tracking patch request is malformed.";
            }
            if (!true.Equals(patch.Get("confirmTrustedCode")))
            {
                return "Confirm that the creator's patch may run before it is applied.";
            }
            var scene = YoxSceneObservation.Observe(YoxOwnership.Load(command.projectId));
            if (scene.ActiveAvatar == null)
            {
                return "No owned avatar is in the work scene.";
            }
            if (scene.ActiveAvatarId != YoxObject.TextOf(patch, "avatarGlobalObjectId"))
            {
                return "The face-tracking patch names another Avatar than the line's.";
            }
            var menuId = YoxObject.TextOf(patch, "menuId");
            var menu = YoxFaceTracking.PatchMenus(plan).Find(m => m.Id == menuId);
            if (menu == null)
            {
                return "The face-tracking patch menu is no longer offered.";
            }
            open = new Session { Command = command, Plan = plan, Menu = menu, Avatar = scene.ActiveAvatar };
            EditorWindow.GetWindow<YoxFaceTrackingWindow>(true, Title).Show();
            EditorApplication.delayCall += RunMenu;
            return null;
        }

        // Called by the entry point with the result file of the command:
        // true when a session answers it later.
        public static bool AwaitsPlayer(string resultPath)
        {
            if (open == null)
            {
                return false;
            }
            open.ResultPath = resultPath;
            return true;
        }

        internal static Session Current { get { return open; } }

        // The creator's menu runs on the selected Avatar, as creators'
        // menus expect.
        private static void RunMenu()
        {
            var session = open;
            if (session == null || session.Ended)
            {
                return;
            }
            Selection.activeGameObject = session.Avatar;
            try
            {
                session.MenuRan = EditorApplication.ExecuteMenuItem(session.Menu.MenuPath);
                session.Status = session.MenuRan
                    ? "The creator's menu " + session.Menu.MenuPath + " ran. Check the Avatar, then Finish, or Cancel to undo."
                    : "The creator's menu " + session.Menu.MenuPath + " did not run. Cancel to undo.";
            }
            catch (Exception e)
            {
                Debug.LogError("KIV: the creator's menu failed: " + e);
                session.Status = "The creator's menu failed: " + (e.InnerException ?? e).Message + " Cancel to undo.";
            }
        }

        public static void Finish()
        {
            var session = open;
            if (session == null || session.Ended || !session.MenuRan)
            {
                return;
            }
            session.Ended = true;
            YoxResult result;
            try
            {
                WriteMarker(session);
                EditorSceneManager.SaveOpenScenes();
                AssetDatabase.SaveAssets();
                result = YoxProductionEntryPoint.Complete(session.Command, session.Plan, Application.unityVersion);
            }
            catch (Exception e)
            {
                result = YoxResult.Refused(session.Command, e.GetType().Name + ": the patched Avatar could not be saved: " + e.Message);
            }
            End(session, result);
        }

        public static void Cancel()
        {
            var session = open;
            if (session == null || session.Ended)
            {
                return;
            }
            session.Ended = true;
            End(session, YoxResult.Refused(session.Command, CancelledMessage));
        }

        private static void End(Session session, YoxResult result)
        {
            if (session.ResultPath != null)
            {
                BridgeEntryPoint.WriteResultAtomically(session.ResultPath, result.ToJson());
            }
            open = null;
            Debug.Log(YoxProductionEntryPoint.StageFinishing);
            EditorApplication.Exit(result.Succeeded ? 0 : 1);
        }

        // The mark of a patch no replay can reproduce: what ran, for whom
        // and when.
        private static void WriteMarker(Session session)
        {
            var marker = new YoxObject();
            marker.Set("schemaVersion", "0.1");
            marker.Set("runId", session.Command.projectId);
            marker.Set("menuId", session.Menu.Id);
            marker.Set("sourceId", session.Menu.SourceId);
            marker.Set("scriptPath", session.Menu.ScriptPath);
            marker.Set("menuPath", session.Menu.MenuPath);
            marker.Set("appliedAt", YoxFiles.UtcNow100ns());
            AtomicFile.WriteText(YoxFiles.Full(YoxFaceTracking.MarkerFile), YoxJson.Pretty(marker));
        }
    }
}
