using System;
using UnityEditor;
using UnityEditor.SceneManagement;
using UnityEngine;

namespace Kiv.Editor.Bridge
{
    // The exchanges with the back end while the Editor is open for the user:
    // command files in .kiv/bridge ("yox-open.json", "yox-upload.json",
    // "yox-test.json", "yox-close.json", and their cancel files) answered by
    // result, progress and marker files. Every answer carries "schemaVersion"
    // "0.1", the line's "runId" and the task's id, and is written through a
    // temporary name and a rename. The watcher looks at the folder at most
    // every 250 ms from the Editor's update loop and never in batch mode.
    [InitializeOnLoad]
    internal static class YoxEditorExchanges
    {
        public const string Folder = ".kiv/bridge";
        public const string SchemaVersion = "0.1";
        public const int PollMilliseconds = 250;
        public const long MaxCommandBytes = 262144;

        private static DateTime lastPoll = DateTime.MinValue;

        static YoxEditorExchanges()
        {
            if (!Application.isBatchMode)
            {
                Start();
            }
        }

        // Hooks the watcher and the fit report into the open Editor and ends
        // the SDK tasks a reload interrupted.
        public static void Start()
        {
            EditorApplication.update -= Tick;
            EditorApplication.update += Tick;
            EditorSceneManager.sceneSaved -= YoxFits.OnSceneSaved;
            EditorSceneManager.sceneSaved += YoxFits.OnSceneSaved;
            YoxSdkTask.RecoverInterrupted();
        }

        private static void Tick()
        {
            var now = DateTime.UtcNow;
            if ((now - lastPoll).TotalMilliseconds < PollMilliseconds)
            {
                return;
            }
            lastPoll = now;
            PollOnce();
        }

        // One look at the exchange folder. Each exchange is served on its own,
        // so a failing one does not stop the others.
        public static void PollOnce()
        {
            Guarded(YoxOpenExchange.Serve);
            Guarded(YoxSdkTask.Serve);
            Guarded(YoxCloseExchange.Serve);
        }

        private static void Guarded(Action serve)
        {
            try
            {
                serve();
            }
            catch (Exception e)
            {
                Debug.LogWarning("KIV: an exchange with the back end failed: " + e);
            }
        }

        public static string Path(string name)
        {
            return YoxFiles.Full(Folder + "/" + name);
        }

        // An exchange file's JSON object; null while it is missing, cannot be
        // read or is not (yet) a JSON object. The back end writes some
        // commands in place, and every look reads the exchange files again,
        // so a file that cannot be read now is only not there yet.
        public static YoxObject ReadObject(string name)
        {
            try
            {
                return YoxFiles.ReadObject(Path(name), MaxCommandBytes);
            }
            catch (YoxFiles.Unreadable)
            {
                return null;
            }
        }

        // A command object: an exchange object with "schemaVersion" "0.1"
        // and a non-empty "runId"; null while there is none.
        public static YoxObject ReadCommand(string name)
        {
            var command = ReadObject(name);
            if (command == null || !Equals(command.Get("schemaVersion"), SchemaVersion)
                || string.IsNullOrEmpty(command.Get("runId") as string))
            {
                return null;
            }
            return command;
        }

        public static YoxObject Answer(string runId, string idMember, string id)
        {
            var answer = new YoxObject();
            answer.Set("schemaVersion", SchemaVersion);
            answer.Set("runId", runId);
            if (idMember != null)
            {
                answer.Set(idMember, id);
            }
            return answer;
        }

        public static void Write(string name, YoxObject answer)
        {
            AtomicFile.WriteText(Path(name), YoxJson.Pretty(answer));
        }
    }
}
