using System;
using System.Collections.Generic;
using System.IO;
using System.Linq;
using System.Reflection;
using System.Threading;
using System.Threading.Tasks;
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

        // A command object: a bounded JSON object with "schemaVersion" "0.1"
        // and a non-empty "runId"; null while it is missing, not (yet) JSON
        // or not such an object, so an unreadable command is read again.
        public static YoxObject ReadCommand(string name)
        {
            var command = YoxFiles.ReadJson(Path(name), MaxCommandBytes) as YoxObject;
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
            YoxFiles.WriteAtomically(Path(name), YoxJson.Pretty(answer));
        }
    }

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
            var detail = Open(runId, avatarId, answer);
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
            var result = YoxFiles.ReadJson(YoxEditorExchanges.Path(stem + ".result.json"), YoxEditorExchanges.MaxCommandBytes) as YoxObject;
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
                var refusal = FindAvatar();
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
            var cancel = YoxFiles.ReadJson(YoxEditorExchanges.Path(Stem + ".cancel"), YoxEditorExchanges.MaxCommandBytes) as YoxObject;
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
            var marker = YoxFiles.ReadJson(YoxEditorExchanges.Path(stem + ".started"), YoxEditorExchanges.MaxCommandBytes) as YoxObject;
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

    // "yox-upload.json": build the Avatar and upload it through the SDK's
    // public builder (BuildAndUpload), as a new Avatar or as the Avatar its
    // PipelineManager names.
    internal sealed class YoxUpload : YoxSdkTask
    {
        public const string Stem_ = "yox-upload";

        private readonly CancellationTokenSource cancel = new CancellationTokenSource();
        private string previousBlueprintId = "";
        private Task fetch;

        public YoxUpload(YoxObject command) : base(command, command.Get("uploadId") as string ?? "") { }

        protected override string Stem { get { return Stem_; } }
        protected override string IdMember { get { return "uploadId"; } }

        public static void Recover()
        {
            RecoverStem(Stem_, "uploadId", c => new YoxUpload(c));
        }

        protected override void Begin()
        {
            if (!true.Equals(CommandRecord.Get("rightsConfirmed")))
            {
                Finish("failed", "agreement_declined", "The content rights were not confirmed for this upload.");
                return;
            }
            WriteStartedMarker(new YoxObject());
            base.Begin();
        }

        protected override bool Cancellable()
        {
            return true;
        }

        protected override Task StartSdkWork(object builder)
        {
            if (fetch == null)
            {
                Progress("checking");
                var refusal = Check();
                if (refusal != null)
                {
                    throw new YoxSdk.Refusal(refusal.Value.Key, refusal.Value.Value);
                }
                previousBlueprintId = YoxSdk.BlueprintId(Avatar);
                fetch = previousBlueprintId.Length > 0 ? YoxSdk.FetchAvatarRecord(previousBlueprintId) : Task.FromResult(0);
            }
            if (!fetch.IsCompleted)
            {
                return null;
            }
            if (fetch.IsFaulted || fetch.IsCanceled)
            {
                throw (Exception)fetch.Exception ?? new OperationCanceledException();
            }
            var record = previousBlueprintId.Length > 0 ? YoxSdk.TaskResult(fetch) : YoxSdk.NewAvatarRecord();
            YoxSdk.NameAvatarRecord(ref record, CommandRecord.Get("avatarName") as string ?? Avatar.name);
            Progress("starting");
            Events.Attach(builder);
            var thumbnail = CommandRecord.Get("thumbnail") as string ?? "";
            return YoxSdk.BuildAndUpload(builder, Avatar, record, thumbnail.Length == 0 ? null : YoxFiles.Full(thumbnail), cancel.Token);
        }

        // What the upload needs besides the SDK: the right to publish and,
        // for a new Avatar, its picture inside the project.
        private KeyValuePair<string, string>? Check()
        {
            if (YoxSdk.CanPublishAvatars() == false)
            {
                return new KeyValuePair<string, string>("no_publish_permission", "This VRChat account cannot upload Avatars yet.");
            }
            var thumbnail = CommandRecord.Get("thumbnail") as string ?? "";
            var inside = thumbnail.Length > 0 && BridgeEntryPoint.IsInside(Path.GetFullPath(YoxFiles.Full(thumbnail)),
                Path.GetFullPath(BridgeCommandProcessor.ProjectRoot()));
            if ((thumbnail.Length > 0 && (!inside || !File.Exists(YoxFiles.Full(thumbnail))))
                || (thumbnail.Length == 0 && YoxSdk.BlueprintId(Avatar).Length == 0))
            {
                return new KeyValuePair<string, string>("thumbnail_missing", "A new Avatar needs its picture in the project.");
            }
            return null;
        }

        protected override void OnSdkEvent(string name, object args)
        {
            if (name.StartsWith("OnSdkBuild", StringComparison.Ordinal))
            {
                Progress("building", null, args as string ?? "");
            }
            else if (name == "OnSdkUploadProgress")
            {
                var progress = YoxSdk.StatusAndFraction(args);
                Progress("uploading", progress.Value, progress.Key);
            }
            else if (name == "OnSdkUploadFinish" || name == "OnSdkUploadSuccess")
            {
                Progress("finishing", 1.0, args as string ?? "");
            }
            else if (name == "OnSdkUploadStart")
            {
                Progress("uploading", 0.0);
            }
        }

        // A cancel request reaches the SDK through the upload's token.
        protected override void WhileRunning()
        {
            if (!cancel.IsCancellationRequested && CancelRequested())
            {
                cancel.Cancel();
            }
        }

        protected override void Completed(Task work)
        {
            if (work.IsCanceled)
            {
                Finish("cancelled", "cancelled", "The upload was cancelled.");
                return;
            }
            if (work.IsFaulted)
            {
                var reason = YoxSdk.ReasonOf(work.Exception);
                Events.Errors.AddRange(YoxSdk.ErrorsOf(work.Exception));
                Finish(reason.Key == "cancelled" ? "cancelled" : "failed", reason.Key, reason.Value);
                return;
            }
            var extra = new YoxObject();
            extra.Set("blueprintId", YoxSdk.BlueprintId(Avatar));
            extra.Set("firstUpload", previousBlueprintId.Length == 0);
            Finish("succeeded", "", "", extra);
        }
    }

    // The VRChat SDK as the package reaches it: by the names of
    // YoxExternalNames, at run time.
    internal static class YoxSdk
    {
        // A refusal of the bridge itself before the SDK was called.
        public sealed class Refusal : Exception
        {
            public readonly string Reason;

            public Refusal(string reason, string message) : base(message)
            {
                Reason = reason;
            }
        }

        public static bool Present
        {
            get { return BuilderInterface != null && PanelType != null; }
        }

        private static Type BuilderInterface
        {
            get { return YoxExternalNames.FindType(YoxExternalNames.AvatarBuilderType); }
        }

        private static Type PanelType
        {
            get
            {
                foreach (var name in YoxExternalNames.ControlPanelTypes)
                {
                    var type = YoxExternalNames.FindType(name);
                    if (type != null) return type;
                }
                return null;
            }
        }

        public static void OpenControlPanel()
        {
            if (Present && !Application.isBatchMode)
            {
                EditorApplication.ExecuteMenuItem(YoxExternalNames.ControlPanelMenu);
            }
        }

        public static bool IsSignedIn()
        {
            var user = YoxExternalNames.FindType(YoxExternalNames.ApiUserType);
            return user != null && true.Equals(YoxExternalNames.Get(null, user, YoxExternalNames.IsLoggedIn));
        }

        // Whether the signed-in account may upload Avatars; null when the SDK
        // does not tell.
        public static bool? CanPublishAvatars()
        {
            var user = YoxExternalNames.FindType(YoxExternalNames.ApiUserType);
            var current = user == null ? null : YoxExternalNames.Get(null, user, YoxExternalNames.CurrentUser);
            var can = current == null ? null : YoxExternalNames.Get(current, current.GetType(), YoxExternalNames.CanPublishAvatars);
            return can is bool ? (bool?)(bool)can : null;
        }

        // The Avatar builder of the open control panel; null while the panel
        // is closed.
        public static object AvatarBuilder()
        {
            var panel = PanelType;
            var builder = BuilderInterface;
            var method = panel == null || builder == null ? null
                : panel.GetMethod(YoxExternalNames.TryGetBuilder, BindingFlags.Public | BindingFlags.Static);
            if (method == null || !method.IsGenericMethodDefinition)
            {
                return null;
            }
            var arguments = new object[] { null };
            var found = method.MakeGenericMethod(builder).Invoke(null, arguments);
            return true.Equals(found) ? arguments[0] : null;
        }

        public static string BlueprintId(GameObject avatar)
        {
            var type = YoxExternalNames.FindType(YoxExternalNames.PipelineManagerType);
            var manager = type == null ? null : avatar.GetComponent(type);
            return manager == null ? "" : YoxExternalNames.Get(manager, type, YoxExternalNames.BlueprintId) as string ?? "";
        }

        public static bool SetBlueprintId(GameObject avatar, string id)
        {
            var type = YoxExternalNames.FindType(YoxExternalNames.PipelineManagerType);
            var manager = type == null ? null : avatar.GetComponent(type);
            if (manager == null || !YoxExternalNames.Set(manager, type, YoxExternalNames.BlueprintId, id))
            {
                return false;
            }
            EditorUtility.SetDirty(manager);
            EditorSceneManager.MarkSceneDirty(avatar.scene);
            return true;
        }

        public static object NewAvatarRecord()
        {
            var record = Activator.CreateInstance(YoxExternalNames.FindType(YoxExternalNames.AvatarRecordType));
            YoxExternalNames.Set(record, record.GetType(), YoxExternalNames.AvatarRecordReleaseStatus, "private");
            return record;
        }

        public static void NameAvatarRecord(ref object record, string name)
        {
            YoxExternalNames.Set(record, record.GetType(), YoxExternalNames.AvatarRecordName, name);
        }

        // The SDK's record of an uploaded Avatar, so an update keeps its
        // description, tags and release status.
        public static Task FetchAvatarRecord(string blueprintId)
        {
            var api = YoxExternalNames.FindType(YoxExternalNames.ApiType);
            var method = api == null ? null : api.GetMethods(BindingFlags.Public | BindingFlags.Static)
                .FirstOrDefault(m => m.Name == YoxExternalNames.GetAvatar && m.GetParameters().Length >= 1
                    && m.GetParameters()[0].ParameterType == typeof(string));
            if (method == null)
            {
                throw new Refusal("editor_unavailable", "The SDK cannot read the uploaded Avatar.");
            }
            var arguments = method.GetParameters().Select((p, i) => i == 0 ? blueprintId : Default(p)).ToArray();
            return (Task)method.Invoke(null, arguments);
        }

        public static object TaskResult(Task task)
        {
            return task.GetType().GetProperty("Result").GetValue(task, null);
        }

        private static object Default(ParameterInfo parameter)
        {
            if (parameter.HasDefaultValue && parameter.DefaultValue != null && parameter.DefaultValue != DBNull.Value)
            {
                return parameter.DefaultValue;
            }
            return parameter.ParameterType.IsValueType ? Activator.CreateInstance(parameter.ParameterType) : null;
        }

        public static Task BuildAndUpload(object builder, GameObject avatar, object record, string thumbnail, CancellationToken token)
        {
            var method = BuilderInterface.GetMethod(YoxExternalNames.BuildAndUpload);
            var parameters = method.GetParameters();
            var arguments = new object[parameters.Length];
            arguments[0] = avatar;
            arguments[1] = record;
            for (var i = 2; i < parameters.Length; i++)
            {
                arguments[i] = parameters[i].ParameterType == typeof(string) ? thumbnail
                    : parameters[i].ParameterType == typeof(CancellationToken) ? (object)token : Default(parameters[i]);
            }
            return Invoke(method, builder, arguments);
        }

        public static Task BuildAndTest(object builder, GameObject avatar)
        {
            var method = BuilderInterface.GetMethod(YoxExternalNames.BuildAndTest, new[] { typeof(GameObject) });
            return Invoke(method, builder, new object[] { avatar });
        }

        private static Task Invoke(MethodInfo method, object target, object[] arguments)
        {
            try
            {
                return (Task)method.Invoke(target, arguments);
            }
            catch (TargetInvocationException e)
            {
                throw e.InnerException;
            }
        }

        // The failure word and detail of an exception of the SDK or the bridge.
        public static KeyValuePair<string, string> ReasonOf(Exception e)
        {
            var aggregate = e as AggregateException;
            if (aggregate != null && aggregate.InnerExceptions.Count > 0)
            {
                e = aggregate.InnerExceptions[0];
            }
            var refusal = e as Refusal;
            if (refusal != null)
            {
                return new KeyValuePair<string, string>(refusal.Reason, refusal.Message);
            }
            for (var type = e.GetType(); type != null; type = type.BaseType)
            {
                foreach (var reason in YoxExternalNames.ExceptionReasons)
                {
                    if (type.Name == reason.Key)
                    {
                        return new KeyValuePair<string, string>(reason.Value, Detail(e));
                    }
                }
            }
            return new KeyValuePair<string, string>("unknown", e.GetType().Name + ": " + e.Message);
        }

        private static string Detail(Exception e)
        {
            return e.Message;
        }

        // The errors a validation failure lists, as texts.
        public static IEnumerable<string> ErrorsOf(Exception e)
        {
            var aggregate = e as AggregateException;
            if (aggregate != null && aggregate.InnerExceptions.Count > 0)
            {
                e = aggregate.InnerExceptions[0];
            }
            var errors = YoxExternalNames.Get(e, e.GetType(), YoxExternalNames.ValidationErrors) as System.Collections.IEnumerable;
            if (errors == null || errors is string)
            {
                return new string[0];
            }
            return errors.Cast<object>().Select(x => Convert.ToString(x)).ToList();
        }

        // The status text and fraction of an upload progress event, a pair
        // (status, percentage) from 0 to 1.
        public static KeyValuePair<string, double?> StatusAndFraction(object args)
        {
            if (args == null)
            {
                return new KeyValuePair<string, double?>("", null);
            }
            var type = args.GetType();
            var status = type.GetField("Item1") == null ? null : type.GetField("Item1").GetValue(args) as string;
            var fraction = type.GetField("Item2") == null ? null : type.GetField("Item2").GetValue(args);
            double? value = fraction is float ? (float)fraction : fraction is double ? (double?)(double)fraction : null;
            return new KeyValuePair<string, double?>(status ?? "", value >= 0 && value <= 1 ? value : null);
        }

        // The builder's events of one task, attached by name and queued, so
        // the task reads them in the Editor's loop.
        public sealed class EventLog
        {
            private readonly List<KeyValuePair<EventInfo, Delegate>> attached = new List<KeyValuePair<EventInfo, Delegate>>();
            private readonly Queue<KeyValuePair<string, object>> queued = new Queue<KeyValuePair<string, object>>();
            private object source;
            public readonly List<string> Errors = new List<string>();

            public void Attach(object builder)
            {
                Detach();
                source = builder;
                foreach (var name in YoxExternalNames.BuilderEvents)
                {
                    var info = FindEvent(builder.GetType(), name);
                    var handler = info == null ? null : Sink.Handler(info, this);
                    if (handler == null) continue;
                    info.AddEventHandler(builder, handler);
                    attached.Add(new KeyValuePair<EventInfo, Delegate>(info, handler));
                }
            }

            private static EventInfo FindEvent(Type type, string name)
            {
                var info = type.GetEvent(name);
                if (info != null) return info;
                foreach (var contract in type.GetInterfaces())
                {
                    info = contract.GetEvent(name);
                    if (info != null) return info;
                }
                return null;
            }

            public void Detach()
            {
                foreach (var pair in attached)
                {
                    pair.Key.RemoveEventHandler(source, pair.Value);
                }
                attached.Clear();
            }

            internal void Add(string name, object args)
            {
                lock (queued)
                {
                    queued.Enqueue(new KeyValuePair<string, object>(name, args));
                }
                if (name.EndsWith("Error", StringComparison.Ordinal) && args is string)
                {
                    lock (Errors) Errors.Add((string)args);
                }
            }

            public void Drain(Action<string, object> handle)
            {
                while (true)
                {
                    KeyValuePair<string, object> next;
                    lock (queued)
                    {
                        if (queued.Count == 0) return;
                        next = queued.Dequeue();
                    }
                    handle(next.Key, next.Value);
                }
            }

            private sealed class Sink
            {
                private readonly string name;
                private readonly EventLog log;

                private Sink(string name, EventLog log)
                {
                    this.name = name;
                    this.log = log;
                }

                public void Plain(object sender, EventArgs args)
                {
                    log.Add(name, null);
                }

                public void Typed<T>(object sender, T args)
                {
                    log.Add(name, args);
                }

                // A handler of the event's delegate type (sender and one
                // argument) that queues the event.
                public static Delegate Handler(EventInfo info, EventLog log)
                {
                    var parameters = info.EventHandlerType.GetMethod("Invoke").GetParameters();
                    if (parameters.Length != 2)
                    {
                        return null;
                    }
                    var sink = new Sink(info.Name, log);
                    var method = parameters[1].ParameterType == typeof(EventArgs)
                        ? typeof(Sink).GetMethod("Plain")
                        : typeof(Sink).GetMethod("Typed").MakeGenericMethod(parameters[1].ParameterType);
                    return Delegate.CreateDelegate(info.EventHandlerType, sink, method, false);
                }
            }
        }
    }
}
