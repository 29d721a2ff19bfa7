// The editor scripts a purchased Avatar may ship, for the Editor host: a
// creator's face-tracking menu, which works on the selected Avatar (it adds
// an object and writes a file into the project, so a restore shows), and a
// creator's component that VRChat does not allow on an avatar. The host
// loads them when the project's Assets hold scripts, as Unity compiles them.
using System.IO;
using UnityEditor;
using UnityEditor.SceneManagement;
using UnityEngine;

namespace MikaCreator
{
    public static class FaceTrackingSetup
    {
        public const string AppliedFile = "Assets/Mika/FaceTracking.applied";

        [MenuItem("Mika/Face Tracking/Set Up")]
        private static void SetUp()
        {
            var avatar = Selection.activeGameObject;
            if (avatar == null) return;
            var face = new GameObject("FaceTracking");
            face.transform.SetParent(avatar.transform);
            EditorSceneManager.MarkSceneDirty(avatar.scene);
            var root = Path.GetDirectoryName(Application.dataPath);
            File.WriteAllText(Path.Combine(root, AppliedFile), avatar.name + "\n");
        }
    }

    public class Spinner : MonoBehaviour { }
}
