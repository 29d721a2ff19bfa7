using System;
using System.Collections.Generic;

namespace Kiv.Editor.Bridge
{
    // The selection of an assembly and the fits merged into its outfits.
    internal static partial class YoxProductionEntryPoint
    {
        public const int MaxOutfits = 64;

        private static string Assemble(BridgeCommand command, YoxObject plan, YoxResult result)
        {
            var refusal = CheckSelection(plan.Get("selection") as YoxObject);
            return refusal ?? NotInThisPackage(command, plan, result);
        }

        // An avatar prefab, 1 to 64 outfits with a source id each, and every
        // fit object a path with a finite position, rotation and scale.
        internal static string CheckSelection(YoxObject selection)
        {
            if (selection == null || string.IsNullOrEmpty(Text(selection, "avatarPrefab")))
            {
                return "The assembly names no avatar prefab.";
            }
            var outfits = selection.Get("outfits") as List<object>;
            if (outfits == null || outfits.Count == 0 || outfits.Count > MaxOutfits)
            {
                return "The assembly needs 1 to 64 outfits.";
            }
            foreach (var element in outfits)
            {
                var outfit = element as YoxObject;
                if (outfit == null || string.IsNullOrEmpty(Text(outfit, "sourceId")))
                {
                    return "An outfit of the assembly has no source.";
                }
                var fit = outfit.Get("fit");
                if (fit == null)
                {
                    continue;
                }
                var objects = fit is YoxObject ? ((YoxObject)fit).Get("objects") as List<object> : null;
                if (objects == null)
                {
                    return "The fit of " + Text(outfit, "sourceId") + " is malformed.";
                }
                foreach (var fitObject in objects)
                {
                    if (!IsFitObject(fitObject as YoxObject))
                    {
                        return "The fit of " + Text(outfit, "sourceId") + " is malformed.";
                    }
                }
            }
            return null;
        }

        private static bool IsFitObject(YoxObject fitObject)
        {
            return fitObject != null && Text(fitObject, "path") != null
                && IsVector(fitObject.Get("localPosition") as YoxObject, "x", "y", "z")
                && IsVector(fitObject.Get("localRotation") as YoxObject, "x", "y", "z", "w")
                && IsVector(fitObject.Get("localScale") as YoxObject, "x", "y", "z");
        }

        private static bool IsVector(YoxObject vector, params string[] keys)
        {
            if (vector == null)
            {
                return false;
            }
            foreach (var key in keys)
            {
                var value = vector.Get(key);
                if (!(value is long) && !(value is double && !double.IsNaN((double)value) && !double.IsInfinity((double)value)))
                {
                    return false;
                }
            }
            return true;
        }
    }
}
