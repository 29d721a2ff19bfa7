// A small stand-in for the Unity editor assembly, written for the editor
// package's tests. The asset database works on the files of the project
// folder (Application.dataPath's parent). Members starting with "Stub" are
// test controls.
using System;
using System.Collections.Generic;
using System.IO;
using System.Linq;
using System.Security.Cryptography;
using System.Text;
using UnityEngine;
using UnityEngine.SceneManagement;
using Object = UnityEngine.Object;

namespace UnityEditor
{
    public enum ImportAssetOptions { Default = 0, ForceUpdate = 1, ForceSynchronousImport = 8 }

    public static class AssetDatabase
    {
        public static int StubRefreshCount;
        public static int StubSaveAssetsCount;
        public static readonly List<string> StubImportedPackages = new List<string>();
        // Prefab assets by path; a listed .prefab file without an entry loads
        // as an empty game object named after the file.
        public static readonly Dictionary<string, GameObject> StubPrefabs = new Dictionary<string, GameObject>();
        private static readonly Dictionary<string, Object> loaded = new Dictionary<string, Object>();

        public static void StubReset()
        {
            StubRefreshCount = 0;
            StubSaveAssetsCount = 0;
            StubImportedPackages.Clear();
            StubPrefabs.Clear();
            loaded.Clear();
        }

        private static string Root { get { return Path.GetDirectoryName(Application.dataPath); } }

        private static string Full(string assetPath) { return Path.Combine(Root, assetPath); }

        public static string[] GetAllAssetPaths()
        {
            var paths = new List<string>();
            foreach (var top in new[] { "Assets", "Packages" })
            {
                var folder = Full(top);
                if (!Directory.Exists(folder)) continue;
                if (top == "Assets") paths.Add("Assets");
                foreach (var entry in Directory.GetFileSystemEntries(folder, "*", SearchOption.AllDirectories))
                {
                    if (entry.EndsWith(".meta", StringComparison.Ordinal)) continue;
                    paths.Add(entry.Substring(Root.Length + 1).Replace('\\', '/'));
                }
            }
            return paths.ToArray();
        }

        public static void Refresh() { StubRefreshCount++; }
        public static void Refresh(ImportAssetOptions options) { StubRefreshCount++; }
        public static void SaveAssets() { StubSaveAssetsCount++; }

        // Like a batch-mode Editor: the importer does nothing.
        public static void ImportPackage(string packagePath, bool interactive) { StubImportedPackages.Add(packagePath); }

        public static bool IsValidFolder(string path) { return Directory.Exists(Full(path)); }

        public static Object LoadMainAssetAtPath(string assetPath)
        {
            if (string.IsNullOrEmpty(assetPath)) return null;
            var full = Full(assetPath);
            if (!File.Exists(full) && !Directory.Exists(full)) return null;
            Object asset;
            if (loaded.TryGetValue(assetPath, out asset)) return asset;
            GameObject prefab;
            if (StubPrefabs.TryGetValue(assetPath, out prefab))
            {
                asset = prefab;
            }
            else if (assetPath.EndsWith(".prefab", StringComparison.OrdinalIgnoreCase))
            {
                asset = StubDetachedObject(Path.GetFileNameWithoutExtension(assetPath));
            }
            else
            {
                asset = new Object { name = Path.GetFileNameWithoutExtension(assetPath) };
            }
            loaded[assetPath] = asset;
            return asset;
        }

        public static T LoadAssetAtPath<T>(string assetPath) where T : Object
        {
            return LoadMainAssetAtPath(assetPath) as T;
        }

        public static GameObject StubDetachedObject(string name)
        {
            var active = SceneManager.StubActive;
            SceneManager.StubActive = null;
            try { return new GameObject(name); }
            finally { SceneManager.StubActive = active; }
        }

        public static Hash128 GetAssetDependencyHash(string path)
        {
            var full = Full(path);
            if (!File.Exists(full)) return new Hash128(null);
            using (var md5 = MD5.Create())
            {
                return new Hash128(string.Concat(md5.ComputeHash(File.ReadAllBytes(full)).Select(b => b.ToString("x2"))));
            }
        }

        public static bool StubIsPrefabAsset(Object o)
        {
            return loaded.Values.Contains(o) || StubPrefabs.Values.Contains(o);
        }
    }

    public struct GlobalObjectId
    {
        private string text;

        public override string ToString() { return text; }

        // "GlobalObjectId_V1-2-<scene GUID>-<local id>-0"; objects of an
        // unsaved scene carry a zero GUID and do not resolve by parsing.
        public static GlobalObjectId GetGlobalObjectIdSlow(Object o)
        {
            var go = o as GameObject;
            var guid = go != null && go.scene.StubData != null ? go.scene.StubData.Guid : "00000000000000000000000000000000";
            return new GlobalObjectId { text = "GlobalObjectId_V1-2-" + guid + "-" + o.GetInstanceID() + "-0" };
        }

        public static bool TryParse(string value, out GlobalObjectId id)
        {
            id = default(GlobalObjectId);
            var parts = (value ?? "").Split('-');
            if (parts.Length != 5 || parts[0] != "GlobalObjectId_V1" || parts[2].Length != 32) return false;
            id.text = value;
            return true;
        }

        public static Object GlobalObjectIdentifierToObjectSlow(GlobalObjectId id)
        {
            var parts = id.text.Split('-');
            if (parts[2].All(c => c == '0')) return null;
            foreach (var scene in SceneManager.StubScenes.Where(s => !s.Closed))
            {
                foreach (var root in scene.Roots)
                {
                    foreach (var t in root.GetComponentsInChildren<Transform>(true))
                    {
                        if (GetGlobalObjectIdSlow(t.gameObject).text == id.text) return t.gameObject;
                    }
                }
            }
            return null;
        }
    }

    public static class Undo
    {
        // Every call, as "<method>:<group name>".
        public static readonly List<string> StubCalls = new List<string>();

        public static void RegisterCreatedObjectUndo(Object o, string name) { StubCalls.Add("RegisterCreatedObjectUndo:" + name); }

        public static void SetTransformParent(Transform t, Transform parent, string name)
        {
            StubCalls.Add("SetTransformParent:" + name);
            t.SetParent(parent, true);
        }

        public static void RecordObject(Object o, string name) { StubCalls.Add("RecordObject:" + name); }

        public static T AddComponent<T>(GameObject go) where T : Component
        {
            StubCalls.Add("AddComponent:" + typeof(T).Name);
            return (T)go.AddComponent(typeof(T));
        }

        public static Component AddComponent(GameObject go, Type type)
        {
            StubCalls.Add("AddComponent:" + type.Name);
            return go.AddComponent(type);
        }
    }

    public static class PrefabUtility
    {
        public static bool StubFailInstantiate;

        public static Object InstantiatePrefab(Object asset, Scene destination)
        {
            var prefab = asset as GameObject;
            if (prefab == null || StubFailInstantiate) return null;
            return prefab.StubCloneInto(destination);
        }
    }

    public enum BuildTarget { StandaloneWindows64 = 19, Android = 13 }

    public static class EditorUserBuildSettings
    {
        public static BuildTarget activeBuildTarget = BuildTarget.StandaloneWindows64;
    }

    public static class EditorUtility
    {
        public static readonly List<Object> StubDirtied = new List<Object>();
        public static void SetDirty(Object o) { StubDirtied.Add(o); }
        public static bool IsPersistent(Object o) { return AssetDatabase.StubIsPrefabAsset(o); }
    }

    public static class EditorApplication
    {
        // Set by a host or a test; without it Exit ends the process.
        public static Action<int> StubExit;

        public static void Exit(int code)
        {
            if (StubExit != null) StubExit(code);
            else Environment.Exit(code);
        }
    }
}

namespace UnityEditor.SceneManagement
{
    public static class EditorSceneManager
    {
        public static bool StubFailSave;
        public static int StubSaveCount;

        public static bool SaveScene(Scene scene)
        {
            if (StubFailSave || !scene.IsValid() || string.IsNullOrEmpty(scene.path)) return false;
            scene.StubData.Dirty = false;
            StubSaveCount++;
            return true;
        }

        public static bool MarkSceneDirty(Scene scene)
        {
            if (!scene.IsValid()) return false;
            scene.StubData.Dirty = true;
            return true;
        }

        public static Scene NewPreviewScene()
        {
            var data = new SceneData { Preview = true, Name = "Preview Scene" };
            SceneManager.StubScenes.Add(data);
            return new Scene(data);
        }

        public static bool ClosePreviewScene(Scene scene)
        {
            if (!scene.IsValid() || !scene.StubData.Preview) return false;
            scene.StubData.Closed = true;
            foreach (var root in scene.StubData.Roots.ToList()) Object.DestroyImmediate(root);
            return true;
        }
    }
}
