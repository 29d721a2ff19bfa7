// A small stand-in for the Unity engine assembly, written for the editor
// package's tests: only the members the package uses, with plain in-memory
// behaviour. Members whose names start with "Stub" are test controls that
// the real engine does not have; the package never uses them.
using System;
using System.Collections.Generic;
using System.IO;
using System.Linq;
using UnityEngine.SceneManagement;

namespace UnityEngine
{
    public static class Application
    {
        public static string StubProjectPath;
        public static string unityVersion = "2022.3.22f1";
        public static bool isBatchMode;

        public static string dataPath
        {
            get
            {
                var root = StubProjectPath ?? Directory.GetCurrentDirectory();
                return Path.Combine(root, "Assets").Replace('\\', '/');
            }
        }
    }

    // The Editor log: each message on its own line in the file the Editor
    // was given with -logFile (none: messages are dropped).
    public static class Debug
    {
        public static string StubLogPath;

        public static void Log(object message) { Write(message); }
        public static void LogWarning(object message) { Write(message); }
        public static void LogError(object message) { Write(message); }

        private static void Write(object message)
        {
            if (StubLogPath == null) return;
            Directory.CreateDirectory(Path.GetDirectoryName(StubLogPath));
            File.AppendAllText(StubLogPath, (message ?? "") + "\n");
        }
    }

    public class Object
    {
        private static int nextInstanceId = 1000;
        private static long nextLocalId = 1000;
        private int instanceId = ++nextInstanceId;
        internal bool destroyed;

        // The object's local file id in its scene or prefab file: given when
        // the object is saved or its GlobalObjectId is asked for, kept by
        // the saved file and read back with it.
        public long StubLocalId;
        // The local id of the prefab-file object this one was instantiated
        // from; 0 for an object added in the scene.
        public long StubSourceId;

        public static long StubNewLocalId() { return ++nextLocalId; }

        // Local ids read back from a file stay unique among new ones.
        public static void StubSeeLocalId(long id) { if (id > nextLocalId) nextLocalId = id; }

        // A copy is a new object: its own instance id, no local id yet.
        internal void StubBecomeCopy()
        {
            instanceId = ++nextInstanceId;
            StubLocalId = 0;
            StubSourceId = 0;
            destroyed = false;
        }

        public virtual string name { get; set; }

        public int GetInstanceID() { return instanceId; }

        public static bool operator ==(Object a, Object b)
        {
            var aNull = ReferenceEquals(a, null) || a.destroyed;
            var bNull = ReferenceEquals(b, null) || b.destroyed;
            if (aNull || bNull)
            {
                return aNull && bNull;
            }
            return ReferenceEquals(a, b);
        }

        public static bool operator !=(Object a, Object b) { return !(a == b); }

        public static implicit operator bool(Object o) { return o != null; }

        public override bool Equals(object other) { return ReferenceEquals(this, other); }

        public override int GetHashCode() { return instanceId; }

        public static void DestroyImmediate(Object o)
        {
            var go = o as GameObject;
            if (go != null)
            {
                go.StubDestroy();
                return;
            }
            var component = o as Component;
            if (component != null && component.gameObject != null)
            {
                component.gameObject.StubRemoveComponent(component);
            }
            if (!ReferenceEquals(o, null))
            {
                o.destroyed = true;
            }
        }

        public static void Destroy(Object o) { DestroyImmediate(o); }

        public static T Instantiate<T>(T original) where T : Object
        {
            var go = original as GameObject;
            if (go == null)
            {
                throw new NotSupportedException("stub instantiates game objects only");
            }
            return (T)(Object)go.StubCloneInto(SceneManager.GetActiveScene());
        }

        public static Object Instantiate(Object original) { return Instantiate<Object>(original); }
    }

    public class Component : Object
    {
        public GameObject gameObject { get; internal set; }
        public override string name { get { return gameObject.name; } set { gameObject.name = value; } }
        public Transform transform { get { return gameObject.transform; } }
        public T GetComponent<T>() where T : class { return gameObject.GetComponent<T>(); }
        public Component GetComponent(Type type) { return gameObject.GetComponent(type); }
        public T[] GetComponentsInChildren<T>(bool includeInactive) { return gameObject.GetComponentsInChildren<T>(includeInactive); }

        internal virtual Component StubCopy()
        {
            var copy = (Component)MemberwiseClone();
            copy.StubBecomeCopy();
            return copy;
        }

        // After a copy: references to objects of the copied tree point to
        // their copies, as Unity's instantiation remaps them.
        internal virtual void StubRemap(Func<Object, Object> remap)
        {
            StubFields.Remap(this, remap);
        }
    }

    public class Behaviour : Component
    {
        public bool enabled { get; set; } = true;
    }

    public class MonoBehaviour : Behaviour { }

    public class SerializeField : Attribute { }

    public sealed class GameObject : Object
    {
        private readonly List<Component> components = new List<Component>();
        private bool active = true;

        public GameObject() : this("New Game Object") { }

        public GameObject(string name)
        {
            this.name = name;
            var t = new Transform();
            t.gameObject = this;
            components.Add(t);
            StubScene = SceneManager.StubActive;
            if (StubScene != null)
            {
                StubScene.Roots.Add(this);
            }
        }

        public SceneData StubScene;
        // On a prefab instance root: the asset path of its prefab.
        public string StubPrefabAsset;
        // The saved records of this object's missing scripts, in the order
        // of its null components, written back as they were read.
        public readonly List<object> StubMissingRecords = new List<object>();

        // A new object that belongs to no scene.
        public static GameObject StubCreateDetached(string name)
        {
            var active = SceneManager.StubActive;
            SceneManager.StubActive = null;
            try { return new GameObject(name); }
            finally { SceneManager.StubActive = active; }
        }

        public Transform transform { get { return (Transform)components[0]; } }
        public bool activeSelf { get { return active; } }
        public bool activeInHierarchy
        {
            get
            {
                for (var t = transform; t != null; t = t.parent)
                {
                    if (!t.gameObject.activeSelf) return false;
                }
                return true;
            }
        }
        public void SetActive(bool value) { active = value; }

        public Scene scene { get { return new Scene(transform.root.gameObject.StubScene); } }

        public T GetComponent<T>() where T : class
        {
            return components.FirstOrDefault(c => c is T) as T;
        }

        public Component GetComponent(Type type)
        {
            return components.FirstOrDefault(c => c != null && type.IsInstanceOfType(c));
        }

        public T[] GetComponents<T>()
        {
            // A missing script shows up as a null component.
            if (typeof(T) == typeof(Component))
            {
                return components.Cast<T>().ToArray();
            }
            return components.OfType<T>().ToArray();
        }

        public Component[] GetComponents(Type type)
        {
            return components.Where(c => c != null && type.IsInstanceOfType(c)).ToArray();
        }

        public T[] GetComponentsInChildren<T>(bool includeInactive)
        {
            var found = new List<T>();
            Collect(transform, includeInactive, found);
            return found.ToArray();
        }

        private static void Collect<T>(Transform t, bool includeInactive, List<T> found)
        {
            if (!includeInactive && !t.gameObject.activeSelf) return;
            found.AddRange(t.gameObject.GetComponents<T>().Where(c => c != null));
            for (var i = 0; i < t.childCount; i++) Collect(t.GetChild(i), includeInactive, found);
        }

        public T AddComponent<T>() where T : Component, new()
        {
            return (T)AddComponent(typeof(T));
        }

        public Component AddComponent(Type type)
        {
            var c = (Component)Activator.CreateInstance(type);
            c.gameObject = this;
            components.Add(c);
            return c;
        }

        public void StubAddMissingScript() { components.Add(null); }

        // Every component slot in order, missing scripts as null.
        public IList<Component> StubComponents { get { return components; } }

        internal void StubRemoveComponent(Component c) { components.Remove(c); }

        internal void StubDestroy()
        {
            foreach (var t in transform.StubChildren.ToList()) t.gameObject.StubDestroy();
            if (transform.parent != null) transform.parent.StubChildren.Remove(transform);
            if (StubScene != null) StubScene.Roots.Remove(this);
            destroyed = true;
        }

        public GameObject StubCloneInto(Scene scene) { return StubCloneInto(scene, null); }

        // A copy of this tree as a root of `scene`; `map` receives every
        // copied object and component under its original. References among
        // the copied objects point to the copies.
        public GameObject StubCloneInto(Scene scene, Dictionary<Object, Object> map)
        {
            map = map ?? new Dictionary<Object, Object>();
            var copy = StubClone(null, scene, map);
            Func<Object, Object> remap = o =>
            {
                Object to;
                return !ReferenceEquals(o, null) && map.TryGetValue(o, out to) ? to : o;
            };
            foreach (var pair in map)
            {
                var component = pair.Value as Component;
                if (component != null && !(component is Transform)) component.StubRemap(remap);
            }
            return copy;
        }

        internal GameObject StubClone(Transform parent, Scene scene, Dictionary<Object, Object> map)
        {
            var copy = StubCreateDetached(name);
            map[this] = copy;
            map[transform] = copy.transform;
            copy.active = active;
            copy.transform.localPosition = transform.localPosition;
            copy.transform.localRotation = transform.localRotation;
            copy.transform.localScale = transform.localScale;
            copy.StubMissingRecords.AddRange(StubMissingRecords);
            foreach (var c in components.Skip(1))
            {
                if (c == null)
                {
                    copy.components.Add(null);
                    continue;
                }
                var cc = c.StubCopy();
                cc.gameObject = copy;
                copy.components.Add(cc);
                map[c] = cc;
            }
            if (parent != null)
            {
                copy.transform.StubAttach(parent);
            }
            else
            {
                copy.StubScene = scene.StubData;
                if (scene.StubData != null) scene.StubData.Roots.Add(copy);
            }
            for (var i = 0; i < transform.childCount; i++)
            {
                transform.GetChild(i).gameObject.StubClone(copy.transform, scene, map);
            }
            return copy;
        }
    }

    public class Transform : Component
    {
        internal readonly List<Transform> StubChildren = new List<Transform>();
        private Transform parentTransform;

        public Vector3 localPosition = Vector3.zero;
        public Quaternion localRotation = Quaternion.identity;
        public Vector3 localScale = Vector3.one;

        public Transform parent
        {
            get { return parentTransform; }
            set { SetParent(value, true); }
        }

        public int childCount { get { return StubChildren.Count; } }
        public Transform GetChild(int index) { return StubChildren[index]; }

        public Transform root
        {
            get
            {
                var t = this;
                while (t.parent != null) t = t.parent;
                return t;
            }
        }

        public int GetSiblingIndex()
        {
            if (parent != null) return parent.StubChildren.IndexOf(this);
            var scene = gameObject.StubScene;
            return scene == null ? 0 : scene.Roots.IndexOf(gameObject);
        }

        public bool IsChildOf(Transform other)
        {
            for (var t = this; t != null; t = t.parent)
            {
                if (t == other) return true;
            }
            return false;
        }

        public Vector3 position
        {
            get { return parent == null ? localPosition : parent.position + localPosition; }
            set { localPosition = parent == null ? value : value - parent.position; }
        }

        public Quaternion rotation { get; set; } = Quaternion.identity;

        public void SetParent(Transform newParent) { SetParent(newParent, true); }

        public void SetParent(Transform newParent, bool worldPositionStays)
        {
            var scene = root.gameObject.StubScene;
            if (parentTransform != null)
            {
                parentTransform.StubChildren.Remove(this);
            }
            else if (gameObject.StubScene != null)
            {
                gameObject.StubScene.Roots.Remove(gameObject);
            }
            gameObject.StubScene = null;
            parentTransform = null;
            if (newParent != null)
            {
                StubAttach(newParent);
            }
            else
            {
                gameObject.StubScene = scene;
                if (scene != null) scene.Roots.Add(gameObject);
            }
        }

        public void StubAttach(Transform newParent)
        {
            parentTransform = newParent;
            newParent.StubChildren.Add(this);
        }

        public void LookAt(Vector3 target)
        {
            StubLookTarget = target;
        }

        public Vector3 StubLookTarget;
    }
}
