using System.Linq;
using UnityEditor;
using UnityEngine;

namespace Kiv.Editor.Bridge
{
    // "yox-open.json": open the work scene with the line's Avatar selected,
    // for the user to upload or test it through the SDK's panel. The command
    // is written in place, so one that does not read yet is read again.
    internal static class YoxOpenExchange
    {
        public const string Command = "yox-open.json";
        public const string Result = "yox-open.result.json";

        public static void Serve()
        {
            var command = YoxEditorExchanges.ReadCommand(Command);
            var avatarId = command == null ? null : command.Get("avatarGlobalObjectId") as string;
            if (avatarId == null)
            {
                return;
            }
            var runId = (string)command.Get("runId");
            var answer = YoxEditorExchanges.Answer(runId, null, null);
            answer.Set("avatarGlobalObjectId", avatarId);
            string detail;
            try
            {
                detail = Open(runId, avatarId, answer);
            }
            catch (YoxFiles.Unreadable e)
            {
                detail = e.Message;
            }
            answer.Set("avatarSelected", detail == null);
            answer.Set("scenePath", UnityEngine.SceneManagement.SceneManager.GetActiveScene().path);
            answer.Set("detail", detail ?? "");
            YoxEditorExchanges.Write(Result, answer);
            YoxFiles.DeleteQuietly(YoxEditorExchanges.Path(Command));
        }

        // Null when the work scene is open with the Avatar selected, else
        // why not ("reason" "editor_unavailable" when the scene cannot be
        // opened at all).
        private static string Open(string runId, string avatarId, YoxObject answer)
        {
            if (YoxFiles.ReadRunId() != runId)
            {
                return "The work project belongs to another production line.";
            }
            if (!YoxWorkScene.IsActive())
            {
                if (!YoxWorkScene.Exists())
                {
                    answer.Set("reason", "editor_unavailable");
                    return "The work scene is missing.";
                }
                // The user's unsaved changes in another scene are never
                // thrown away.
                if (YoxSdkTask.AnySceneDirty())
                {
                    return "Another scene with unsaved changes is open.";
                }
                var failure = YoxWorkScene.Open();
                if (failure != null)
                {
                    answer.Set("reason", "editor_unavailable");
                    return failure;
                }
            }
            GameObject avatar;
            var ownership = YoxOwnership.Load(runId);
            if (ownership == null || ownership.Avatars.All(a => a.GlobalObjectId != avatarId)
                || !BridgeCommandProcessor.TryResolve(avatarId, out avatar))
            {
                return "The work scene no longer holds this Avatar.";
            }
            Selection.activeGameObject = avatar;
            EditorGUIUtility.PingObject(avatar);
            YoxSdk.OpenControlPanel();
            return null;
        }
    }
}
