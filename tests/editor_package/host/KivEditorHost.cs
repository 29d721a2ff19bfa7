// A mono program that plays the Unity Editor for back-end tests: it takes
// the Editor's command line, opens the project folder with one untitled
// scene, reports the version named in ProjectSettings/ProjectVersion.txt,
// runs the -executeMethod method of the editor package and exits like a
// batch-mode Editor (the method's exit code, else 0; 1 when it throws).
using System;
using System.IO;
using System.Linq;
using System.Reflection;
using UnityEditor;
using UnityEngine;
using UnityEngine.SceneManagement;

internal static class KivEditorHost
{
    private static string After(string[] args, string name)
    {
        var i = Array.IndexOf(args, name);
        return i >= 0 && i + 1 < args.Length ? args[i + 1] : null;
    }

    private static int Main(string[] args)
    {
        var project = After(args, "-projectPath");
        var method = After(args, "-executeMethod");
        if (project == null || method == null)
        {
            Console.Error.WriteLine("kiv-editor-host: -projectPath and -executeMethod are required");
            return 2;
        }
        project = Path.GetFullPath(project);
        Directory.SetCurrentDirectory(project);
        Application.StubProjectPath = project;
        Application.isBatchMode = args.Contains("-batchmode");
        Application.unityVersion = ReadVersion(project);
        SceneManager.StubOpenScene(null);

        var here = Path.GetDirectoryName(typeof(KivEditorHost).Assembly.Location);
        var package = Assembly.LoadFrom(Path.Combine(here, "Kiv.Editor.dll"));
        var dot = method.LastIndexOf('.');
        var type = package.GetType(method.Substring(0, dot), false);
        var entry = type == null ? null : type.GetMethod(method.Substring(dot + 1),
            BindingFlags.Static | BindingFlags.Public | BindingFlags.NonPublic, null, Type.EmptyTypes, null);
        if (entry == null)
        {
            Console.Error.WriteLine("kiv-editor-host: no method " + method);
            return 1;
        }
        EditorApplication.StubExit = code => Environment.Exit(code);
        try
        {
            entry.Invoke(null, null);
        }
        catch (TargetInvocationException e)
        {
            Console.Error.WriteLine(e.InnerException);
            return 1;
        }
        return 0;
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
