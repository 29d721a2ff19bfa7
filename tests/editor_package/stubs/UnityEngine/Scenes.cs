using System;
using System.Collections.Generic;
using System.Linq;

namespace UnityEngine.SceneManagement
{
    public sealed class SceneData
    {
        public string Path = "";
        public string Name = "Untitled";
        public bool Loaded = true;
        public bool Dirty;
        public bool Preview;
        public bool Closed;
        public readonly List<GameObject> Roots = new List<GameObject>();
        public string Guid = "00000000000000000000000000000000";
    }

    public struct Scene
    {
        public SceneData StubData;

        public Scene(SceneData data) { StubData = data; }

        public bool IsValid() { return StubData != null && !StubData.Closed; }
        public bool isLoaded { get { return IsValid() && StubData.Loaded; } }
        public string path { get { return StubData == null ? "" : StubData.Path; } }
        public string name { get { return StubData == null ? "" : StubData.Name; } }
        public bool isDirty { get { return StubData != null && StubData.Dirty; } }
        public int handle { get { return StubData == null ? 0 : StubData.GetHashCode(); } }

        public GameObject[] GetRootGameObjects()
        {
            if (!IsValid()) throw new ArgumentException("The scene is invalid.");
            return StubData.Roots.ToArray();
        }

    }

    public static class SceneManager
    {
        // The open scenes in order, and the active one.
        public static readonly List<SceneData> StubScenes = new List<SceneData>();
        public static SceneData StubActive;

        public static void StubReset()
        {
            StubScenes.Clear();
            StubActive = null;
        }

        public static SceneData StubOpenScene(string path)
        {
            var data = new SceneData { Path = path ?? "" };
            if (!string.IsNullOrEmpty(path))
            {
                data.Name = System.IO.Path.GetFileNameWithoutExtension(path);
                data.Guid = Guid.NewGuid().ToString("N");
            }
            StubScenes.Add(data);
            if (StubActive == null) StubActive = data;
            return data;
        }

        public static int sceneCount { get { return StubScenes.Count(s => !s.Closed && !s.Preview); } }

        public static Scene GetSceneAt(int index)
        {
            return new Scene(StubScenes.Where(s => !s.Closed && !s.Preview).ElementAt(index));
        }

        public static Scene GetActiveScene() { return new Scene(StubActive); }

        public static void MoveGameObjectToScene(GameObject go, Scene scene)
        {
            if (go.transform.parent != null) throw new ArgumentException("only root objects move between scenes");
            if (go.StubScene != null) go.StubScene.Roots.Remove(go);
            go.StubScene = scene.StubData;
            scene.StubData.Roots.Add(go);
        }
    }
}
