// A mono program that plays the Unity Editor for back-end tests. It takes
// the Editor's command line, holds the project's Temp/UnityLockfile with an
// exclusive flock while it runs (as the Editor holds it), reports the version
// named in ProjectSettings/ProjectVersion.txt, loads the editor package (and
// the VRChat SDK stand-in when the project's VPM manifest names the avatars
// SDK) and runs its [InitializeOnLoad] types.
//
// With -batchmode it runs the -executeMethod method and exits like a
// batch-mode Editor (the method's exit code, else 0; 1 when it throws). An
// interactive Editor (no -batchmode) runs the method when one is named, then
// turns the Editor loop (EditorApplication.update, then a repaint of the open
// windows) until the package calls EditorApplication.Exit, the file
// Temp/kiv-editor-host.quit appears, the project folder goes away, or its
// lifetime ends (KIV_EDITOR_HOST_LIFETIME seconds, 300 by default). The
// player presses a window's button by writing its label into
// Temp/kiv-editor-host.click. The optimizer's stand-in is loaded when the VPM
// manifest locks the optimizer, a creator's scripts when Assets holds
// scripts.
using System;
using System.Diagnostics;
using System.IO;
using System.Linq;
using System.Reflection;
using System.Runtime.CompilerServices;
using System.Runtime.InteropServices;
using System.Threading;
using UnityEditor;
using UnityEngine;
using UnityEngine.SceneManagement;

internal static class KivEditorHost
{
    public const string QuitFile = "Temp/kiv-editor-host.quit";
    public const string ClickFile = "Temp/kiv-editor-host.click";
    private const int TickMilliseconds = 20;

    [DllImport("libc", SetLastError = true)]
    private static extern int open(string path, int flags, int mode);

    [DllImport("libc", SetLastError = true)]
    private static extern int flock(int fd, int operation);

    private const int O_RDWR = 2;
    private const int O_CREAT = 0x40;
    private const int LOCK_EX = 2;
    private const int LOCK_NB = 4;

    private static string After(string[] args, string name)
    {
        var i = Array.IndexOf(args, name);
        return i >= 0 && i + 1 < args.Length ? args[i + 1] : null;
    }

    private static int Main(string[] args)
    {
        var project = After(args, "-projectPath");
        var method = After(args, "-executeMethod");
        var batch = args.Contains("-batchmode");
        if (project == null || (batch && method == null))
        {
            Console.Error.WriteLine("kiv-editor-host: -projectPath is required, and -executeMethod in batch mode");
            return 2;
        }
        project = Path.GetFullPath(project);
        if (!HoldProject(project))
        {
            Console.Error.WriteLine("kiv-editor-host: another Editor has this project open");
            return 1;
        }
        Directory.SetCurrentDirectory(project);
        Application.StubProjectPath = project;
        Application.isBatchMode = batch;
        var log = After(args, "-logFile");
        if (log != null) UnityEngine.Debug.StubLogPath = Path.GetFullPath(log);
        Application.unityVersion = ReadVersion(project);
        SceneManager.StubOpenScene(null);

        var here = Path.GetDirectoryName(typeof(KivEditorHost).Assembly.Location);
        var package = Assembly.LoadFrom(Path.Combine(here, "Kiv.Editor.dll"));
        var sdk = Path.Combine(here, "Kiv.Editor.Tests.Sdk.dll");
        Assembly sdkAssembly = null;
        if (ProjectHasAvatarsSdk(project) && File.Exists(sdk)) sdkAssembly = Assembly.LoadFrom(sdk);
        if (ManifestLocks(project, "com.belvor9.avatar-optimizer")) Assembly.LoadFrom(Path.Combine(here, "Kiv.Editor.Tests.Optimizer.dll"));
        if (ProjectHasScripts(project)) Assembly.LoadFrom(Path.Combine(here, "Kiv.Editor.Tests.Creator.dll"));
        EditorApplication.StubExit = code => Environment.Exit(code);
        try
        {
            if (sdkAssembly != null) InitializeOnLoad(sdkAssembly);
            InitializeOnLoad(package);
            if (method != null && !Invoke(package, method)) return 1;
        }
        catch (TargetInvocationException e)
        {
            Console.Error.WriteLine(e.InnerException);
            return 1;
        }
        if (batch) return 0;
        return RunEditorLoop(project);
    }

    // The Editor's hold on the project: an exclusive lock on the lock file,
    // kept (the descriptor stays open) until the process ends.
    private static bool HoldProject(string project)
    {
        Directory.CreateDirectory(Path.Combine(project, "Temp"));
        var fd = open(Path.Combine(project, "Temp", "UnityLockfile"), O_RDWR | O_CREAT, Convert.ToInt32("644", 8));
        return fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0;
    }

    private static bool ProjectHasAvatarsSdk(string project)
    {
        return ManifestLocks(project, "com.vrchat.avatars");
    }

    private static bool ManifestLocks(string project, string package)
    {
        var manifest = Path.Combine(project, "Packages", "vpm-manifest.json");
        return File.Exists(manifest) && File.ReadAllText(manifest).Contains("\"" + package + "\"");
    }

    // Unity compiles the project's scripts; the host stands in the
    // creator's scripts for them.
    private static bool ProjectHasScripts(string project)
    {
        var assets = Path.Combine(project, "Assets");
        return Directory.Exists(assets) && Directory.EnumerateFiles(assets, "*.cs", SearchOption.AllDirectories).Any();
    }

    private static void InitializeOnLoad(Assembly assembly)
    {
        foreach (var type in assembly.GetTypes())
        {
            if (type.GetCustomAttributes(typeof(InitializeOnLoadAttribute), false).Length > 0)
            {
                RuntimeHelpers.RunClassConstructor(type.TypeHandle);
            }
            foreach (var m in type.GetMethods(BindingFlags.Static | BindingFlags.Public | BindingFlags.NonPublic))
            {
                if (m.GetCustomAttributes(typeof(InitializeOnLoadMethodAttribute), false).Length > 0) m.Invoke(null, null);
            }
        }
    }

    private static bool Invoke(Assembly package, string method)
    {
        var dot = method.LastIndexOf('.');
        var type = dot < 0 ? null : package.GetType(method.Substring(0, dot), false);
        var entry = type == null ? null : type.GetMethod(method.Substring(dot + 1),
            BindingFlags.Static | BindingFlags.Public | BindingFlags.NonPublic, null, Type.EmptyTypes, null);
        if (entry == null)
        {
            Console.Error.WriteLine("kiv-editor-host: no method " + method);
            return false;
        }
        entry.Invoke(null, null);
        return true;
    }

    private static int RunEditorLoop(string project)
    {
        var lifetime = TimeSpan.FromSeconds(Lifetime());
        var clock = Stopwatch.StartNew();
        var quit = Path.Combine(project, QuitFile);
        while (clock.Elapsed < lifetime && Directory.Exists(project) && !File.Exists(quit))
        {
            try
            {
                EditorApplication.StubTick();
                Repaint(project);
            }
            catch (Exception e)
            {
                // An exception in an update callback is logged; the Editor goes on.
                Console.Error.WriteLine(e);
            }
            Thread.Sleep(TickMilliseconds);
        }
        return 0;
    }

    // The Editor repaints its windows; the player presses the button that
    // the file Temp/kiv-editor-host.click names.
    private static void Repaint(string project)
    {
        var click = Path.Combine(project, ClickFile);
        if (File.Exists(click))
        {
            GUILayout.StubClick = File.ReadAllText(click).Trim();
            File.Delete(click);
        }
        EditorWindow.StubRepaintAll();
    }

    private static int Lifetime()
    {
        int seconds;
        var text = Environment.GetEnvironmentVariable("KIV_EDITOR_HOST_LIFETIME");
        return int.TryParse(text, out seconds) && seconds > 0 ? seconds : 300;
    }

    private static string ReadVersion(string project)
    {
        var file = Path.Combine(project, "ProjectSettings", "ProjectVersion.txt");
        if (!File.Exists(file)) return "";
        foreach (var line in File.ReadAllLines(file))
        {
            if (line.StartsWith("m_EditorVersion:", StringComparison.Ordinal))
            {
                return line.Substring("m_EditorVersion:".Length).Trim();
            }
        }
        return "";
    }
}
