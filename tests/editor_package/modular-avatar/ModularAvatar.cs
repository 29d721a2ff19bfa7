// The Modular Avatar core assembly as the editor package meets it in a real
// project, for the package's tests: the types of the stub the package
// compiles against (same names and members), plus the members the package
// reaches by name at run time (YoxExternalNames). Members starting with
// "Stub" are test controls.
using System.Collections.Generic;
using UnityEngine;

namespace osmire.dev.modular_avatar.core
{
    public class AvatarObjectReference
    {
        // The referenced object's path below its root object.
        public string referencePath = "";

        public AvatarObjectReference() { }

        public AvatarObjectReference(GameObject target)
        {
            var names = new List<string>();
            for (var t = target == null ? null : target.transform; t != null && t.parent != null; t = t.parent)
            {
                names.Insert(0, t.name);
            }
            referencePath = string.Join("/", names);
        }
    }

    public enum PortableControlType { Menu, Toggle, Submenu, Action }

    public class PortableControl
    {
        public PortableControlType Type;
        public int Value;
        public string Parameter = "";
    }

    public class ToggledObject
    {
        public AvatarObjectReference Object;
        public bool Active;
    }

    public class ModularAvatarMergeArmature : MonoBehaviour
    {
        public AvatarObjectReference mergeTarget;
        public int StubInferCalls;
        public void InferPrefixSuffix() { StubInferCalls++; }
    }

    public class ModularAvatarMenuInstaller : MonoBehaviour { }

    public class ModularAvatarMenuItem : MonoBehaviour
    {
        public string label;
        public PortableControl PortableControl = new PortableControl();
        public bool isDefault;
        public bool isSaved = true;
    }

    public class ModularAvatarObjectToggle : MonoBehaviour
    {
        public List<ToggledObject> Objects;
    }
}
