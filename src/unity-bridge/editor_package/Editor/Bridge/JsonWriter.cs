using System;
using System.Collections;
using System.Collections.Generic;
using System.Globalization;
using System.Text;

namespace Kiv.Editor.Bridge
{
    // The package's one JSON writer. A value is null, a text, a bool, a whole
    // number (int, long, uint, ulong), a double, an object given as its
    // members in order (name and value pairs) or an array (a list). Compact
    // text has no white space; pretty text puts every member and element on
    // a line of its own, indented by two spaces a level, with ": " after a
    // member's name, and writes an empty object or array as {} or [].
    internal static class JsonWriter
    {
        public static string Compact(object value)
        {
            var text = new StringBuilder();
            Write(text, value, false, 0);
            return text.ToString();
        }

        public static string Pretty(object value)
        {
            var text = new StringBuilder();
            Write(text, value, true, 0);
            return text.ToString();
        }

        public static string Quote(string value)
        {
            var text = new StringBuilder();
            WriteString(text, value);
            return text.ToString();
        }

        // A text in quotation marks. The quotation mark, the reverse solidus,
        // line feed and carriage return are escaped by name and every other
        // control character as \u00XX (a tab as \u0009); everything else
        // stays as it is. Local package manifests were always written so:
        // the back end compares a stored one with a fresh one byte for byte.
        public static void WriteString(StringBuilder text, string value)
        {
            text.Append('"');
            foreach (var c in value ?? "")
            {
                switch (c)
                {
                    case '"': text.Append("\\\""); break;
                    case '\\': text.Append("\\\\"); break;
                    case '\n': text.Append("\\n"); break;
                    case '\r': text.Append("\\r"); break;
                    default:
                        if (c < 0x20)
                        {
                            text.Append("\\u").Append(((int)c).ToString("x4", CultureInfo.InvariantCulture));
                        }
                        else
                        {
                            text.Append(c);
                        }
                        break;
                }
            }
            text.Append('"');
        }

        // The shortest text that reads back as exactly `d`; null for a value
        // that is not finite. "R" alone is not always the shortest on the
        // .NET Framework, so the precisions are tried in turn.
        public static string Number(double d)
        {
            if (double.IsNaN(d) || double.IsInfinity(d))
            {
                return "null";
            }
            for (var digits = 15; digits <= 17; digits++)
            {
                var text = d.ToString("G" + digits.ToString(CultureInfo.InvariantCulture), CultureInfo.InvariantCulture);
                double back;
                if (double.TryParse(text, NumberStyles.Float, CultureInfo.InvariantCulture, out back) && back == d)
                {
                    return text;
                }
            }
            return d.ToString("R", CultureInfo.InvariantCulture);
        }

        private static void Write(StringBuilder text, object value, bool pretty, int level)
        {
            if (value == null)
            {
                text.Append("null");
            }
            else if (value is string)
            {
                WriteString(text, (string)value);
            }
            else if (value is bool)
            {
                text.Append((bool)value ? "true" : "false");
            }
            else if (value is int || value is long || value is uint || value is ulong)
            {
                text.Append(Convert.ToString(value, CultureInfo.InvariantCulture));
            }
            else if (value is double)
            {
                text.Append(Number((double)value));
            }
            else if (value is IEnumerable<KeyValuePair<string, object>>)
            {
                var first = true;
                text.Append('{');
                foreach (var member in (IEnumerable<KeyValuePair<string, object>>)value)
                {
                    Separate(text, pretty, level + 1, first);
                    first = false;
                    WriteString(text, member.Key);
                    text.Append(pretty ? ": " : ":");
                    Write(text, member.Value, pretty, level + 1);
                }
                BeforeClosing(text, pretty, level, first);
                text.Append('}');
            }
            else if (value is IList)
            {
                var first = true;
                text.Append('[');
                foreach (var element in (IList)value)
                {
                    Separate(text, pretty, level + 1, first);
                    first = false;
                    Write(text, element, pretty, level + 1);
                }
                BeforeClosing(text, pretty, level, first);
                text.Append(']');
            }
            else
            {
                throw new InvalidOperationException("no JSON form for " + value.GetType().Name);
            }
        }

        // Before a member or element: the comma after the one before it and,
        // when pretty, its own indented line.
        private static void Separate(StringBuilder text, bool pretty, int level, bool first)
        {
            if (!first)
            {
                text.Append(',');
            }
            if (pretty)
            {
                text.Append('\n').Append(' ', level * 2);
            }
        }

        // Before the closing bracket of a pretty object or array that is not
        // empty: its own line at the opening bracket's indentation.
        private static void BeforeClosing(StringBuilder text, bool pretty, int level, bool empty)
        {
            if (pretty && !empty)
            {
                text.Append('\n').Append(' ', level * 2);
            }
        }
    }
}
