// Editor windows of the stand-in: a window shows while it is open, and every
// repaint calls the OnGUI of each open window, in which GUILayout draws. The
// player is a test (or the Editor host): StubClick names the button the next
// repaint presses.
using System;
using System.Collections.Generic;
using System.Linq;
using System.Reflection;
using UnityEngine;

namespace UnityEditor
{
    public class EditorWindow : ScriptableObject
    {
        public static readonly List<EditorWindow> StubOpen = new List<EditorWindow>();

        public GUIContent titleContent = new GUIContent("");

        public static T GetWindow<T>(bool utility, string title) where T : EditorWindow
        {
            var window = StubOpen.OfType<T>().FirstOrDefault();
            if (window == null)
            {
                window = (T)Activator.CreateInstance(typeof(T), true);
                StubOpen.Add(window);
                Invoke(window, "OnEnable");
            }
            window.titleContent = new GUIContent(title);
            return window;
        }

        public static T GetWindow<T>(string title) where T : EditorWindow { return GetWindow<T>(false, title); }

        public void Show() { }
        public void Focus() { }
        public void Repaint() { }

        public void Close()
        {
            if (!StubOpen.Remove(this)) return;
            Invoke(this, "OnDestroy");
            DestroyImmediate(this);
        }

        // One repaint of every open window.
        public static void StubRepaintAll()
        {
            foreach (var window in StubOpen.ToList())
            {
                if (StubOpen.Contains(window)) Invoke(window, "OnGUI");
            }
            GUILayout.StubClick = null;
        }

        public static void StubReset()
        {
            StubOpen.Clear();
            GUILayout.StubClick = null;
            GUILayout.StubDrawn.Clear();
        }

        private static void Invoke(EditorWindow window, string message)
        {
            var method = window.GetType().GetMethod(message, BindingFlags.Instance | BindingFlags.Public | BindingFlags.NonPublic);
            if (method != null) method.Invoke(window, null);
        }
    }
}
