using System.Threading.Tasks;
using UnityEditor;
using UnityEditor.SceneManagement;
using UnityEngine;

namespace Kiv.Editor.Bridge
{
    // "yox-test.json": the local test of the line's Avatar through the SDK's
    // public builder (BuildAndTest). The build cannot be interrupted: a
    // cancel counts only until the test is taken into work, which is when
    // the started marker "yox-test.started" is written. The marker journals
    // the Avatar's blueprint id, which the SDK may change for the test; it is
    // put back when the test ends, or at the next load when the Editor
    // reloaded during the test.
    internal sealed class YoxLocalTest : YoxSdkTask
    {
        public const string Stem_ = "yox-test";

        private bool takenIntoWork;
        private YoxObject journal;

        public YoxLocalTest(YoxObject command) : base(command, command.Get("testId") as string ?? "") { }

        protected override string Stem { get { return Stem_; } }
        protected override string IdMember { get { return "testId"; } }

        public static void Recover()
        {
            RecoverStem(Stem_, "testId", c => new YoxLocalTest(c));
        }

        protected override bool Cancellable()
        {
            return !takenIntoWork;
        }

        protected override Task StartSdkWork(object builder)
        {
            if (EditorUserBuildSettings.activeBuildTarget != BuildTarget.StandaloneWindows64)
            {
                throw new YoxSdk.Refusal("platform_unsupported", "A local test needs the Windows build target.");
            }
            journal = new YoxObject();
            journal.Set("avatarGlobalObjectId", AvatarId);
            journal.Set("blueprintId", YoxSdk.BlueprintId(Avatar));
            WriteStartedMarker(journal);
            takenIntoWork = true;
            Progress("building");
            Events.Attach(builder);
            return YoxSdk.BuildAndTest(builder, Avatar);
        }

        protected override void OnSdkEvent(string name, object args)
        {
            if (name == "OnSdkBuildFinish" || name == "OnSdkBuildSuccess")
            {
                Progress("finishing", null, args as string ?? "");
            }
            else if (name.StartsWith("OnSdkBuild", System.StringComparison.Ordinal))
            {
                Progress("building", null, args as string ?? "");
            }
        }

        protected override void Completed(Task work)
        {
            if (!RestoreJournal(journal))
            {
                // The marker stays: the next load restores the identity.
                Finish("failed", "unknown", "The Avatar's identity could not be restored after the test.", null, true);
                return;
            }
            if (work.IsCanceled)
            {
                Finish("cancelled", "cancelled", "The local test was cancelled.");
            }
            else if (work.IsFaulted)
            {
                var reason = YoxSdk.ReasonOf(work.Exception);
                Events.Errors.AddRange(YoxSdk.ErrorsOf(work.Exception));
                Finish(reason.Key == "cancelled" ? "cancelled" : "failed", reason.Key, reason.Value);
            }
            else
            {
                Finish("succeeded", "", "");
            }
        }

        // Puts back the blueprint id the marker journals and saves the work
        // scene; false while the work scene cannot be opened (another scene
        // has unsaved changes) or saved.
        protected override bool RestoreJournal(YoxObject record)
        {
            var avatarId = record == null ? null : record.Get("avatarGlobalObjectId") as string;
            var blueprintId = record == null ? null : record.Get("blueprintId") as string;
            if (string.IsNullOrEmpty(avatarId) || blueprintId == null)
            {
                return true;
            }
            if (!YoxWorkScene.IsActive() && (!YoxWorkScene.Exists() || AnySceneDirty() || YoxWorkScene.Open() != null))
            {
                return !YoxWorkScene.Exists();
            }
            GameObject avatar;
            if (!BridgeCommandProcessor.TryResolve(avatarId, out avatar) || YoxSdk.BlueprintId(avatar) == blueprintId)
            {
                return true;
            }
            return YoxSdk.SetBlueprintId(avatar, blueprintId) && EditorSceneManager.SaveScene(avatar.scene);
        }
    }
}
