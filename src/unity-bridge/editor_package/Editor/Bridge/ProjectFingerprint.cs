using System.Globalization;
using System.Text;
using UnityEditor;
using UnityEngine;
using UnityEngine.SceneManagement;

namespace Kiv.Editor.Bridge
{
    // The project fingerprint: the active scene's saved state and its live
    // hierarchy, so a command planned against another state is refused.
    internal static class ProjectFingerprint
    {
        public static string Compute()
        {
            var scene = SceneManager.GetActiveScene();
            if (!scene.IsValid())
            {
                return "no-scene";
            }
            var text = new StringBuilder();
            text.Append(scene.path).Append('|');
            text.Append(string.IsNullOrEmpty(scene.path) ? "unsaved" : AssetDatabase.GetAssetDependencyHash(scene.path).ToString());
            foreach (var root in scene.GetRootGameObjects())
            {
                Describe(text, root.transform);
            }
            return "v1:" + BridgeCommandProcessor.Sha256Hex(Encoding.UTF8.GetBytes(text.ToString()));
        }

        private static void Describe(StringBuilder text, Transform transform)
        {
            var gameObject = transform.gameObject;
            text.Append('|').Append(transform.GetSiblingIndex().ToString(CultureInfo.InvariantCulture))
                .Append(':').Append(gameObject.name)
                .Append(':').Append(gameObject.activeSelf ? '1' : '0');
            foreach (var component in gameObject.GetComponents<Component>())
            {
                text.Append(':').Append(component == null ? "missing" : component.GetType().FullName);
            }
            for (var i = 0; i < transform.childCount; i++)
            {
                Describe(text, transform.GetChild(i));
            }
        }
    }
}
