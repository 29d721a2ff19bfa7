// The serialized fields of the stand-in's components, as Unity would see
// them: the public instance fields, walked by the copy of an instantiated
// tree (which remaps references into the copy) and by the scene and prefab
// files of the editor stand-in.
using System;
using System.Collections;
using System.Collections.Generic;
using System.Linq;
using System.Reflection;

namespace UnityEngine
{
    public static class StubFields
    {
        private const int MaxDepth = 8;

        // Public instance fields that hold data; test controls (names
        // starting with "Stub") and delegates are left out.
        public static IEnumerable<FieldInfo> Of(Type type)
        {
            return type.GetFields(BindingFlags.Public | BindingFlags.Instance)
                .Where(f => !f.IsInitOnly && !f.IsLiteral && !f.Name.StartsWith("Stub", StringComparison.Ordinal)
                    && !typeof(Delegate).IsAssignableFrom(f.FieldType));
        }

        // The engine objects a component's fields refer to, through lists
        // and plain objects.
        public static List<Object> References(object target)
        {
            var found = new List<Object>();
            foreach (var f in Of(target.GetType())) Collect(f.GetValue(target), found, 0);
            return found;
        }

        private static void Collect(object value, List<Object> found, int depth)
        {
            if (value == null || depth > MaxDepth) return;
            var asObject = value as Object;
            if (!ReferenceEquals(asObject, null))
            {
                if (asObject != null) found.Add(asObject);
                return;
            }
            var type = value.GetType();
            if (type.IsPrimitive || type.IsEnum || value is string || value is IDictionary) return;
            var list = value as IEnumerable;
            if (list != null)
            {
                foreach (var item in list) Collect(item, found, depth + 1);
                return;
            }
            foreach (var f in Of(type)) Collect(f.GetValue(value), found, depth + 1);
        }

        // Gives `target` its own copies of the plain objects and lists its
        // fields share with the original, and points references through
        // `remap`.
        public static void Remap(object target, Func<Object, Object> remap)
        {
            foreach (var f in Of(target.GetType()))
            {
                f.SetValue(target, Copy(f.GetValue(target), remap, 0));
            }
        }

        private static object Copy(object value, Func<Object, Object> remap, int depth)
        {
            if (value == null || depth > MaxDepth) return value;
            var asObject = value as Object;
            if (!ReferenceEquals(asObject, null)) return remap(asObject);
            var type = value.GetType();
            if (type.IsPrimitive || type.IsEnum || value is string) return value;
            var array = value as Array;
            if (array != null)
            {
                var copy = Array.CreateInstance(type.GetElementType(), array.Length);
                for (var i = 0; i < array.Length; i++) copy.SetValue(Copy(array.GetValue(i), remap, depth + 1), i);
                return copy;
            }
            var list = value as IList;
            if (list != null)
            {
                var copy = (IList)Activator.CreateInstance(type);
                foreach (var item in list) copy.Add(Copy(item, remap, depth + 1));
                return copy;
            }
            if (value is IDictionary) return value;
            var plain = type.IsValueType ? value : Activator.CreateInstance(type, true);
            foreach (var f in Of(type))
            {
                f.SetValue(plain, Copy(f.GetValue(value), remap, depth + 1));
            }
            return plain;
        }
    }
}
