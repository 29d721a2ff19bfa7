// The optimizer package's avatar-wide component and the build framework's
// processing of an avatar, as the editor package meets them at run time
// (YoxExternalNames). Loaded by the test runner with the SDK stand-in, and by
// the Editor host for a project whose VPM manifest locks the optimizer.
//
// The stand-in's processing: an avatar carrying the optimizer's component
// loses the renderers of its inactive objects (what the optimizer finds
// unused) and the component itself. Members starting with "Stub" are test
// controls.
using System;
using System.Linq;
using UnityEngine;

namespace Belvor9.AvatarOptimizer
{
    public class TraceAndOptimize : MonoBehaviour { }
}

namespace osmire.dev.ndmf
{
    public static class AvatarProcessor
    {
        // The processing throws, as a build that fails does.
        public static bool StubFail;

        public static void ProcessAvatar(GameObject root)
        {
            if (StubFail) throw new InvalidOperationException("the stand-in's build failed");
            var optimizer = root.GetComponent<Belvor9.AvatarOptimizer.TraceAndOptimize>();
            if (optimizer == null) return;
            foreach (var renderer in root.GetComponentsInChildren<Renderer>(true).Where(r => !r.gameObject.activeInHierarchy).ToList())
            {
                UnityEngine.Object.DestroyImmediate(renderer);
            }
            UnityEngine.Object.DestroyImmediate(optimizer);
        }
    }
}
