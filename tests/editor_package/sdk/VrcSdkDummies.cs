// Types with the full names the editor package looks up in a project that
// has the VRChat avatar SDK. Loaded by the test runner only for the tests
// that need an SDK, and by the Editor host for a project whose VPM manifest
// names the avatars SDK; every other test runs without these types.
using UnityEngine;

namespace VRC.SDK3.Avatars.Components
{
    public partial class VRCAvatarDescriptor : MonoBehaviour { }
}

namespace VRC.Core
{
    public class PipelineManager : MonoBehaviour
    {
        public string blueprintId = "";
    }
}

namespace VRC.SDK3A
{
    public class VRCMetaObject : MonoBehaviour
    {
        public bool excluded { get; set; }
    }
}
