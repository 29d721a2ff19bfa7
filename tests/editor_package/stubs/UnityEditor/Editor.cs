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

    public static partial class AssetDatabase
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
                var text = File.ReadAllText(full);
                asset = StubAssetFile.IsStubText(text)
                    ? StubAssetFile.Read(text).FirstOrDefault() ?? StubDetachedObject(Path.GetFileNameWithoutExtension(assetPath))
                    : StubDetachedObject(Path.GetFileNameWithoutExtension(assetPath));
            }
            else
            {
                asset = StubLoadAsset(assetPath, full) ?? new Object { name = Path.GetFileNameWithoutExtension(assetPath) };
            }
            loaded[assetPath] = asset;
            return asset;
        }

        // The path of a loaded asset, or of the asset an object of a loaded
        // prefab belongs to; "" for anything else.
        public static string GetAssetPath(Object assetObject)
        {
            if (assetObject == null) return "";
            var go = assetObject as GameObject ?? (assetObject is Component ? ((Component)assetObject).gameObject : null);
            Object root = go != null ? go.transform.root.gameObject : assetObject;
            foreach (var entry in loaded)
            {
                if (ReferenceEquals(entry.Value, root)) return entry.Key;
            }
            foreach (var entry in StubPrefabs)
            {
                if (ReferenceEquals(entry.Value, root)) return entry.Key;
            }
            return "";
        }

        // The GUID in the asset's .meta file; "" without one.
        public static string AssetPathToGUID(string path)
        {
            if (string.IsNullOrEmpty(path)) return "";
            var meta = Full(path) + ".meta";
            if (!File.Exists(meta)) return "";
            foreach (var line in File.ReadAllLines(meta))
            {
                if (line.StartsWith("guid:", StringComparison.Ordinal)) return line.Substring(5).Trim();
            }
            return "";
        }

        // Creates the folder with its .meta file; answers the new GUID.
        public static string CreateFolder(string parentFolder, string newFolderName)
        {
            var path = parentFolder + "/" + newFolderName;
            Directory.CreateDirectory(Full(path));
            return StubEnsureMeta(path, true);
        }

        // The asset's GUID, writing its .meta file first when it has none
        // (what Unity's importer does for a new file).
        public static string StubEnsureMeta(string path, bool folder)
        {
            var existing = AssetPathToGUID(path);
            if (existing.Length > 0) return existing;
            var guid = Guid.NewGuid().ToString("N");
            File.WriteAllText(Full(path) + ".meta", "fileFormatVersion: 2\nguid: " + guid + "\n"
                + (folder ? "folderAsset: yes\n" : "") + "DefaultImporter:\n  externalObjects: {}\n  userData: \n"
                + "  assetBundleName: \n  assetBundleVariant: \n");
            return guid;
        }

        public static string StubFullPath(string assetPath) { return Full(assetPath); }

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

        // The assets themselves and the assets their stand-in files refer to
        // ({"asset": path}), those of the referred assets too when recursive.
        public static string[] GetDependencies(string pathName, bool recursive)
        {
            return GetDependencies(new[] { pathName }, recursive);
        }

        public static string[] GetDependencies(string[] pathNames, bool recursive)
        {
            var found = new List<string>();
            var pending = new Queue<KeyValuePair<string, int>>(pathNames.Select(p => new KeyValuePair<string, int>(p, 0)));
            while (pending.Count > 0)
            {
                var next = pending.Dequeue();
                if (found.Contains(next.Key) || !File.Exists(Full(next.Key))) continue;
                found.Add(next.Key);
                if (next.Value > 0 && !recursive) continue;
                var text = File.ReadAllText(Full(next.Key));
                if (!StubAssetFile.IsStubText(text)) continue;
                foreach (var referred in StubAssetFile.AssetReferences(text))
                {
                    pending.Enqueue(new KeyValuePair<string, int>(referred, next.Value + 1));
                }
            }
            return found.ToArray();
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

        private const string ZeroGuid = "00000000000000000000000000000000";

        // "GlobalObjectId_V1-<kind>-<GUID>-<local id>-0": kind 2 with the
        // scene's GUID for a scene object (a zero GUID in an unsaved scene,
        // which does not resolve by parsing), kind 1 with the asset's GUID
        // for an object of a loaded prefab asset. A scene object gets its
        // local id when first asked; the saved scene keeps it.
        public static GlobalObjectId GetGlobalObjectIdSlow(Object o)
        {
            var go = o as GameObject ?? (o is Component ? ((Component)o).gameObject : null);
            var scene = go == null ? null : go.scene.StubData;
            if (scene == null)
            {
                var asset = AssetDatabase.GetAssetPath(o);
                if (asset.Length > 0 && o.StubLocalId != 0)
                {
                    var guid = AssetDatabase.AssetPathToGUID(asset);
                    return new GlobalObjectId { text = "GlobalObjectId_V1-1-" + (guid.Length == 32 ? guid : ZeroGuid) + "-" + o.StubLocalId + "-0" };
                }
                return new GlobalObjectId { text = "GlobalObjectId_V1-2-" + ZeroGuid + "-" + o.GetInstanceID() + "-0" };
            }
            if (o.StubLocalId == 0) o.StubLocalId = Object.StubNewLocalId();
            return new GlobalObjectId { text = "GlobalObjectId_V1-2-" + scene.Guid + "-" + o.StubLocalId + "-0" };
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
            var parts = (id.text ?? "").Split('-');
            long local;
            if (parts.Length != 5 || parts[1] != "2" || parts[2] == ZeroGuid || !long.TryParse(parts[3], out local)) return null;
            foreach (var scene in SceneManager.StubScenes.Where(s => !s.Closed && s.Guid == parts[2]))
            {
                foreach (var root in scene.Roots)
                {
                    foreach (var t in root.GetComponentsInChildren<Transform>(true))
                    {
                        if (t.gameObject.StubLocalId == local) return t.gameObject;
                        foreach (var c in t.gameObject.StubComponents)
                        {
                            if (c != null && c.StubLocalId == local) return c;
                        }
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

        // A copy of the prefab as a root of `destination`, linked to its
        // prefab: the root names the asset and each object and component
        // the prefab object it came from.
        public static Object InstantiatePrefab(Object asset, Scene destination)
        {
            var prefab = asset as GameObject;
            if (prefab == null || StubFailInstantiate) return null;
            var map = new Dictionary<Object, Object>();
            var copy = prefab.StubCloneInto(destination, map);
            foreach (var pair in map)
            {
                pair.Value.StubSourceId = pair.Key.StubLocalId;
            }
            var path = AssetDatabase.GetAssetPath(prefab);
            copy.StubPrefabAsset = path.Length > 0 ? path : prefab.name;
            return copy;
        }

        public static Object InstantiatePrefab(Object asset)
        {
            return InstantiatePrefab(asset, SceneManager.GetActiveScene());
        }

        private static GameObject GameObjectOf(Object o)
        {
            return o as GameObject ?? (o is Component ? ((Component)o).gameObject : null);
        }

        public static GameObject GetNearestPrefabInstanceRoot(Object componentOrGameObject)
        {
            var go = GameObjectOf(componentOrGameObject);
            for (var t = go == null ? null : go.transform; t != null; t = t.parent)
            {
                if (!string.IsNullOrEmpty(t.gameObject.StubPrefabAsset)) return t.gameObject;
            }
            return null;
        }

        public static bool IsPartOfPrefabInstance(Object componentOrGameObject)
        {
            return GetNearestPrefabInstanceRoot(componentOrGameObject) != null;
        }

        public static string GetPrefabAssetPathOfNearestInstanceRoot(Object instanceComponentOrGameObject)
        {
            var root = GetNearestPrefabInstanceRoot(instanceComponentOrGameObject);
            return root == null ? "" : root.StubPrefabAsset;
        }

        // The prefab object an instance object came from; null for an
        // object added in the scene.
        public static T GetCorrespondingObjectFromSource<T>(T componentOrGameObject) where T : Object
        {
            var root = GetNearestPrefabInstanceRoot(componentOrGameObject);
            if (root == null || componentOrGameObject.StubSourceId == 0) return null;
            var prefab = AssetDatabase.LoadMainAssetAtPath(root.StubPrefabAsset) as GameObject;
            if (prefab == null) return null;
            foreach (var t in prefab.GetComponentsInChildren<Transform>(true))
            {
                if (t.gameObject.StubLocalId == componentOrGameObject.StubSourceId) return t.gameObject as T;
                foreach (var c in t.gameObject.StubComponents)
                {
                    if (c != null && c.StubLocalId == componentOrGameObject.StubSourceId) return c as T;
                }
            }
            return null;
        }

        // The overrides of a prefab instance, as property modifications of
        // the prefab objects: names and active flags of its objects and the
        // local transforms of its transforms that differ from the prefab.
        public static PropertyModification[] GetPropertyModifications(Object targetPrefab)
        {
            var root = GetNearestPrefabInstanceRoot(targetPrefab);
            var modifications = new List<PropertyModification>();
            if (root == null) return modifications.ToArray();
            foreach (var t in root.GetComponentsInChildren<Transform>(true))
            {
                var go = t.gameObject;
                var source = GetCorrespondingObjectFromSource(go);
                if (source != null)
                {
                    if (go.name != source.name) modifications.Add(Modification(source, "m_Name", go.name));
                    if (go.activeSelf != source.activeSelf) modifications.Add(Modification(source, "m_IsActive", go.activeSelf ? "1" : "0"));
                }
                var transform = GetCorrespondingObjectFromSource(t);
                if (transform == null) continue;
                var values = TransformValues(t);
                var before = TransformValues(transform);
                foreach (var value in values)
                {
                    if (before[value.Key] != value.Value) modifications.Add(Modification(transform, value.Key, value.Value));
                }
            }
            return modifications.ToArray();
        }

        public static void SetPropertyModifications(Object targetPrefab, PropertyModification[] modifications)
        {
            var root = GetNearestPrefabInstanceRoot(targetPrefab);
            if (root == null) throw new ArgumentException("not a prefab instance");
            foreach (var m in modifications)
            {
                foreach (var t in root.GetComponentsInChildren<Transform>(true))
                {
                    if (m.target is GameObject && t.gameObject.StubSourceId == m.target.StubLocalId)
                    {
                        if (m.propertyPath == "m_Name") t.gameObject.name = m.value;
                        if (m.propertyPath == "m_IsActive") t.gameObject.SetActive(m.value == "1");
                    }
                    if (m.target is Transform && t.StubSourceId == m.target.StubLocalId)
                    {
                        SetTransformValue(t, m.propertyPath, float.Parse(m.value, System.Globalization.CultureInfo.InvariantCulture));
                    }
                }
            }
        }

        private static PropertyModification Modification(Object target, string path, string value)
        {
            return new PropertyModification { target = target, propertyPath = path, value = value };
        }

        private static Dictionary<string, string> TransformValues(Transform t)
        {
            var values = new Dictionary<string, string>();
            Action<string, float> add = (path, v) => values[path] = v.ToString("R", System.Globalization.CultureInfo.InvariantCulture);
            add("m_LocalPosition.x", t.localPosition.x);
            add("m_LocalPosition.y", t.localPosition.y);
            add("m_LocalPosition.z", t.localPosition.z);
            add("m_LocalRotation.x", t.localRotation.x);
            add("m_LocalRotation.y", t.localRotation.y);
            add("m_LocalRotation.z", t.localRotation.z);
            add("m_LocalRotation.w", t.localRotation.w);
            add("m_LocalScale.x", t.localScale.x);
            add("m_LocalScale.y", t.localScale.y);
            add("m_LocalScale.z", t.localScale.z);
            return values;
        }

        private static void SetTransformValue(Transform t, string path, float v)
        {
            switch (path)
            {
                case "m_LocalPosition.x": t.localPosition.x = v; break;
                case "m_LocalPosition.y": t.localPosition.y = v; break;
                case "m_LocalPosition.z": t.localPosition.z = v; break;
                case "m_LocalRotation.x": t.localRotation.x = v; break;
                case "m_LocalRotation.y": t.localRotation.y = v; break;
                case "m_LocalRotation.z": t.localRotation.z = v; break;
                case "m_LocalRotation.w": t.localRotation.w = v; break;
                case "m_LocalScale.x": t.localScale.x = v; break;
                case "m_LocalScale.y": t.localScale.y = v; break;
                case "m_LocalScale.z": t.localScale.z = v; break;
            }
        }

        public static bool IsAddedGameObjectOverride(GameObject gameObject)
        {
            return IsPartOfPrefabInstance(gameObject) && gameObject.StubSourceId == 0;
        }

        public static bool IsAddedComponentOverride(Object component)
        {
            return IsPartOfPrefabInstance(component) && component.StubSourceId == 0;
        }
    }

    public sealed class PropertyModification
    {
        public Object target;
        public string propertyPath;
        public string value;
        public Object objectReference;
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

        // The objects of the roots' hierarchies, their components, every
        // object those components refer to and what those assets use (a
        // material's shader and textures).
        public static Object[] CollectDependencies(Object[] roots)
        {
            var found = new List<Object>();
            var seen = new HashSet<Object>();
            Action<Object> add = o =>
            {
                if (seen.Add(o)) found.Add(o);
            };
            foreach (var root in roots)
            {
                var go = root as GameObject;
                if (go == null)
                {
                    if (!ReferenceEquals(root, null)) add(root);
                    continue;
                }
                foreach (var t in go.GetComponentsInChildren<Transform>(true))
                {
                    add(t.gameObject);
                    foreach (var c in t.gameObject.StubComponents.Where(c => c != null))
                    {
                        add(c);
                        foreach (var referred in StubFields.References(c))
                        {
                            add(referred);
                            foreach (var used in AssetDatabase.StubUsedBy(referred)) add(used);
                        }
                    }
                }
            }
            return found.ToArray();
        }
    }

    public static class EditorApplication
    {
        public delegate void CallbackFunction();

        public static CallbackFunction update;
        public static CallbackFunction delayCall;
        public static bool isCompiling;
        public static bool isUpdating;
        public static bool isPlaying;

        // Set by a host or a test; without it Exit ends the process.
        public static Action<int> StubExit;

        public static void Exit(int code)
        {
            if (StubExit != null) StubExit(code);
            else Environment.Exit(code);
        }

        // One turn of the Editor's loop: the pending delay calls, then the
        // update callbacks.
        public static void StubTick()
        {
            var delayed = delayCall;
            delayCall = null;
            if (delayed != null) delayed();
            var callbacks = update;
            if (callbacks != null) callbacks();
        }

        public static void StubReset()
        {
            update = null;
            delayCall = null;
            isCompiling = false;
            isUpdating = false;
            isPlaying = false;
            StubExit = null;
        }

        // Runs the static method registered under the menu path; false when
        // no loaded assembly registers it.
        public static bool ExecuteMenuItem(string menuItemPath)
        {
            foreach (var assembly in AppDomain.CurrentDomain.GetAssemblies())
            {
                Type[] types;
                try { types = assembly.GetTypes(); }
                catch (Exception) { continue; }
                foreach (var type in types)
                {
                    foreach (var method in type.GetMethods(System.Reflection.BindingFlags.Static
                        | System.Reflection.BindingFlags.Public | System.Reflection.BindingFlags.NonPublic))
                    {
                        foreach (MenuItem item in method.GetCustomAttributes(typeof(MenuItem), false))
                        {
                            if (item.menuItem == menuItemPath && !item.validate && method.GetParameters().Length == 0)
                            {
                                method.Invoke(null, null);
                                return true;
                            }
                        }
                    }
                }
            }
            return false;
        }
    }

    [AttributeUsage(AttributeTargets.Method, AllowMultiple = true)]
    public sealed class MenuItem : Attribute
    {
        public string menuItem;
        public bool validate;
        public int priority;

        public MenuItem(string itemName) : this(itemName, false) { }
        public MenuItem(string itemName, bool isValidateFunction) : this(itemName, isValidateFunction, 1000) { }
        public MenuItem(string itemName, bool isValidateFunction, int priority)
        {
            menuItem = itemName;
            validate = isValidateFunction;
            this.priority = priority;
        }
    }

    [AttributeUsage(AttributeTargets.Class)]
    public class InitializeOnLoadAttribute : Attribute { }

    [AttributeUsage(AttributeTargets.Method)]
    public class InitializeOnLoadMethodAttribute : Attribute { }

    public static class Selection
    {
        public static Object activeObject;

        public static GameObject activeGameObject
        {
            get { return activeObject as GameObject; }
            set { activeObject = value; }
        }
    }

    public static class EditorGUIUtility
    {
        public static readonly List<Object> StubPinged = new List<Object>();
        public static void PingObject(Object obj) { StubPinged.Add(obj); }
    }
}

namespace UnityEditor.SceneManagement
{
    public enum NewSceneSetup { EmptyScene = 0, DefaultGameObjects = 1 }
    public enum NewSceneMode { Single = 0, Additive = 1 }
    public enum OpenSceneMode { Single = 0, Additive = 1, AdditiveWithoutLoading = 2 }

    // Scenes saved to the stand-in's own file form and opened from it.
    public static class EditorSceneManager
    {
        public static bool StubFailSave;
        public static int StubSaveCount;

        public delegate void SceneSavedCallback(Scene scene);

        public static event SceneSavedCallback sceneSaved;

        public static void StubReset()
        {
            StubFailSave = false;
            StubSaveCount = 0;
            sceneSaved = null;
        }

        private static void CloseOpenScenes()
        {
            foreach (var open in SceneManager.StubScenes.Where(s => !s.Closed && !s.Preview).ToList())
            {
                open.Closed = true;
                foreach (var root in open.Roots.ToList()) Object.DestroyImmediate(root);
            }
            SceneManager.StubActive = null;
        }

        public static Scene NewScene(NewSceneSetup setup, NewSceneMode mode = NewSceneMode.Single)
        {
            if (mode == NewSceneMode.Single) CloseOpenScenes();
            var data = SceneManager.StubOpenScene(null);
            if (mode == NewSceneMode.Single) SceneManager.StubActive = data;
            return new Scene(data);
        }

        public static Scene OpenScene(string scenePath, OpenSceneMode mode = OpenSceneMode.Single)
        {
            var full = AssetDatabase.StubFullPath(scenePath ?? "");
            if (string.IsNullOrEmpty(scenePath) || !File.Exists(full))
            {
                throw new ArgumentException("Scene file not found: '" + scenePath + "'.");
            }
            var text = File.ReadAllText(full);
            var roots = StubAssetFile.IsStubText(text) ? StubAssetFile.Read(text) : new List<GameObject>();
            if (mode == OpenSceneMode.Single) CloseOpenScenes();
            var data = new SceneData
            {
                Path = scenePath,
                Name = System.IO.Path.GetFileNameWithoutExtension(scenePath),
                Guid = AssetDatabase.StubEnsureMeta(scenePath, false),
            };
            SceneManager.StubScenes.Add(data);
            if (SceneManager.StubActive == null) SceneManager.StubActive = data;
            foreach (var root in roots)
            {
                root.StubScene = data;
                data.Roots.Add(root);
            }
            return new Scene(data);
        }

        public static bool SaveScene(Scene scene, string dstScenePath = "", bool saveAsCopy = false)
        {
            if (StubFailSave || !scene.IsValid()) return false;
            var path = string.IsNullOrEmpty(dstScenePath) ? scene.path : dstScenePath;
            if (string.IsNullOrEmpty(path)) return false;
            var full = AssetDatabase.StubFullPath(path);
            Directory.CreateDirectory(System.IO.Path.GetDirectoryName(full));
            File.WriteAllText(full, StubAssetFile.Write(StubAssetFile.SceneKind, scene.StubData.Roots));
            var guid = AssetDatabase.StubEnsureMeta(path, false);
            if (!saveAsCopy)
            {
                scene.StubData.Path = path;
                scene.StubData.Name = System.IO.Path.GetFileNameWithoutExtension(path);
                scene.StubData.Guid = guid;
                scene.StubData.Dirty = false;
            }
            StubSaveCount++;
            var saved = sceneSaved;
            if (saved != null) saved(scene);
            return true;
        }

        // Saves every open scene that has a path; false when one fails.
        public static bool SaveOpenScenes()
        {
            var all = true;
            foreach (var open in SceneManager.StubScenes.Where(s => !s.Closed && !s.Preview).ToList())
            {
                if (!string.IsNullOrEmpty(open.Path)) all &= SaveScene(new Scene(open));
                else if (open.Dirty) all = false;
            }
            return all;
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
