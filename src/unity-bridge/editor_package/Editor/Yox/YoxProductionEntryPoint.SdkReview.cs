using System;
using System.Collections.Generic;

namespace Kiv.Editor.Bridge
{
    // SDK fixes: the fixes a request may apply are those the SDK review of
    // the observed Avatar offers.
    internal static partial class YoxProductionEntryPoint
    {
        // The fix ids the review offers; none while no owned Avatar is observed.
        internal static HashSet<string> OfferedSdkFixes()
        {
            return new HashSet<string>(StringComparer.Ordinal);
        }

        private static string ApplySdkFixes(BridgeCommand command, YoxObject plan, YoxResult result)
        {
            var fixes = plan.Get("sdkFixes") as List<object>;
            if (fixes == null || fixes.Count == 0)
            {
                return "The SDK fix request names no fix.";
            }
            var offered = OfferedSdkFixes();
            foreach (var fix in fixes)
            {
                var id = fix as string;
                if (id == null || !offered.Contains(id))
                {
                    return "SDK fix " + (id ?? "") + " is not offered for this avatar.";
                }
            }
            return NotInThisPackage(command, plan, result);
        }
    }
}
