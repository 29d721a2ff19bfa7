// Modular Avatar's parameters and merge-animator components, members the
// editor package reaches by name at run time (YoxExternalNames).
using System;
using System.Collections.Generic;
using UnityEngine;

namespace osmire.dev.modular_avatar.core
{
    public enum ParameterSyncType { NotSynced = 0, Int = 1, Float = 2, Bool = 3 }

    [Serializable]
    public struct ParameterConfig
    {
        public string nameOrPrefix;
        public string remapTo;
        public bool internalParameter;
        public bool isPrefix;
        public ParameterSyncType syncType;
        public bool localOnly;
        public float defaultValue;
        public bool saved;
    }

    public class ModularAvatarParameters : MonoBehaviour
    {
        public List<ParameterConfig> parameters = new List<ParameterConfig>();
    }

    public class ModularAvatarMergeAnimator : MonoBehaviour
    {
        public RuntimeAnimatorController animator;
    }
}
