using System;
using System.IO;
using System.Text;
using Kiv.Editor.Bridge;
using UnityEditor;
using UnityEditor.SceneManagement;
using UnityEngine;
using UnityEngine.SceneManagement;

namespace Kiv.Editor.Tests
{
    // A project folder of its own for one test, with Assets/, a saved active
    // scene, the supported Editor version and every stub control reset.
    internal sealed class TempProject : IDisposable
    {
        public readonly string Root;
        public readonly SceneData Scene;

        public TempProject()
        {
            Root = Path.Combine(Path.GetTempPath(), "kiv-editor-tests-" + Guid.NewGuid().ToString("N"));
            Directory.CreateDirectory(Path.Combine(Root, "Assets"));
            Application.StubProjectPath = Root;
            Application.unityVersion = BridgeCommandProcessor.SupportedEditorVersion;
            Application.isBatchMode = false;
            SceneManager.StubReset();
            AssetDatabase.StubReset();
            Undo.StubCalls.Clear();
            EditorUtility.StubDirtied.Clear();
            EditorSceneManager.StubReset();
            PrefabUtility.StubFailInstantiate = false;
            EditorApplication.StubReset();
            Selection.activeObject = null;
            Camera.StubRenders.Clear();
            ImageConversion.StubPadding = 0;
            EditorWindow.StubReset();
            EditorUserBuildSettings.activeBuildTarget = BuildTarget.StandaloneWindows64;
            Directory.CreateDirectory(Path.Combine(Root, "Assets", "Scenes"));
            File.WriteAllText(Path.Combine(Root, "Assets", "Scenes", "Main.unity"), "scene");
            Scene = SceneManager.StubOpenScene("Assets/Scenes/Main.unity");
        }

        public string Path_(string relative) { return Path.Combine(Root, relative); }

        public string Write(string relative, string text)
        {
            var full = Path_(relative);
            Directory.CreateDirectory(Path.GetDirectoryName(full));
            File.WriteAllText(full, text, new UTF8Encoding(false));
            return full;
        }

        public string Read(string relative) { return File.ReadAllText(Path_(relative), Encoding.UTF8); }

        public bool Exists(string relative) { return File.Exists(Path_(relative)) || Directory.Exists(Path_(relative)); }

        public void Dispose()
        {
            try { Directory.Delete(Root, true); } catch (IOException) { }
        }
    }
}
