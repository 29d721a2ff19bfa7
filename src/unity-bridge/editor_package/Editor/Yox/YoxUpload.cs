using System;
using System.Collections.Generic;
using System.IO;
using System.Threading;
using System.Threading.Tasks;

namespace Kiv.Editor.Bridge
{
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
}
