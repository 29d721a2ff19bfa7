using System;
using System.Collections;
using System.Collections.Generic;
using System.Globalization;
using System.Reflection;
using System.Text;

namespace UnityEngine
{
    // Reflection over the public instance fields of [Serializable] classes,
    // in declaration order. Reading ignores unknown keys and keeps the field
    // initialisers of absent ones; the pretty form indents by four spaces.
    public static class JsonUtility
    {
        public static string ToJson(object obj) { return ToJson(obj, false); }

        public static string ToJson(object obj, bool prettyPrint)
        {
            if (obj == null) return "";
            var text = new StringBuilder();
            WriteObject(text, obj, obj.GetType(), prettyPrint, 0);
            return text.ToString();
        }

        public static T FromJson<T>(string json) { return (T)FromJson(json, typeof(T)); }

        // The stand-in's own JSON reader for its asset files: objects as
        // Dictionary<string, object>, arrays as List<object>, numbers as
        // double.
        public static object StubParse(string json) { return new Parser(json).ParseDocument(); }

        public static void StubWriteString(StringBuilder text, string value) { WriteString(text, value); }

        public static object FromJson(string json, Type type)
        {
            if (string.IsNullOrEmpty(json)) return null;
            var parser = new Parser(json);
            var value = parser.ParseDocument();
            var members = value as Dictionary<string, object>;
            if (members == null) throw new ArgumentException("JSON must represent an object type.");
            return Build(members, type);
        }

        private static IEnumerable<FieldInfo> Fields(Type type)
        {
            foreach (var f in type.GetFields(BindingFlags.Public | BindingFlags.Instance))
            {
                if (!f.IsInitOnly && !f.IsLiteral) yield return f;
            }
        }

        private static object Build(Dictionary<string, object> members, Type type)
        {
            var target = Activator.CreateInstance(type, true);
            foreach (var f in Fields(type))
            {
                object raw;
                if (!members.TryGetValue(f.Name, out raw) || raw == null) continue;
                var converted = Convert(raw, f.FieldType);
                if (converted != null) f.SetValue(target, converted);
            }
            return target;
        }

        private static object Convert(object raw, Type type)
        {
            if (type == typeof(string)) return raw as string;
            if (type == typeof(bool)) return raw is bool ? raw : null;
            if (type == typeof(int)) return raw is double ? (object)(int)(double)raw : null;
            if (type == typeof(float)) return raw is double ? (object)(float)(double)raw : null;
            if (type.IsEnum) return raw is double ? Enum.ToObject(type, (int)(double)raw) : null;
            if (type.IsGenericType && type.GetGenericTypeDefinition() == typeof(List<>))
            {
                var items = raw as List<object>;
                if (items == null) return null;
                var list = (IList)Activator.CreateInstance(type);
                var element = type.GetGenericArguments()[0];
                foreach (var item in items)
                {
                    list.Add(item == null ? Default(element) : Convert(item, element) ?? Default(element));
                }
                return list;
            }
            var members = raw as Dictionary<string, object>;
            return members == null ? null : Build(members, type);
        }

        private static object Default(Type type)
        {
            if (type == typeof(string)) return "";
            return type.IsValueType ? Activator.CreateInstance(type) : Activator.CreateInstance(type, true);
        }

        private static void Newline(StringBuilder text, bool pretty, int depth)
        {
            if (!pretty) return;
            text.Append('\n').Append(' ', depth * 4);
        }

        private static void WriteObject(StringBuilder text, object obj, Type type, bool pretty, int depth)
        {
            text.Append('{');
            var first = true;
            foreach (var f in Fields(type))
            {
                if (!first) text.Append(',');
                first = false;
                Newline(text, pretty, depth + 1);
                WriteString(text, f.Name);
                text.Append(pretty ? ": " : ":");
                WriteValue(text, f.GetValue(obj), f.FieldType, pretty, depth + 1);
            }
            if (!first) Newline(text, pretty, depth);
            text.Append('}');
        }

        private static void WriteValue(StringBuilder text, object value, Type type, bool pretty, int depth)
        {
            if (type == typeof(string))
            {
                WriteString(text, (string)value ?? "");
            }
            else if (type == typeof(bool))
            {
                text.Append((bool)value ? "true" : "false");
            }
            else if (type == typeof(int))
            {
                text.Append(((int)value).ToString(CultureInfo.InvariantCulture));
            }
            else if (type == typeof(float))
            {
                text.Append(((float)value).ToString("R", CultureInfo.InvariantCulture));
            }
            else if (type.IsEnum)
            {
                text.Append(System.Convert.ToInt32(value).ToString(CultureInfo.InvariantCulture));
            }
            else if (type.IsGenericType && type.GetGenericTypeDefinition() == typeof(List<>))
            {
                var element = type.GetGenericArguments()[0];
                var list = (IList)value;
                text.Append('[');
                if (list != null && list.Count > 0)
                {
                    for (var i = 0; i < list.Count; i++)
                    {
                        if (i > 0) text.Append(',');
                        Newline(text, pretty, depth + 1);
                        WriteValue(text, list[i] ?? Default(element), element, pretty, depth + 1);
                    }
                    Newline(text, pretty, depth);
                }
                text.Append(']');
            }
            else
            {
                // A missing nested record is written with its defaults.
                WriteObject(text, value ?? Default(type), type, pretty, depth);
            }
        }

        private static void WriteString(StringBuilder text, string value)
        {
            text.Append('"');
            foreach (var c in value)
            {
                switch (c)
                {
                    case '"': text.Append("\\\""); break;
                    case '\\': text.Append("\\\\"); break;
                    case '\n': text.Append("\\n"); break;
                    case '\r': text.Append("\\r"); break;
                    case '\t': text.Append("\\t"); break;
                    case '\b': text.Append("\\b"); break;
                    case '\f': text.Append("\\f"); break;
                    default:
                        if (c < 0x20) text.Append("\\u").Append(((int)c).ToString("x4", CultureInfo.InvariantCulture));
                        else text.Append(c);
                        break;
                }
            }
            text.Append('"');
        }

        private sealed class Parser
        {
            private readonly string s;
            private int i;

            public Parser(string text) { s = text; }

            private static ArgumentException Invalid() { return new ArgumentException("JSON parse error: Invalid value."); }

            public object ParseDocument()
            {
                var v = Value();
                Skip();
                if (i != s.Length) throw new ArgumentException("JSON parse error: The document root must not be followed by other values.");
                return v;
            }

            private void Skip()
            {
                while (i < s.Length && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) i++;
            }

            private object Value()
            {
                Skip();
                if (i >= s.Length) throw Invalid();
                var c = s[i];
                if (c == '{') return Obj();
                if (c == '[') return Arr();
                if (c == '"') return Str();
                if (Literal("true")) return true;
                if (Literal("false")) return false;
                if (Literal("null")) return null;
                return Number();
            }

            private bool Literal(string word)
            {
                if (string.CompareOrdinal(s, i, word, 0, word.Length) != 0) return false;
                i += word.Length;
                return true;
            }

            private object Number()
            {
                var start = i;
                while (i < s.Length && "+-0123456789.eE".IndexOf(s[i]) >= 0) i++;
                double d;
                if (start == i || !double.TryParse(s.Substring(start, i - start), NumberStyles.Float, CultureInfo.InvariantCulture, out d)) throw Invalid();
                return d;
            }

            private Dictionary<string, object> Obj()
            {
                var members = new Dictionary<string, object>();
                i++;
                Skip();
                if (i < s.Length && s[i] == '}') { i++; return members; }
                while (true)
                {
                    Skip();
                    if (i >= s.Length || s[i] != '"') throw Invalid();
                    var key = Str();
                    Skip();
                    if (i >= s.Length || s[i] != ':') throw Invalid();
                    i++;
                    members[key] = Value();
                    Skip();
                    if (i < s.Length && s[i] == ',') { i++; continue; }
                    if (i < s.Length && s[i] == '}') { i++; return members; }
                    throw Invalid();
                }
            }

            private List<object> Arr()
            {
                var items = new List<object>();
                i++;
                Skip();
                if (i < s.Length && s[i] == ']') { i++; return items; }
                while (true)
                {
                    items.Add(Value());
                    Skip();
                    if (i < s.Length && s[i] == ',') { i++; continue; }
                    if (i < s.Length && s[i] == ']') { i++; return items; }
                    throw Invalid();
                }
            }

            private string Str()
            {
                var text = new StringBuilder();
                i++;
                while (true)
                {
                    if (i >= s.Length) throw Invalid();
                    var c = s[i++];
                    if (c == '"') return text.ToString();
                    if (c != '\\') { text.Append(c); continue; }
                    if (i >= s.Length) throw Invalid();
                    var e = s[i++];
                    switch (e)
                    {
                        case '"': text.Append('"'); break;
                        case '\\': text.Append('\\'); break;
                        case '/': text.Append('/'); break;
                        case 'b': text.Append('\b'); break;
                        case 'f': text.Append('\f'); break;
                        case 'n': text.Append('\n'); break;
                        case 'r': text.Append('\r'); break;
                        case 't': text.Append('\t'); break;
                        case 'u':
                            if (i + 4 > s.Length) throw Invalid();
                            text.Append((char)int.Parse(s.Substring(i, 4), NumberStyles.HexNumber, CultureInfo.InvariantCulture));
                            i += 4;
                            break;
                        default: throw Invalid();
                    }
                }
            }
        }
    }
}
