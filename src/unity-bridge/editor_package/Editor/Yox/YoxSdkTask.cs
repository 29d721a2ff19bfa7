using System;
using System.Collections.Generic;
using System.IO;
using System.Linq;
using System.Threading.Tasks;
using UnityEditor.SceneManagement;
using UnityEngine;

namespace Kiv.Editor.Bridge
{
    // An SDK task in the open Editor: an upload ("yox-upload") or a local
    // test ("yox-test"). One runs at a time. Its started marker
    // ("<stem>.started") exists while it runs and journals what a reload
    // must undo; a marker found at load without a live task ends its task
    // "failed" with the reason "interrupted". Progress goes to
    // "<stem>.progress.json", the outcome to "<stem>.result.json"; a cancel
    // file "<stem>.cancel" naming the task stops it while it can still stop.
    internal abstract class YoxSdkTask
    {
        public const int PanelWaitSeconds = 120;

        private static YoxSdkTask live;
        private static readonly HashSet<string> served = new HashSet<string>(StringComparer.Ordinal);

        public readonly string RunId;
        public readonly string TaskId;
        public readonly string AvatarId;
        protected readonly YoxObject CommandRecord;
        private DateTime panelAskedAt = DateTime.MinValue;
        protected GameObject Avatar;
        protected Task SdkWork;
        protected readonly YoxSdk.EventLog Events = new YoxSdk.EventLog();

        protected YoxSdkTask(YoxObject command, string taskId)
        {
            CommandRecord = command;
            RunId = (string)command.Get("runId");
            TaskId = taskId;
            AvatarId = command.Get("avatarGlobalObjectId") as string ?? "";
        }

        public static bool IsLive { get { return live != null; } }

        protected abstract string Stem { get; }
        protected abstract string IdMember { get; }

        // Advances the live task, or takes up a new upload or local test
        // once no marker of an earlier one is left to clear.
        public static void Serve()
        {
            if (live != null)
            {
                live.Advance();
                return;
            }
            RecoverInterrupted();
            if (File.Exists(YoxEditorExchanges.Path(YoxUpload.Stem_ + ".started"))
                || File.Exists(YoxEditorExchanges.Path(YoxLocalTest.Stem_ + ".started")))
            {
                return;
            }
            live = Take(YoxUpload.Stem_, "uploadId", c => new YoxUpload(c)) ?? Take(YoxLocalTest.Stem_, "testId", c => new YoxLocalTest(c));
            if (live != null)
            {
                live.Begin();
            }
        }

        private static YoxSdkTask Take(string stem, string idMember, Func<YoxObject, YoxSdkTask> make)
        {
            var command = YoxEditorExchanges.ReadCommand(stem + ".json");
            var id = command == null ? null : command.Get(idMember) as string;
            if (string.IsNullOrEmpty(id) || served.Contains(stem + "/" + id) || Answered(stem, (string)command.Get("runId"), idMember, id))
            {
                return null;
            }
            served.Add(stem + "/" + id);
            return make(command);
        }

        private static bool Answered(string stem, string runId, string idMember, string id)
        {
            var result = YoxEditorExchanges.ReadObject(stem + ".result.json");
            return result != null && Equals(result.Get("runId"), runId) && Equals(result.Get(idMember), id);
        }

        // Ends every task whose started marker outlived it: one a reload
        // interrupted, or one whose journal could not be put back yet.
        public static void RecoverInterrupted()
        {
            if (live != null)
            {
                return;
            }
            YoxUpload.Recover();
            YoxLocalTest.Recover();
        }

        // The first steps: the checks that need no SDK call.
        protected virtual void Begin()
        {
            Progress("sign_in");
        }

        private void Advance()
        {
            if (SdkWork == null)
            {
                Prepare();
            }
            else
            {
                WhileRunning();
                Events.Drain(OnSdkEvent);
                if (SdkWork.IsCompleted)
                {
                    Events.Drain(OnSdkEvent);
                    Completed(SdkWork);
                }
            }
        }

        // Before the SDK call: sign-in, the SDK's panel, the Avatar and the
        // task's own checks; then the call.
        private void Prepare()
        {
            if (CancelRequested() && Cancellable())
            {
                Finish("cancelled", "cancelled", "The task was cancelled before the SDK started it.");
                return;
            }
            if (!YoxSdk.Present)
            {
                Finish("failed", "editor_unavailable", "The VRChat Avatars SDK is not in this project.");
                return;
            }
            if (!YoxSdk.IsSignedIn())
            {
                Finish("failed", "sign_in_required", "Sign in to VRChat in the SDK's control panel.");
                return;
            }
            var builder = YoxSdk.AvatarBuilder();
            if (builder == null)
            {
                if (panelAskedAt == DateTime.MinValue)
                {
                    panelAskedAt = DateTime.UtcNow;
                    Progress("sdk_panel");
                    YoxSdk.OpenControlPanel();
                }
                else if ((DateTime.UtcNow - panelAskedAt).TotalSeconds > PanelWaitSeconds)
                {
                    Finish("failed", "editor_unavailable", "The VRChat SDK's control panel did not open.");
                }
                return;
            }
            if (Avatar == null)
            {
                KeyValuePair<string, string>? refusal;
                try
                {
                    refusal = FindAvatar();
                }
                catch (YoxFiles.Unreadable e)
                {
                    refusal = new KeyValuePair<string, string>("unknown", e.Message);
                }
                if (refusal != null)
                {
                    Finish("failed", refusal.Value.Key, refusal.Value.Value);
                    return;
                }
            }
            try
            {
                SdkWork = StartSdkWork(builder);
            }
            catch (Exception e)
            {
                var reason = YoxSdk.ReasonOf(e);
                Finish("failed", reason.Key, reason.Value);
            }
        }

        // The owned Avatar of the command in the saved work scene; else the
        // failure reason and its detail.
        private KeyValuePair<string, string>? FindAvatar()
        {
            if (YoxFiles.ReadRunId() != RunId)
            {
                return new KeyValuePair<string, string>("avatar_missing", "The work project belongs to another production line.");
            }
            if (!YoxWorkScene.IsActive())
            {
                if (AnySceneDirty() || YoxWorkScene.Open() != null)
                {
                    return new KeyValuePair<string, string>("scene_not_saved", "Open and save the KIV work scene, then try again.");
                }
            }
            var ownership = YoxOwnership.Load(RunId);
            GameObject avatar;
            if (ownership == null || ownership.Avatars.All(a => a.GlobalObjectId != AvatarId)
                || !BridgeCommandProcessor.TryResolve(AvatarId, out avatar))
            {
                return new KeyValuePair<string, string>("avatar_missing", "The work scene no longer holds this Avatar.");
            }
            var scene = avatar.scene;
            if (scene.isDirty && !EditorSceneManager.SaveScene(scene))
            {
                return new KeyValuePair<string, string>("scene_not_saved", "The work scene could not be saved.");
            }
            Avatar = avatar;
            return null;
        }

        public static bool AnySceneDirty()
        {
            for (var i = 0; i < UnityEngine.SceneManagement.SceneManager.sceneCount; i++)
            {
                if (UnityEngine.SceneManagement.SceneManager.GetSceneAt(i).isDirty)
                {
                    return true;
                }
            }
            return false;
        }

        // The SDK call; null while it cannot start yet (asked again at the
        // next look).
        protected abstract Task StartSdkWork(object builder);
        protected virtual void WhileRunning() { }
        protected abstract bool Cancellable();
        protected abstract void OnSdkEvent(string name, object args);
        protected abstract void Completed(Task work);

        protected bool CancelRequested()
        {
            var cancel = YoxEditorExchanges.ReadObject(Stem + ".cancel");
            return cancel != null && Equals(cancel.Get("runId"), RunId) && Equals(cancel.Get(IdMember), TaskId);
        }

        protected void Progress(string stage, double? fraction = null, string status = "")
        {
            var line = YoxEditorExchanges.Answer(RunId, IdMember, TaskId);
            line.Set("stage", stage);
            if (fraction != null)
            {
                line.Set("progress", fraction.Value);
            }
            line.Set("status", YoxFiles.Bounded(status, 200));
            YoxEditorExchanges.Write(Stem + ".progress.json", line);
        }

        protected void WriteStartedMarker(YoxObject journal)
        {
            var marker = YoxEditorExchanges.Answer(RunId, IdMember, TaskId);
            foreach (var member in journal.Members)
            {
                marker.Set(member.Key, member.Value);
            }
            YoxEditorExchanges.Write(Stem + ".started", marker);
        }

        // Undoes what the task changed for its run; false when that failed
        // (the marker then stays for the next look).
        protected virtual bool RestoreJournal(YoxObject journal)
        {
            return true;
        }

        protected void Finish(string outcome, string reason, string detail, YoxObject extra = null, bool keepMarker = false)
        {
            Events.Detach();
            var result = YoxEditorExchanges.Answer(RunId, IdMember, TaskId);
            result.Set("outcome", outcome);
            result.Set("reason", reason);
            result.Set("detail", YoxFiles.Bounded(detail, 600));
            result.Set("errors", Events.Errors.Take(32).Select(e => (object)YoxFiles.Bounded(e, 600)).ToList());
            result.Set("sdkSignIn", "panel");
            var canPublish = YoxSdk.CanPublishAvatars();
            if (canPublish != null)
            {
                result.Set("canPublishAvatars", canPublish.Value);
                result.Set("canPublishAvatarsObserved", true);
            }
            if (Avatar != null)
            {
                result.Set("sdkReview", YoxSdkReview.Of(Avatar).Record);
            }
            if (extra != null)
            {
                foreach (var member in extra.Members)
                {
                    result.Set(member.Key, member.Value);
                }
            }
            // The marker goes first: the back end leaves the command to the
            // Editor while a marker exists.
            if (!keepMarker)
            {
                YoxFiles.DeleteQuietly(YoxEditorExchanges.Path(Stem + ".started"));
            }
            YoxEditorExchanges.Write(Stem + ".result.json", result);
            if (live == this)
            {
                live = null;
            }
        }

        // A started marker of `stem` without a live task: undo its journal,
        // answer "interrupted" unless the task has its answer, and clear the
        // marker and the command.
        protected static void RecoverStem(string stem, string idMember, Func<YoxObject, YoxSdkTask> make)
        {
            var marker = YoxEditorExchanges.ReadObject(stem + ".started");
            if (marker == null)
            {
                return;
            }
            var id = marker.Get(idMember) as string ?? "";
            var runId = marker.Get("runId") as string ?? "";
            var task = make(marker);
            if (!task.RestoreJournal(marker))
            {
                return;
            }
            served.Add(stem + "/" + id);
            if (Answered(stem, runId, idMember, id))
            {
                YoxFiles.DeleteQuietly(YoxEditorExchanges.Path(stem + ".started"));
            }
            else
            {
                task.Finish("failed", "interrupted", "The Editor reloaded while the task ran.");
            }
            YoxFiles.DeleteQuietly(YoxEditorExchanges.Path(stem + ".json"));
        }
    }
}
