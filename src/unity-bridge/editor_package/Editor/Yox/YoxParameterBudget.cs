using System.Collections;
using System.Collections.Generic;
using System.Linq;
using UnityEngine;

namespace Kiv.Editor.Bridge
{
    // The expression-parameter evidence of a prefab candidate
    // ("parameterBudget"): the Avatar's own synced expression parameters and
    // the synced parameters its Modular Avatar Parameters components will
    // merge in at build time, an estimate of the merge rather than the built
    // cost. Local-only and unsynced parameters cost no synced bits and are
    // left out; a limit or unusable text sets "truncated".
    internal static class YoxParameterBudget
    {
        public const int MaxExpressionParameters = 256;
        public const int MaxComponents = 64;
        public const int MaxComponentParameters = 256;
        public const int MaxNameChars = 256;
        public const int MaxPathChars = 1024;
        public const long MaxPrefixConfigs = 4096;

        public static YoxObject Of(GameObject prefab, bool isAvatar)
        {
            var truncated = false;
            var own = new List<object>();
            var observed = !isAvatar || ReadExpressionParameters(prefab, own, ref truncated);
            if (!observed)
            {
                own.Clear();
            }
            long prefixConfigs = 0;
            var components = ReadComponents(prefab, ref prefixConfigs, ref truncated);
            if (prefixConfigs > MaxPrefixConfigs)
            {
                prefixConfigs = MaxPrefixConfigs;
                truncated = true;
            }
            var budget = new YoxObject();
            budget.Set("expressionParametersObserved", observed);
            budget.Set("expressionParameters", own);
            budget.Set("maComponents", components);
            budget.Set("unresolvedPrefixConfigs", prefixConfigs);
            budget.Set("truncated", truncated);
            return budget;
        }

        // The descriptor's expression-parameters asset, entry by entry; false
        // (unobserved) without a readable asset, for an entry without a valid
        // name, sync flag or Bool, Int or Float type, and at a 257th synced
        // entry, which also cuts the list.
        private static bool ReadExpressionParameters(GameObject prefab, List<object> own, ref bool truncated)
        {
            var descriptor = prefab.GetComponents<Component>()
                .FirstOrDefault(c => c != null && c.GetType().FullName == BridgeCommandProcessor.AvatarDescriptorTypeName);
            var asset = YoxMeasure.Member(descriptor, YoxExternalNames.ExpressionParameters) as UnityEngine.Object;
            var entries = asset == null ? null : YoxMeasure.Member(asset, YoxExternalNames.ExpressionParameterList) as IEnumerable;
            if (entries == null)
            {
                return false;
            }
            foreach (var entry in entries)
            {
                var name = YoxMeasure.Member(entry, YoxExternalNames.ExpressionParameterName) as string;
                var synced = YoxMeasure.Member(entry, YoxExternalNames.ExpressionParameterSynced);
                var bits = BitsOf(YoxMeasure.Member(entry, YoxExternalNames.ExpressionParameterType));
                if (!YoxMeasure.IsName(name, MaxNameChars) || !(synced is bool) || bits == 0)
                {
                    return false;
                }
                if (!(bool)synced)
                {
                    continue;
                }
                if (own.Count >= MaxExpressionParameters)
                {
                    truncated = true;
                    return false;
                }
                own.Add(Entry(name, bits, false));
            }
            return true;
        }

        // 1 for Bool, 8 for Int and Float; 0 for anything else.
        internal static int BitsOf(object valueType)
        {
            switch (valueType == null ? "" : valueType.ToString())
            {
                case "Bool": return 1;
                case "Int":
                case "Float": return 8;
                default: return 0;
            }
        }

        private static List<object> ReadComponents(GameObject prefab, ref long prefixConfigs, ref bool truncated)
        {
            var listed = new List<object>();
            var type = YoxExternalNames.FindType(YoxExternalNames.ParametersComponentType);
            if (type == null)
            {
                return listed;
            }
            var taken = 0;
            foreach (var component in prefab.GetComponentsInChildren<Component>(true).Where(c => type.IsInstanceOfType(c)))
            {
                if (listed.Count >= MaxComponents)
                {
                    truncated = true;
                    break;
                }
                var path = YoxMeasure.RelativePath(prefab.transform, component.transform);
                var parameters = new List<object>();
                var stopped = false;
                foreach (var config in YoxMeasure.Member(component, YoxExternalNames.ParameterConfigs) as IEnumerable ?? new object[0])
                {
                    var name = YoxMeasure.Member(config, YoxExternalNames.ParameterNameOrPrefix) as string;
                    if (!YoxMeasure.IsName(name, MaxNameChars))
                    {
                        truncated = true;
                        continue;
                    }
                    if (true.Equals(YoxMeasure.Member(config, YoxExternalNames.ParameterIsPrefix)))
                    {
                        prefixConfigs++;
                        continue;
                    }
                    var sync = YoxMeasure.Member(config, YoxExternalNames.ParameterSyncType);
                    if (sync == null || sync.ToString() == "NotSynced"
                        || true.Equals(YoxMeasure.Member(config, YoxExternalNames.ParameterLocalOnly)))
                    {
                        continue;
                    }
                    if (taken >= MaxComponentParameters)
                    {
                        truncated = true;
                        stopped = true;
                        break;
                    }
                    var remap = YoxMeasure.Member(config, YoxExternalNames.ParameterRemapTo) as string;
                    var final = string.IsNullOrEmpty(remap) ? name : remap;
                    var bits = BitsOf(sync);
                    if (!YoxMeasure.IsName(final, MaxNameChars) || bits == 0)
                    {
                        truncated = true;
                        continue;
                    }
                    parameters.Add(Entry(final, bits, true.Equals(YoxMeasure.Member(config, YoxExternalNames.ParameterInternal))));
                    taken++;
                }
                if (stopped)
                {
                    break;
                }
                if (!YoxMeasure.IsPath(path, MaxPathChars))
                {
                    truncated = true;
                    continue;
                }
                var record = new YoxObject();
                record.Set("path", path);
                record.Set("parameters", parameters);
                listed.Add(record);
            }
            return listed;
        }

        private static YoxObject Entry(string name, int bits, bool unique)
        {
            var entry = new YoxObject();
            entry.Set("name", name);
            entry.Set("bits", (long)bits);
            entry.Set("unique", unique);
            return entry;
        }
    }
}
