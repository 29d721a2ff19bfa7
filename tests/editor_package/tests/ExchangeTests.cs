using System;
using System.Collections.Generic;
using System.Globalization;
using System.IO;
using System.Linq;
using Kiv.Editor.Bridge;
using UnityEditor;
using UnityEditor.SceneManagement;
using UnityEngine;
using UnityEngine.SceneManagement;

namespace Kiv.Editor.Tests
{
    // The exchanges of the open Editor with the back end: open, upload, local
    // test and close, as the watcher serves their command files.
    internal static class ExchangeTests
    {
        private static string Bridge(string name)
        {
            return YoxEditorExchanges.Folder + "/" + name;
        }

        private static YoxObject ReadAnswer(TempProject p, string name)
        {
            return p.Exists(Bridge(name)) ? (YoxObject)YoxJson.Parse(p.Read(Bridge(name))) : null;
        }

        private static string Command(params object[] members)
        {
            var command = new YoxObject();
            command.Set("schemaVersion", "0.1");
            command.Set("runId", WorkScenes.RunId);
            for (var i = 0; i < members.Length; i += 2)
            {
                command.Set((string)members[i], members[i + 1]);
            }
            return YoxJson.Pretty(command);
        }

        // Turns of the Editor loop with a look at the exchange folder each,
        // until `done` holds.
        private static void Drive(Func<bool> done, int turns = 50)
        {
            for (var i = 0; i < turns && !done(); i++)
            {
                YoxEditorExchanges.PollOnce();
                EditorApplication.StubTick();
            }
            Check.True(done(), "the exchange ended");
        }

        [Test]
        private static void OpenSelectsTheOwnedAvatarInTheWorkScene(TempProject p)
        {
            var line = WorkScenes.Assembled(p);
            var avatarId = line.Ownership.Avatars[0].GlobalObjectId;
            WorkScenes.Reopen();

            // The command is written in place: a part of it waits.
            p.Write(Bridge(YoxOpenExchange.Command), "{\"schemaVersion\": \"0.1\", \"runId\"");
            YoxEditorExchanges.PollOnce();
            Check.True(!p.Exists(Bridge(YoxOpenExchange.Result)) && p.Exists(Bridge(YoxOpenExchange.Command)), "read again later");

            p.Write(Bridge(YoxOpenExchange.Command), Command("avatarGlobalObjectId", avatarId));
            YoxEditorExchanges.PollOnce();
            var result = ReadAnswer(p, YoxOpenExchange.Result);
            Check.Equal((object)true, result.Get("avatarSelected"), "selected: " + result.Get("detail"));
            Check.Equal((object)"run1", result.Get("runId"), "line");
            Check.Equal("Mika", Selection.activeGameObject.name, "the Avatar is selected");
            Check.Equal(YoxWorkScene.ScenePath, SceneManager.GetActiveScene().path, "work scene open");
            Check.True(!p.Exists(Bridge(YoxOpenExchange.Command)), "command consumed");

            var cases = new List<KeyValuePair<Action, string>>
            {
                Case(() => p.Write(Bridge(YoxOpenExchange.Command), Command("avatarGlobalObjectId", "GlobalObjectId_V1-2-" + new string('1', 32) + "-5-0")),
                    "The work scene no longer holds this Avatar."),
                Case(() => p.Write(Bridge(YoxOpenExchange.Command), Command("avatarGlobalObjectId", avatarId).Replace("run1", "run2")),
                    "The work project belongs to another production line."),
                Case(() =>
                {
                    WorkScenes.Reopen();
                    EditorSceneManager.MarkSceneDirty(SceneManager.GetActiveScene());
                    p.Write(Bridge(YoxOpenExchange.Command), Command("avatarGlobalObjectId", avatarId));
                }, "Another scene with unsaved changes is open."),
            };
            foreach (var c in cases)
            {
                c.Key();
                YoxEditorExchanges.PollOnce();
                result = ReadAnswer(p, YoxOpenExchange.Result);
                Check.Equal((object)false, result.Get("avatarSelected"), c.Value);
                Check.Equal((object)c.Value, result.Get("detail"), "detail");
                Check.True(!result.Has("reason"), "not an Editor failure");
            }
            Check.True(!YoxWorkScene.IsActive(), "unsaved changes of another scene are kept");

            WorkScenes.Reopen();
            File.Delete(p.Path_(YoxWorkScene.ScenePath));
            p.Write(Bridge(YoxOpenExchange.Command), Command("avatarGlobalObjectId", avatarId));
            YoxEditorExchanges.PollOnce();
            Check.Equal((object)"editor_unavailable", ReadAnswer(p, YoxOpenExchange.Result).Get("reason"), "no work scene");
        }

        // A run marker that cannot be read is no other line's: the answer
        // says what keeps it from being read.
        [Test]
        private static void OpenAnswersWhyTheRunMarkerCannotBeRead(TempProject p)
        {
            var line = WorkScenes.Assembled(p);
            WorkScenes.Reopen();
            File.WriteAllBytes(p.Path_(YoxFiles.RunMarker), new byte[] { 0x72, 0xFF });
            p.Write(Bridge(YoxOpenExchange.Command), Command("avatarGlobalObjectId", line.Ownership.Avatars[0].GlobalObjectId));
            YoxEditorExchanges.PollOnce();
            var result = ReadAnswer(p, YoxOpenExchange.Result);
            Check.Equal((object)false, result.Get("avatarSelected"), "not selected");
            Check.Equal((object)(YoxFiles.RunMarker + " cannot be read: it is not UTF-8"), result.Get("detail"), "detail");
        }

        private static KeyValuePair<Action, string> Case(Action arrange, string expected)
        {
            return new KeyValuePair<Action, string>(arrange, expected);
        }

        private static string CloseCommand(string closeId, DateTime expires, bool confirmed = true)
        {
            return Command("closeId", closeId, "confirmed", confirmed,
                "expiresAt", expires.ToString("yyyy-MM-dd'T'HH:mm:ss.fff'Z'", CultureInfo.InvariantCulture));
        }

        [Test]
        private static void CloseSavesAnswersAndQuitsOrRefusesWithItsReason(TempProject p)
        {
            WorkScenes.Assembled(p);
            var exits = new List<int>();
            EditorApplication.StubExit = exits.Add;
            var cases = new List<KeyValuePair<Action, string>>
            {
                Case(() => p.Write(Bridge(YoxCloseExchange.Command), CloseCommand("c-expired", DateTime.UtcNow.AddSeconds(-1))), "expired"),
                Case(() =>
                {
                    p.Write(Bridge(YoxCloseExchange.Cancel), "c-cancelled");
                    p.Write(Bridge(YoxCloseExchange.Command), CloseCommand("c-cancelled", DateTime.UtcNow.AddSeconds(120)));
                }, "cancelled"),
                Case(() =>
                {
                    EditorApplication.isCompiling = true;
                    p.Write(Bridge(YoxCloseExchange.Command), CloseCommand("c-busy", DateTime.UtcNow.AddSeconds(120)));
                }, "editor_busy"),
                Case(() =>
                {
                    EditorApplication.isCompiling = false;
                    EditorSceneManager.MarkSceneDirty(EditorSceneManager.NewScene(NewSceneSetup.EmptyScene, NewSceneMode.Additive));
                    p.Write(Bridge(YoxCloseExchange.Command), CloseCommand("c-untitled", DateTime.UtcNow.AddSeconds(120)));
                }, "untitled_scene"),
                Case(() =>
                {
                    WorkScenes.Reopen();
                    YoxWorkScene.Open();
                    EditorSceneManager.MarkSceneDirty(SceneManager.GetActiveScene());
                    EditorSceneManager.StubFailSave = true;
                    p.Write(Bridge(YoxCloseExchange.Command), CloseCommand("c-save", DateTime.UtcNow.AddSeconds(120)));
                }, "scene_save_failed"),
            };
            foreach (var c in cases)
            {
                c.Key();
                YoxEditorExchanges.PollOnce();
                var receipt = ReadAnswer(p, YoxCloseExchange.Receipt);
                Check.Equal((object)"failed", receipt.Get("outcome"), c.Value);
                Check.Equal((object)c.Value, receipt.Get("reason"), "reason");
                Check.Equal((object)false, receipt.Get("editorClosed"), "never claims closing");
                Check.True(((string)receipt.Get("detail")).Length > 0, "detail");
            }
            Check.Equal(0, exits.Count, "the Editor stays open");

            EditorSceneManager.StubFailSave = false;
            p.Write(Bridge(YoxCloseExchange.Command), CloseCommand("c-unconfirmed", DateTime.UtcNow.AddSeconds(120), false));
            YoxEditorExchanges.PollOnce();
            Check.True(!Equals(ReadAnswer(p, YoxCloseExchange.Receipt).Get("closeId"), "c-unconfirmed"), "an unconfirmed close is no command");

            p.Write(Bridge(YoxCloseExchange.Command), CloseCommand("c-ok", DateTime.UtcNow.AddSeconds(120)));
            YoxEditorExchanges.PollOnce();
            var saved = ReadAnswer(p, YoxCloseExchange.Receipt);
            Check.Equal("{\"schemaVersion\": \"0.1\",\"runId\": \"run1\",\"closeId\": \"c-ok\",\"outcome\": \"saved\",\"scenesSaved\": true,"
                + "\"assetsSaved\": true,\"editorClosed\": false,\"reason\": \"\",\"detail\": \"\"}", WorkScenes.Json(saved), "receipt");
            Check.True(!SceneManager.GetActiveScene().isDirty, "scene saved");
            Check.Seq(new[] { 0 }, exits, "then the Editor quits");
            YoxEditorExchanges.PollOnce();
            Check.Seq(new[] { 0 }, exits, "one close per close id");
        }

        private static void SdkSettings(TempProject p, string json)
        {
            p.Write("ProjectSettings/KivStubVrcSdk.json", json);
        }

        private static List<string> SdkCalls()
        {
            var type = BridgeCommandProcessor.FindType("StubVrcSdk");
            return (List<string>)type.GetField("Calls").GetValue(null);
        }

        private static YoxObject Upload(TempProject p, string uploadId, string thumbnail = ".kiv/previews/run1-c1/front.png",
            bool rights = true)
        {
            p.Write(Bridge("yox-upload.json"), Command("uploadId", uploadId, "avatarGlobalObjectId", AvatarId,
                "avatarName", "Mika Release", "thumbnail", thumbnail, "rightsConfirmed", rights));
            Drive(() => Equals(ReadAnswer(p, "yox-upload.result.json")?.Get("uploadId"), uploadId));
            return ReadAnswer(p, "yox-upload.result.json");
        }

        private static string AvatarId;

        [Test(NeedsSdk = true)]
        private static void UploadThroughTheSdksBuilder(TempProject p)
        {
            var line = WorkScenes.Assembled(p);
            AvatarId = line.Ownership.Avatars[0].GlobalObjectId;
            p.Write(".kiv/previews/run1-c1/front.png", "png");
            var cases = new List<KeyValuePair<Func<YoxObject>, string>>
            {
                new KeyValuePair<Func<YoxObject>, string>(() => { SdkSettings(p, "{\"signedIn\": false}"); return Upload(p, "u-sign"); }, "sign_in_required"),
                new KeyValuePair<Func<YoxObject>, string>(() => { SdkSettings(p, "{\"canPublishAvatars\": false}"); return Upload(p, "u-perm"); }, "no_publish_permission"),
                new KeyValuePair<Func<YoxObject>, string>(() => { SdkSettings(p, "{\"uploadThrows\": \"OwnershipException\"}"); return Upload(p, "u-owner"); }, "ownership"),
                new KeyValuePair<Func<YoxObject>, string>(() => { SdkSettings(p, "{\"uploadThrows\": \"ValidationException\"}"); return Upload(p, "u-valid"); }, "validation"),
                new KeyValuePair<Func<YoxObject>, string>(() => { SdkSettings(p, "{}"); return Upload(p, "u-rights", rights: false); }, "agreement_declined"),
                new KeyValuePair<Func<YoxObject>, string>(() => Upload(p, "u-thumb", thumbnail: ""), "thumbnail_missing"),
                new KeyValuePair<Func<YoxObject>, string>(() => Upload(p, "u-outside", thumbnail: "../outside.png"), "thumbnail_missing"),
                new KeyValuePair<Func<YoxObject>, string>(() =>
                {
                    p.Write(Bridge("yox-upload.cancel"), Command("uploadId", "u-cancel"));
                    return Upload(p, "u-cancel");
                }, "cancelled"),
            };
            foreach (var c in cases)
            {
                var result = c.Key();
                Check.Equal((object)c.Value, result.Get("reason"), "reason of " + result.Get("uploadId") + ": " + result.Get("detail"));
                Check.Equal((object)(c.Value == "cancelled" ? "cancelled" : "failed"), result.Get("outcome"), "outcome");
                Check.Equal((object)"panel", result.Get("sdkSignIn"), "sign-in through the panel");
                if (c.Value == "validation")
                {
                    Check.Equal("[\"stub ValidationException\",\"stub validation error\"]", WorkScenes.Json(result.Get("errors")), "the SDK's error events, then its validation errors");
                }
                Check.True(!p.Exists(Bridge("yox-upload.started")), "no marker left");
            }
            Check.True(WorkScenes.Json(ReadAnswer(p, "yox-upload.result.json")).Length > 0, "answered");

            var first = Upload(p, "u-first");
            Check.Equal((object)"succeeded", first.Get("outcome"), "uploaded: " + first.Get("detail"));
            Check.Equal((object)"avtr_0f0e0d0c-0b0a-4090-8070-605040302010", first.Get("blueprintId"), "new Avatar id");
            Check.Equal((object)true, first.Get("firstUpload"), "first upload");
            Check.Equal((object)true, first.Get("canPublishAvatars"), "permission");
            Check.Equal((object)true, first.Get("canPublishAvatarsObserved"), "observed");
            Check.Equal((object)"checked", Measurements.Obj(first, "sdkReview").Get("state"), "the SDK's review of the uploaded Avatar");
            Check.Equal((object)"finishing", ReadAnswer(p, "yox-upload.progress.json").Get("stage"), "last progress");
            Check.True(SdkCalls().Contains("BuildAndUpload Mika Release   front.png"), string.Join("; ", SdkCalls()));

            var update = Upload(p, "u-update", thumbnail: "");
            Check.Equal((object)false, update.Get("firstUpload"), "update");
            Check.Equal((object)first.Get("blueprintId"), update.Get("blueprintId"), "same Avatar");
            Check.True(SdkCalls().Contains("BuildAndUpload Mika Release " + first.Get("blueprintId") + " kept no-thumbnail"),
                "the uploaded record is fetched and kept: " + string.Join("; ", SdkCalls()));
        }

        private static YoxObject LocalTest(TempProject p, string testId, Action whileRunning = null)
        {
            p.Write(Bridge("yox-test.json"), Command("testId", testId, "avatarGlobalObjectId", AvatarId));
            var markerSeen = false;
            Drive(() =>
            {
                var marker = ReadAnswer(p, "yox-test.started");
                if (marker != null && Equals(marker.Get("testId"), testId) && !markerSeen)
                {
                    markerSeen = true;
                    if (whileRunning != null) whileRunning();
                }
                return Equals(ReadAnswer(p, "yox-test.result.json")?.Get("testId"), testId);
            });
            var result = ReadAnswer(p, "yox-test.result.json");
            result.Set("markerSeen", markerSeen);
            return result;
        }

        private static string BlueprintOf(GameObject avatar)
        {
            var type = BridgeCommandProcessor.FindType("VRC.Core.PipelineManager");
            return (string)type.GetField("blueprintId").GetValue(avatar.GetComponent(type));
        }

        [Test(NeedsSdk = true)]
        private static void LocalTestJournalsAndRestoresTheBlueprintId(TempProject p)
        {
            var line = WorkScenes.Assembled(p);
            AvatarId = line.Ownership.Avatars[0].GlobalObjectId;
            SdkSettings(p, "{}");

            var tested = LocalTest(p, "t-ok", () => p.Write(Bridge("yox-test.cancel"), Command("testId", "t-ok")));
            Check.Equal((object)"succeeded", tested.Get("outcome"), "tested: " + tested.Get("detail"));
            Check.Equal((object)"checked", Measurements.Obj(tested, "sdkReview").Get("state"), "the SDK's review of the tested Avatar");
            Check.Equal((object)true, tested.Get("markerSeen"), "the marker journals the test while it runs");
            Check.True(!p.Exists(Bridge("yox-test.started")), "marker removed at the end");
            Check.Equal("", BlueprintOf(line.Avatar), "the test's blueprint id is taken back");
            Check.Equal((object)"finishing", ReadAnswer(p, "yox-test.progress.json").Get("stage"), "last progress");

            SdkSettings(p, "{\"testThrows\": \"BuildBlockedException\"}");
            Check.Equal((object)"build_blocked", LocalTest(p, "t-blocked").Get("reason"), "blocked by a callback");
            SdkSettings(p, "{}");
            p.Write(Bridge("yox-test.cancel"), Command("testId", "t-cancel"));
            var cancelled = LocalTest(p, "t-cancel");
            Check.Equal((object)"cancelled", cancelled.Get("outcome"), "cancelled before pick-up");
            Check.Equal((object)false, cancelled.Get("markerSeen"), "never taken into work");
            EditorUserBuildSettings.activeBuildTarget = BuildTarget.Android;
            Check.Equal((object)"platform_unsupported", LocalTest(p, "t-android").Get("reason"), "Android target");
            EditorUserBuildSettings.activeBuildTarget = BuildTarget.StandaloneWindows64;

            // A marker left by a reload: the journaled id comes back, the task
            // ends "interrupted" and the marker and command are cleared.
            var journal = Command("testId", "t-reload", "avatarGlobalObjectId", AvatarId, "blueprintId", "avtr_before");
            p.Write(Bridge("yox-test.started"), journal);
            p.Write(Bridge("yox-test.json"), Command("testId", "t-reload", "avatarGlobalObjectId", AvatarId));
            WorkScenes.Reopen();
            YoxSdkTask.RecoverInterrupted();
            var interrupted = ReadAnswer(p, "yox-test.result.json");
            Check.Equal("t-reload/failed/interrupted", interrupted.Get("testId") + "/" + interrupted.Get("outcome") + "/" + interrupted.Get("reason"), "recovered");
            Check.True(!p.Exists(Bridge("yox-test.started")) && !p.Exists(Bridge("yox-test.json")), "marker and command cleared");
            GameObject avatar;
            Check.True(BridgeCommandProcessor.TryResolve(AvatarId, out avatar), "Avatar in the reopened scene");
            Check.Equal("avtr_before", BlueprintOf(avatar), "journaled id restored");
            Check.True(!avatar.scene.isDirty, "and saved");
        }
    }
}
