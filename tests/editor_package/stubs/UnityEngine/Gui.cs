// Immediate-mode drawing of the engine stand-in, for editor windows: what is
// drawn is recorded, and a button reports a press when the player (a test or
// the Editor host) named its label in StubClick.
using System.Collections.Generic;

namespace UnityEngine
{
    public class GUIContent
    {
        public string text;
        public GUIContent(string text) { this.text = text; }
    }

    public static class GUILayout
    {
        // The label of the button the player presses at the next repaint.
        public static string StubClick;
        // Every label and button text drawn, in order.
        public static readonly List<string> StubDrawn = new List<string>();

        public static void Label(string text)
        {
            StubDrawn.Add(text);
        }

        public static bool Button(string text)
        {
            StubDrawn.Add(text);
            if (StubClick != text) return false;
            StubClick = null;
            return true;
        }
    }
}
