// A stand-in for the VRChat avatars SDK's public builder API, written for
// the editor package's tests with the SDK's public names: the control panel
// (its menu item and TryGetBuilder), the Avatar builder with its events,
// BuildAndUpload and BuildAndTest, the Avatar record and its API, the signed-in
// user, and the builder's exceptions.
//
// The stand-in's behaviour is set by the test through the project file
// ProjectSettings/KivStubVrcSdk.json (a StubVrcSdkSettings in JSON; defaults
// without it). A build takes a few turns of the Editor loop, raising the
// builder's events as it goes; a successful first upload gives the Avatar's
// PipelineManager the new blueprint id, and a local test gives an Avatar
// without one a temporary id (the bridge puts the journaled id back).
using System;
using System.Collections.Generic;
using System.IO;
using System.Threading;
using System.Threading.Tasks;
using UnityEditor;
using UnityEngine;
using VRC.Core;
using VRC.SDK3A.Editor;
using VRC.SDKBase.Editor;
using VRC.SDKBase.Editor.Api;

[Serializable]
public sealed class StubVrcSdkSettings
{
    public bool signedIn = true;
    public bool canPublishAvatars = true;
    // The panel opens when its menu item runs, unless this is set.
    public bool panelNeverOpens;
    public string newBlueprintId = "avtr_0f0e0d0c-0b0a-4090-8070-605040302010";
    public string testBlueprintId = "avtr_local-test";
    // The simple name of an SDK exception the build throws ("" for none).
    public string uploadThrows = "";
    public string testThrows = "";
    // Turns of the Editor loop a build takes.
    public int ticks = 3;
}

public static class StubVrcSdk
{
    public const string SettingsFile = "ProjectSettings/KivStubVrcSdk.json";
    public static readonly List<string> Calls = new List<string>();

    public static StubVrcSdkSettings Settings
    {
        get
        {
            var file = Path.Combine(Path.GetDirectoryName(Application.dataPath), SettingsFile);
            return File.Exists(file) ? JsonUtility.FromJson<StubVrcSdkSettings>(File.ReadAllText(file)) : new StubVrcSdkSettings();
        }
    }

    public static Exception Named(string name, string message)
    {
        switch (name)
        {
            case "BuilderException": return new BuilderException(message);
            case "ValidationException": return new ValidationException(message, new List<string> { "stub validation error" });
            case "OwnershipException": return new OwnershipException(message);
            case "UploadException": return new UploadException(message);
            case "BuildBlockedException": return new BuildBlockedException(message);
            default: return new InvalidOperationException(message);
        }
    }
}

public class VRCSdkControlPanel
{
    private static StubAvatarBuilder builder;

    [MenuItem("VRChat SDK/Show Control Panel")]
    private static void ShowControlPanel()
    {
        StubVrcSdk.Calls.Add("ShowControlPanel");
        if (!StubVrcSdk.Settings.panelNeverOpens && builder == null) builder = new StubAvatarBuilder();
    }

    public static bool TryGetBuilder<T>(out T builderApi) where T : IVRCSdkBuilderApi
    {
        builderApi = builder is T ? (T)(object)builder : default(T);
        return builder is T;
    }
}

namespace VRC.Core
{
    public class APIUser
    {
        public static bool IsLoggedIn { get { return StubVrcSdk.Settings.signedIn; } }

        public static APIUser CurrentUser { get { return IsLoggedIn ? new APIUser() : null; } }

        public bool canPublishAvatars { get { return StubVrcSdk.Settings.canPublishAvatars; } }
    }
}

namespace VRC.SDKBase.Editor
{
    public class BuilderException : Exception
    {
        public BuilderException(string message) : base(message) { }
    }

    public class BuildBlockedException : Exception
    {
        public BuildBlockedException(string message) : base(message) { }
    }

    public class ValidationException : Exception
    {
        public List<string> Errors { get; private set; }

        public ValidationException(string message, List<string> errors) : base(message)
        {
            Errors = errors;
        }
    }

    public class OwnershipException : Exception
    {
        public OwnershipException(string message) : base(message) { }
    }

    public class UploadException : Exception
    {
        public UploadException(string message) : base(message) { }
    }

    public interface IVRCSdkBuilderApi
    {
        event EventHandler<object> OnSdkBuildStart;
        event EventHandler<string> OnSdkBuildProgress;
        event EventHandler<string> OnSdkBuildFinish;
        event EventHandler<string> OnSdkBuildSuccess;
        event EventHandler<string> OnSdkBuildError;
        event EventHandler OnSdkUploadStart;
        event EventHandler<(string status, float percentage)> OnSdkUploadProgress;
        event EventHandler<string> OnSdkUploadFinish;
        event EventHandler<string> OnSdkUploadSuccess;
        event EventHandler<string> OnSdkUploadError;
    }
}

namespace VRC.SDKBase.Editor.Api
{
    public struct VRCAvatar
    {
        public string ID;
        public string Name;
        public string Description;
        public string ReleaseStatus;
        public List<string> Tags;
    }

    public static class VRCApi
    {
        public static Task<VRCAvatar> GetAvatar(string id, bool forceRefresh = false, CancellationToken cancellationToken = default(CancellationToken))
        {
            StubVrcSdk.Calls.Add("GetAvatar " + id);
            return Task.FromResult(new VRCAvatar { ID = id, Name = "Uploaded", Description = "kept", ReleaseStatus = "public", Tags = new List<string>() });
        }
    }
}

namespace VRC.SDK3A.Editor
{
    public interface IVRCSdkAvatarBuilderApi : IVRCSdkBuilderApi
    {
        Task<string> Build(GameObject target);
        Task BuildAndUpload(GameObject target, VRCAvatar avatar, string thumbnailPath = null, CancellationToken cancellationToken = default(CancellationToken));
        Task BuildAndTest(GameObject target);
    }
}

internal sealed class StubAvatarBuilder : IVRCSdkAvatarBuilderApi
{
    public event EventHandler<object> OnSdkBuildStart;
    public event EventHandler<string> OnSdkBuildProgress;
    public event EventHandler<string> OnSdkBuildFinish;
    public event EventHandler<string> OnSdkBuildSuccess;
    public event EventHandler<string> OnSdkBuildError;
    public event EventHandler OnSdkUploadStart;
    public event EventHandler<(string status, float percentage)> OnSdkUploadProgress;
    public event EventHandler<string> OnSdkUploadFinish;
    public event EventHandler<string> OnSdkUploadSuccess;
    public event EventHandler<string> OnSdkUploadError;

    public Task<string> Build(GameObject target)
    {
        return Task.FromResult("stub.vrca");
    }

    public Task BuildAndUpload(GameObject target, VRCAvatar avatar, string thumbnailPath = null, CancellationToken cancellationToken = default(CancellationToken))
    {
        StubVrcSdk.Calls.Add("BuildAndUpload " + avatar.Name + " " + (avatar.ID ?? "") + " " + (avatar.Description ?? "") + " "
            + (thumbnailPath == null ? "no-thumbnail" : Path.GetFileName(thumbnailPath)));
        var settings = StubVrcSdk.Settings;
        return Run(target, settings.uploadThrows, true, cancellationToken, settings);
    }

    public Task BuildAndTest(GameObject target)
    {
        StubVrcSdk.Calls.Add("BuildAndTest " + target.name);
        var settings = StubVrcSdk.Settings;
        var manager = target.GetComponent<PipelineManager>();
        if (manager != null && string.IsNullOrEmpty(manager.blueprintId)) manager.blueprintId = settings.testBlueprintId;
        return Run(target, settings.testThrows, false, CancellationToken.None, settings);
    }

    // The build over several turns of the Editor loop.
    private Task Run(GameObject target, string throws, bool upload, CancellationToken token, StubVrcSdkSettings settings)
    {
        var done = new TaskCompletionSource<bool>();
        var turn = 0;
        EditorApplication.CallbackFunction step = null;
        step = () =>
        {
            turn++;
            if (token.IsCancellationRequested)
            {
                EditorApplication.update -= step;
                done.SetCanceled();
                return;
            }
            if (turn == 1)
            {
                OnSdkBuildStart?.Invoke(this, target);
                OnSdkBuildProgress?.Invoke(this, "Building " + target.name);
                return;
            }
            if (turn < settings.ticks) return;
            EditorApplication.update -= step;
            if (throws.Length > 0)
            {
                if (upload && throws == "UploadException") OnSdkUploadError?.Invoke(this, "stub " + throws);
                else OnSdkBuildError?.Invoke(this, "stub " + throws);
                done.SetException(StubVrcSdk.Named(throws, "stub " + throws));
                return;
            }
            OnSdkBuildFinish?.Invoke(this, "Built");
            OnSdkBuildSuccess?.Invoke(this, "stub.vrca");
            if (upload)
            {
                OnSdkUploadStart?.Invoke(this, EventArgs.Empty);
                OnSdkUploadProgress?.Invoke(this, ("Uploading", 0.5f));
                var manager = target.GetComponent<PipelineManager>();
                if (manager != null && string.IsNullOrEmpty(manager.blueprintId)) manager.blueprintId = settings.newBlueprintId;
                OnSdkUploadFinish?.Invoke(this, "Uploaded");
                OnSdkUploadSuccess?.Invoke(this, manager == null ? "" : manager.blueprintId);
            }
            done.SetResult(true);
        };
        EditorApplication.update += step;
        return done.Task;
    }
}
