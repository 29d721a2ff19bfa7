// The editor stand-in's own text form of scenes and prefabs (not Unity's
// YAML): a JSON document {"kivStub": "scene" or "prefab", "roots": [...]}
// whose objects carry their local file ids, so a scene saved by one process
// reopens in another with the same GlobalObjectIds. Tests write prefab files
// in this form; a file in any other form opens as an empty scene, or loads as
// an empty prefab named after the file.
//
// Object: {"id", "name", "active", "prefab" (instance roots), "source"
// (objects instantiated from a prefab), "components": [...], "children": [...]}.
// Component: {"id", "type" (full name; null for a missing script), "source",
// "fields": {...}}; the Transform comes first with its local position,
// rotation and scale. A script whose type is not loaded reads as a missing
// script and is written back as it was read.
using System;
using System.Collections;
using System.Collections.Generic;
using System.Globalization;
using System.Linq;
using System.Text;
using UnityEngine;
using UnityEngine.SceneManagement;
using Object = UnityEngine.Object;

namespace UnityEditor
{
    public static partial class StubAssetFile
    {
        public const string SceneKind = "scene";
        public const string PrefabKind = "prefab";

        public static bool IsStubText(string text)
        {
            return text != null && text.TrimStart().StartsWith("{\"kivStub\"", StringComparison.Ordinal);
        }

        // ---- Writing ----

        public static string Write(string kind, IEnumerable<GameObject> roots)
        {
            var rootList = roots.ToList();
            foreach (var root in rootList) AssignIds(root.transform);
            var text = new StringBuilder();
            text.Append("{\"kivStub\":");
            WriteString(text, kind);
            text.Append(",\"roots\":[");
            for (var i = 0; i < rootList.Count; i++)
            {
                if (i > 0) text.Append(',');
                WriteObject(text, rootList[i]);
            }
            text.Append("]}\n");
            return text.ToString();
        }

        private static void AssignIds(Transform t)
        {
            Ensure(t.gameObject);
            foreach (var c in t.gameObject.StubComponents)
            {
                if (c != null) Ensure(c);
            }
            for (var i = 0; i < t.childCount; i++) AssignIds(t.GetChild(i));
        }

        private static void Ensure(Object o)
        {
            if (o.StubLocalId == 0) o.StubLocalId = Object.StubNewLocalId();
        }

        private static void WriteObject(StringBuilder text, GameObject go)
        {
            text.Append("{\"id\":").Append(go.StubLocalId.ToString(CultureInfo.InvariantCulture));
            text.Append(",\"name\":");
            WriteString(text, go.name ?? "");
            text.Append(",\"active\":").Append(go.activeSelf ? "true" : "false");
            if (!string.IsNullOrEmpty(go.StubPrefabAsset))
            {
                text.Append(",\"prefab\":");
                WriteString(text, go.StubPrefabAsset);
            }
            if (go.StubSourceId != 0) text.Append(",\"source\":").Append(go.StubSourceId.ToString(CultureInfo.InvariantCulture));
            text.Append(",\"components\":[");
            var missing = 0;
            var first = true;
            foreach (var c in go.StubComponents)
            {
                if (!first) text.Append(',');
                first = false;
                if (c == null)
                {
                    var record = missing < go.StubMissingRecords.Count ? go.StubMissingRecords[missing] : null;
                    missing++;
                    WriteJson(text, record ?? new Dictionary<string, object> { { "type", null } });
                    continue;
                }
                WriteComponent(text, c);
            }
            text.Append("],\"children\":[");
            for (var i = 0; i < go.transform.childCount; i++)
            {
                if (i > 0) text.Append(',');
                WriteObject(text, go.transform.GetChild(i).gameObject);
            }
            text.Append("]}");
        }

        private static void WriteComponent(StringBuilder text, Component c)
        {
            text.Append("{\"id\":").Append(c.StubLocalId.ToString(CultureInfo.InvariantCulture));
            text.Append(",\"type\":");
            WriteString(text, c.GetType().FullName);
            if (c.StubSourceId != 0) text.Append(",\"source\":").Append(c.StubSourceId.ToString(CultureInfo.InvariantCulture));
            text.Append(",\"fields\":{");
            var first = true;
            Action<string> key = name =>
            {
                if (!first) text.Append(',');
                first = false;
                WriteString(text, name);
                text.Append(':');
            };
            var t = c as Transform;
            if (t != null)
            {
                key("localPosition");
                WriteValue(text, t.localPosition, 0);
                key("localRotation");
                WriteValue(text, t.localRotation, 0);
                key("localScale");
                WriteValue(text, t.localScale, 0);
            }
            else
            {
                var behaviour = c as Behaviour;
                if (behaviour != null)
                {
                    key("enabled");
                    text.Append(behaviour.enabled ? "true" : "false");
                }
                var animator = c as Animator;
                if (animator != null)
                {
                    key("bones");
                    var bones = new Dictionary<string, object>();
                    foreach (var b in animator.StubBones)
                    {
                        if (b.Value != null) bones[b.Key.ToString()] = Reference(b.Value);
                    }
                    WriteJson(text, bones);
                }
                foreach (var f in StubFields.Of(c.GetType()))
                {
                    key(f.Name);
                    WriteValue(text, f.GetValue(c), 0);
                }
            }
            text.Append("}}");
        }

        private static object Reference(Object o)
        {
            if (o == null) return null;
            var asset = AssetDatabase.GetAssetPath(o);
            var root = RootOf(o);
            if (!string.IsNullOrEmpty(asset) && (root == null || root.StubScene == null))
            {
                return new Dictionary<string, object> { { "asset", asset } };
            }
            Ensure(o);
            return new Dictionary<string, object> { { "ref", (double)o.StubLocalId } };
        }

        private static GameObject RootOf(Object o)
        {
            var go = o as GameObject ?? (o is Component ? ((Component)o).gameObject : null);
            return go == null ? null : go.transform.root.gameObject;
        }

        private static void WriteValue(StringBuilder text, object value, int depth)
        {
            if (value == null)
            {
                text.Append("null");
                return;
            }
            if (value is Vector3)
            {
                var v = (Vector3)value;
                WriteJson(text, new List<object> { (double)v.x, (double)v.y, (double)v.z });
                return;
            }
            if (value is Quaternion)
            {
                var q = (Quaternion)value;
                WriteJson(text, new List<object> { (double)q.x, (double)q.y, (double)q.z, (double)q.w });
                return;
            }
            if (value is Color)
            {
                var c = (Color)value;
                WriteJson(text, new List<object> { (double)c.r, (double)c.g, (double)c.b, (double)c.a });
                return;
            }
            var asObject = value as Object;
            if (!ReferenceEquals(asObject, null))
            {
                WriteJson(text, Reference(asObject));
                return;
            }
            var type = value.GetType();
            if (value is string || value is bool)
            {
                WriteJson(text, value);
                return;
            }
            if (type.IsEnum)
            {
                text.Append(Convert.ToInt64(value).ToString(CultureInfo.InvariantCulture));
                return;
            }
            if (type.IsPrimitive)
            {
                WriteJson(text, Convert.ToDouble(value, CultureInfo.InvariantCulture));
                return;
            }
            var list = value as IList;
            if (list != null)
            {
                text.Append('[');
                for (var i = 0; i < list.Count; i++)
                {
                    if (i > 0) text.Append(',');
                    WriteValue(text, list[i], depth + 1);
                }
                text.Append(']');
                return;
            }
            if (value is IDictionary || depth > 8)
            {
                text.Append("null");
                return;
            }
            text.Append("{\"fields\":{");
            var first = true;
            foreach (var f in StubFields.Of(type))
            {
                if (!first) text.Append(',');
                first = false;
                WriteString(text, f.Name);
                text.Append(':');
                WriteValue(text, f.GetValue(value), depth + 1);
            }
            text.Append("}}");
        }

        // Writes a parsed JSON value back (dictionaries, lists, texts,
        // numbers as double, booleans, null).
        private static void WriteJson(StringBuilder text, object value)
        {
            if (value == null) text.Append("null");
            else if (value is string) WriteString(text, (string)value);
            else if (value is bool) text.Append((bool)value ? "true" : "false");
            else if (value is double) text.Append(((double)value).ToString("R", CultureInfo.InvariantCulture));
            else if (value is IDictionary<string, object>)
            {
                text.Append('{');
                var first = true;
                foreach (var member in (IDictionary<string, object>)value)
                {
                    if (!first) text.Append(',');
                    first = false;
                    WriteString(text, member.Key);
                    text.Append(':');
                    WriteJson(text, member.Value);
                }
                text.Append('}');
            }
            else if (value is IList)
            {
                text.Append('[');
                var first = true;
                foreach (var item in (IList)value)
                {
                    if (!first) text.Append(',');
                    first = false;
                    WriteJson(text, item);
                }
                text.Append(']');
            }
            else throw new InvalidOperationException("no stub JSON form for " + value.GetType().Name);
        }

        private static void WriteString(StringBuilder text, string value)
        {
            JsonUtility.StubWriteString(text, value);
        }

        // The asset paths a stand-in file refers to ({"asset": path}), in
        // the order they appear.
        public static List<string> AssetReferences(string text)
        {
            var found = new List<string>();
            CollectAssets(JsonUtility.StubParse(text), found);
            return found;
        }

        private static void CollectAssets(object value, List<string> found)
        {
            var record = value as Dictionary<string, object>;
            if (record != null)
            {
                object asset;
                if (record.TryGetValue("asset", out asset) && asset is string && !found.Contains((string)asset))
                {
                    found.Add((string)asset);
                }
                foreach (var member in record.Values) CollectAssets(member, found);
                return;
            }
            var list = value as List<object>;
            if (list != null)
            {
                foreach (var item in list) CollectAssets(item, found);
            }
        }

        // ---- Reading ----

        private sealed class Reader
        {
            public readonly Dictionary<long, Object> ById = new Dictionary<long, Object>();
            public readonly List<KeyValuePair<Component, Dictionary<string, object>>> Pending =
                new List<KeyValuePair<Component, Dictionary<string, object>>>();
        }

        // The roots of a stand-in file, detached from every scene.
        public static List<GameObject> Read(string text)
        {
            var document = JsonUtility.StubParse(text) as Dictionary<string, object>;
            if (document == null || !document.ContainsKey("kivStub"))
            {
                throw new ArgumentException("not a stand-in asset file");
            }
            var reader = new Reader();
            var roots = new List<GameObject>();
            foreach (var item in List(document, "roots"))
            {
                roots.Add(ReadObject(reader, item as Dictionary<string, object>, null));
            }
            foreach (var pending in reader.Pending) FillFields(reader, pending.Key, pending.Value);
            return roots;
        }

        private static GameObject ReadObject(Reader reader, Dictionary<string, object> record, Transform parent)
        {
            if (record == null) throw new ArgumentException("an object record is not an object");
            var go = GameObject.StubCreateDetached(Text(record, "name") ?? "");
            go.StubLocalId = Id(record, "id");
            go.StubSourceId = Id(record, "source");
            go.StubPrefabAsset = Text(record, "prefab");
            Remember(reader, go);
            object active;
            if (record.TryGetValue("active", out active) && active is bool) go.SetActive((bool)active);
            if (parent != null) go.transform.StubAttach(parent);
            var first = true;
            foreach (var item in List(record, "components"))
            {
                var component = item as Dictionary<string, object>;
                if (component == null) continue;
                var typeName = Text(component, "type");
                if (first && typeName == typeof(Transform).FullName)
                {
                    first = false;
                    go.transform.StubLocalId = Id(component, "id");
                    go.transform.StubSourceId = Id(component, "source");
                    Remember(reader, go.transform);
                    reader.Pending.Add(new KeyValuePair<Component, Dictionary<string, object>>(go.transform, Fields(component)));
                    continue;
                }
                first = false;
                var type = typeName == null ? null : FindType(typeName);
                if (type == null || !typeof(Component).IsAssignableFrom(type) || type == typeof(Transform))
                {
                    go.StubAddMissingScript();
                    go.StubMissingRecords.Add(component);
                    continue;
                }
                var c = go.AddComponent(type);
                c.StubLocalId = Id(component, "id");
                c.StubSourceId = Id(component, "source");
                Remember(reader, c);
                reader.Pending.Add(new KeyValuePair<Component, Dictionary<string, object>>(c, Fields(component)));
            }
            foreach (var child in List(record, "children"))
            {
                ReadObject(reader, child as Dictionary<string, object>, go.transform);
            }
            return go;
        }

        private static void Remember(Reader reader, Object o)
        {
            if (o.StubLocalId == 0) return;
            Object.StubSeeLocalId(o.StubLocalId);
            reader.ById[o.StubLocalId] = o;
        }

        private static void FillFields(Reader reader, Component c, Dictionary<string, object> fields)
        {
            var t = c as Transform;
            if (t != null)
            {
                t.localPosition = (Vector3)Decode(reader, Member(fields, "localPosition"), typeof(Vector3), 0);
                t.localRotation = (Quaternion)Decode(reader, Member(fields, "localRotation"), typeof(Quaternion), 0);
                t.localScale = (Vector3)Decode(reader, Member(fields, "localScale"), typeof(Vector3), 0);
                return;
            }
            var behaviour = c as Behaviour;
            object enabled;
            if (behaviour != null && fields.TryGetValue("enabled", out enabled) && enabled is bool)
            {
                behaviour.enabled = (bool)enabled;
            }
            var animator = c as Animator;
            var bones = Member(fields, "bones") as Dictionary<string, object>;
            if (animator != null && bones != null)
            {
                foreach (var bone in bones)
                {
                    HumanBodyBones which;
                    var target = Decode(reader, bone.Value, typeof(Transform), 0) as Transform;
                    if (Enum.TryParse(bone.Key, out which) && target != null) animator.StubSetBone(which, target);
                }
            }
            foreach (var f in StubFields.Of(c.GetType()))
            {
                object raw;
                if (!fields.TryGetValue(f.Name, out raw)) continue;
                f.SetValue(c, Decode(reader, raw, f.FieldType, 0));
            }
        }

        private static object Decode(Reader reader, object raw, Type type, int depth)
        {
            if (type == typeof(Vector3))
            {
                var v = Numbers(raw, 3, new[] { 0.0, 0.0, 0.0 });
                return new Vector3((float)v[0], (float)v[1], (float)v[2]);
            }
            if (type == typeof(Quaternion))
            {
                var q = Numbers(raw, 4, new[] { 0.0, 0.0, 0.0, 1.0 });
                return new Quaternion((float)q[0], (float)q[1], (float)q[2], (float)q[3]);
            }
            if (type == typeof(Color))
            {
                var c = Numbers(raw, 4, new[] { 0.0, 0.0, 0.0, 0.0 });
                return new Color((float)c[0], (float)c[1], (float)c[2], (float)c[3]);
            }
            if (raw == null) return type.IsValueType ? Activator.CreateInstance(type) : null;
            if (typeof(Object).IsAssignableFrom(type))
            {
                var reference = raw as Dictionary<string, object>;
                if (reference == null) return null;
                object found;
                if (reference.TryGetValue("ref", out found) && found is double)
                {
                    Object o;
                    return reader.ById.TryGetValue((long)(double)found, out o) && type.IsInstanceOfType(o) ? o : null;
                }
                if (reference.TryGetValue("asset", out found) && found is string)
                {
                    var asset = AssetDatabase.LoadMainAssetAtPath((string)found);
                    return type.IsInstanceOfType(asset) ? asset : null;
                }
                return null;
            }
            if (type == typeof(string)) return raw as string;
            if (type == typeof(bool)) return raw is bool ? raw : false;
            if (type.IsEnum) return raw is double ? Enum.ToObject(type, (long)(double)raw) : Activator.CreateInstance(type);
            if (type.IsPrimitive)
            {
                return raw is double ? Convert.ChangeType((double)raw, type, CultureInfo.InvariantCulture) : Activator.CreateInstance(type);
            }
            var items = raw as List<object>;
            if (type.IsArray)
            {
                var element = type.GetElementType();
                var array = Array.CreateInstance(element, items == null ? 0 : items.Count);
                for (var i = 0; items != null && i < items.Count; i++) array.SetValue(Decode(reader, items[i], element, depth + 1), i);
                return array;
            }
            if (typeof(IList).IsAssignableFrom(type) && type.IsGenericType)
            {
                var element = type.GetGenericArguments()[0];
                var list = (IList)Activator.CreateInstance(type);
                foreach (var item in items ?? new List<object>()) list.Add(Decode(reader, item, element, depth + 1));
                return list;
            }
            var record = raw as Dictionary<string, object>;
            if (record == null || depth > 8 || typeof(IDictionary).IsAssignableFrom(type)) return null;
            var plain = Activator.CreateInstance(type, true);
            var members = Member(record, "fields") as Dictionary<string, object> ?? new Dictionary<string, object>();
            foreach (var f in StubFields.Of(type))
            {
                object value;
                if (members.TryGetValue(f.Name, out value)) f.SetValue(plain, Decode(reader, value, f.FieldType, depth + 1));
            }
            return plain;
        }

        private static double[] Numbers(object raw, int count, double[] fallback)
        {
            var items = raw as List<object>;
            if (items == null || items.Count != count || items.Any(i => !(i is double))) return fallback;
            return items.Select(i => (double)i).ToArray();
        }

        private static object Member(Dictionary<string, object> record, string key)
        {
            object value;
            return record.TryGetValue(key, out value) ? value : null;
        }

        private static Dictionary<string, object> Fields(Dictionary<string, object> record)
        {
            return Member(record, "fields") as Dictionary<string, object> ?? new Dictionary<string, object>();
        }

        private static string Text(Dictionary<string, object> record, string key)
        {
            return Member(record, key) as string;
        }

        private static long Id(Dictionary<string, object> record, string key)
        {
            var value = Member(record, key);
            return value is double ? (long)(double)value : 0;
        }

        private static IEnumerable<object> List(Dictionary<string, object> record, string key)
        {
            return Member(record, key) as List<object> ?? new List<object>();
        }

        public static Type FindType(string fullName)
        {
            foreach (var assembly in AppDomain.CurrentDomain.GetAssemblies())
            {
                Type type = null;
                try { type = assembly.GetType(fullName, false); }
                catch (Exception) { }
                if (type != null) return type;
            }
            return null;
        }
    }
}
