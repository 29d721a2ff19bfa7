using System;
using System.IO;
using UnityEditor;
using UnityEditor.SceneManagement;
using UnityEngine.SceneManagement;

namespace Kiv.Editor.Bridge
{
    // The line's work scene, Assets/KIV/Production.unity, in the folder the
    // production adapter reserves for it.
    internal static class YoxWorkScene
    {
        public const string Folder = "Assets/KIV";
        public const string ScenePath = "Assets/KIV/Production.unity";

        public static bool Exists()
        {
            return File.Exists(YoxFiles.Full(ScenePath));
        }

        // The GlobalObjectId text of a scene object or component; lasting
        // once the scene is saved.
        public static string IdOf(UnityEngine.Object o)
        {
            return GlobalObjectId.GetGlobalObjectIdSlow(o).ToString();
        }

        public static bool IsActive()
        {
            var active = SceneManager.GetActiveScene();
            return active.IsValid() && active.isLoaded && active.path == ScenePath;
        }

        // Opens the work scene as the only scene; null, or why it cannot.
        public static string Open()
        {
            if (!Exists())
            {
                return "The work scene " + ScenePath + " is missing. Prepare the line again.";
            }
            if (IsActive())
            {
                return null;
            }
            try
            {
                EditorSceneManager.OpenScene(ScenePath, OpenSceneMode.Single);
            }
            catch (Exception e)
            {
                return "The work scene cannot be opened: " + e.Message;
            }
            return IsActive() ? null : "The work scene cannot be opened.";
        }

        // Opens the work scene, making it empty and saving it first when the
        // project has none.
        public static string OpenOrCreate()
        {
            if (Exists())
            {
                return Open();
            }
            if (!AssetDatabase.IsValidFolder(Folder))
            {
                AssetDatabase.CreateFolder("Assets", "KIV");
            }
            var scene = EditorSceneManager.NewScene(NewSceneSetup.EmptyScene, NewSceneMode.Single);
            if (!EditorSceneManager.SaveScene(scene, ScenePath))
            {
                return "The work scene " + ScenePath + " could not be saved.";
            }
            return IsActive() ? null : "The work scene could not be made.";
        }
    }
}
