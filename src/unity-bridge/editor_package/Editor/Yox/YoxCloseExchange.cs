using System;
using System.Collections.Generic;
using System.Globalization;
using UnityEditor;
using UnityEditor.SceneManagement;
using UnityEngine.SceneManagement;

namespace Kiv.Editor.Bridge
{
    // "yox-close.json": save the open scenes and the assets, answer with the
    // save receipt "yox-close.result.json" and quit the Editor. The command
    // is valid until its "expiresAt"; a cancel file "yox-close.cancel"
    // holding its close id withdraws it. A close the Editor cannot do safely
    // is answered "failed" with its reason and the Editor stays open:
    // "expired", "cancelled", "editor_busy" (compiling, importing or an SDK
    // task running), "untitled_scene" (an unsaved scene without a path, which
    // only a dialog could save), "scene_save_failed", "asset_save_failed",
    // "save_failed". The receipt never claims the Editor closed: the back end
    // sees that itself.
    internal static class YoxCloseExchange
    {
        public const string Command = "yox-close.json";
        public const string Receipt = "yox-close.result.json";
        public const string Cancel = "yox-close.cancel";
        public const int MaxDetailChars = 1000;

        private static readonly HashSet<string> served = new HashSet<string>(StringComparer.Ordinal);

        public static void Serve()
        {
            var command = YoxEditorExchanges.ReadCommand(Command);
            var closeId = command == null ? null : command.Get("closeId") as string;
            if (string.IsNullOrEmpty(closeId) || !true.Equals(command.Get("confirmed")) || served.Contains(closeId))
            {
                return;
            }
            served.Add(closeId);
            var runId = (string)command.Get("runId");
            var receipt = YoxEditorExchanges.Answer(runId, "closeId", closeId);
            var saved = Close(command, receipt);
            YoxEditorExchanges.Write(Receipt, receipt);
            if (saved)
            {
                EditorApplication.Exit(0);
            }
        }

        // Fills the receipt; true when everything was saved.
        private static bool Close(YoxObject command, YoxObject receipt)
        {
            string reason;
            var scenesSaved = false;
            var assetsSaved = false;
            var detail = "";
            try
            {
                reason = Refusal(command, out detail);
                if (reason == null)
                {
                    reason = SaveScenes(out detail);
                    scenesSaved = reason == null;
                }
                if (reason == null)
                {
                    reason = SaveAssets(out detail);
                    assetsSaved = reason == null;
                }
            }
            catch (Exception e)
            {
                reason = "save_failed";
                detail = e.GetType().Name + ": " + e.Message;
            }
            receipt.Set("outcome", reason == null ? "saved" : "failed");
            receipt.Set("scenesSaved", scenesSaved);
            receipt.Set("assetsSaved", assetsSaved);
            receipt.Set("editorClosed", false);
            receipt.Set("reason", reason ?? "");
            receipt.Set("detail", YoxFiles.Bounded(detail, MaxDetailChars));
            return reason == null;
        }

        private static string Refusal(YoxObject command, out string detail)
        {
            var closeId = (string)command.Get("closeId");
            var cancel = ReadCancel();
            if (cancel != null && cancel.Trim() == closeId)
            {
                detail = "The close was withdrawn.";
                return "cancelled";
            }
            DateTimeOffset expires;
            if (!DateTimeOffset.TryParse(command.Get("expiresAt") as string ?? "", CultureInfo.InvariantCulture,
                    DateTimeStyles.AssumeUniversal, out expires) || DateTimeOffset.UtcNow > expires)
            {
                detail = "The close request expired before Unity could serve it.";
                return "expired";
            }
            if (EditorApplication.isCompiling || EditorApplication.isUpdating || YoxSdkTask.IsLive)
            {
                detail = "Unity is busy; wait until it finishes, then close again.";
                return "editor_busy";
            }
            for (var i = 0; i < SceneManager.sceneCount; i++)
            {
                var scene = SceneManager.GetSceneAt(i);
                if (scene.isDirty && string.IsNullOrEmpty(scene.path))
                {
                    detail = "An untitled scene has unsaved changes; save it in Unity or discard it.";
                    return "untitled_scene";
                }
            }
            detail = "";
            return null;
        }

        // The close id the cancel file holds; null without a cancel file. One
        // that cannot be read throws YoxFiles.Unreadable: the close fails, as
        // a cancel cannot be ruled out.
        private static string ReadCancel()
        {
            return YoxFiles.ReadText(YoxEditorExchanges.Path(Cancel), YoxFiles.MaxSmallTextBytes);
        }

        // Every open scene with a path is saved, changed or not, so the
        // save hooks (the fit change report) see the scene as it is closed.
        private static string SaveScenes(out string detail)
        {
            for (var i = 0; i < SceneManager.sceneCount; i++)
            {
                var scene = SceneManager.GetSceneAt(i);
                if (string.IsNullOrEmpty(scene.path))
                {
                    continue;
                }
                if (!EditorSceneManager.SaveScene(scene))
                {
                    detail = "Unity could not save " + scene.path + ".";
                    return "scene_save_failed";
                }
            }
            detail = "";
            return null;
        }

        private static string SaveAssets(out string detail)
        {
            try
            {
                AssetDatabase.SaveAssets();
            }
            catch (Exception e)
            {
                detail = "Unity could not save the assets: " + e.Message;
                return "asset_save_failed";
            }
            detail = "";
            return null;
        }
    }
}
