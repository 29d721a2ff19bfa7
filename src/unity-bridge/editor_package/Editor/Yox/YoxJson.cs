using System;
using System.Collections.Generic;
using System.Text;

namespace Kiv.Editor.Bridge
{
    // The production files' JSON: objects as YoxObject, arrays as
    // List<object>, texts, booleans, whole numbers as long, other numbers as
    // double, and null. Read here; written by the package's JSON writer.
    internal static class YoxJson
    {
        public static object Parse(string text)
        {
            var at = 0;
            var value = ParseValue(text, ref at, 0);
            SkipSpace(text, ref at);
            if (at != text.Length)
            {
                throw new FormatException("trailing characters at " + at);
            }
            return value;
        }

        // The text form of the production files: the package's writer,
        // pretty.
        public static string Pretty(object value)
        {
            return JsonWriter.Pretty(value);
        }

        private const int MaxDepth = 128;

        private static void SkipSpace(string text, ref int at)
        {
            while (at < text.Length && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r'))
            {
                at++;
            }
        }

        private static FormatException Bad(string what, int at)
        {
            return new FormatException(what + " at " + at);
        }

        private static object ParseValue(string text, ref int at, int depth)
        {
            if (depth > MaxDepth)
            {
                throw Bad("nesting too deep", at);
            }
            SkipSpace(text, ref at);
            if (at >= text.Length)
            {
                throw Bad("unexpected end", at);
            }
            var c = text[at];
            if (c == '{')
            {
                at++;
                var record = new YoxObject();
                SkipSpace(text, ref at);
                if (at < text.Length && text[at] == '}')
                {
                    at++;
                    return record;
                }
                while (true)
                {
                    SkipSpace(text, ref at);
                    if (at >= text.Length || text[at] != '"')
                    {
                        throw Bad("member name expected", at);
                    }
                    var key = ParseString(text, ref at);
                    SkipSpace(text, ref at);
                    if (at >= text.Length || text[at] != ':')
                    {
                        throw Bad("':' expected", at);
                    }
                    at++;
                    record.Set(key, ParseValue(text, ref at, depth + 1));
                    SkipSpace(text, ref at);
                    if (at < text.Length && text[at] == ',')
                    {
                        at++;
                        continue;
                    }
                    if (at < text.Length && text[at] == '}')
                    {
                        at++;
                        return record;
                    }
                    throw Bad("',' or '}' expected", at);
                }
            }
            if (c == '[')
            {
                at++;
                var list = new List<object>();
                SkipSpace(text, ref at);
                if (at < text.Length && text[at] == ']')
                {
                    at++;
                    return list;
                }
                while (true)
                {
                    list.Add(ParseValue(text, ref at, depth + 1));
                    SkipSpace(text, ref at);
                    if (at < text.Length && text[at] == ',')
                    {
                        at++;
                        continue;
                    }
                    if (at < text.Length && text[at] == ']')
                    {
                        at++;
                        return list;
                    }
                    throw Bad("',' or ']' expected", at);
                }
            }
            if (c == '"')
            {
                return ParseString(text, ref at);
            }
            if (Literal(text, ref at, "true"))
            {
                return true;
            }
            if (Literal(text, ref at, "false"))
            {
                return false;
            }
            if (Literal(text, ref at, "null"))
            {
                return null;
            }
            return ParseNumber(text, ref at);
        }

        private static bool Literal(string text, ref int at, string word)
        {
            if (string.CompareOrdinal(text, at, word, 0, word.Length) != 0)
            {
                return false;
            }
            at += word.Length;
            return true;
        }

        private static object ParseNumber(string text, ref int at)
        {
            var start = at;
            if (at < text.Length && text[at] == '-')
            {
                at++;
            }
            var whole = true;
            while (at < text.Length && (char.IsDigit(text[at]) || text[at] == '.' || text[at] == 'e' || text[at] == 'E'
                || text[at] == '+' || text[at] == '-'))
            {
                if (!char.IsDigit(text[at]))
                {
                    whole = false;
                }
                at++;
            }
            var digits = text.Substring(start, at - start);
            long number;
            if (whole && long.TryParse(digits, System.Globalization.NumberStyles.AllowLeadingSign,
                System.Globalization.CultureInfo.InvariantCulture, out number))
            {
                return number;
            }
            double real;
            if (digits.Length > 0 && double.TryParse(digits, System.Globalization.NumberStyles.Float,
                System.Globalization.CultureInfo.InvariantCulture, out real))
            {
                return real;
            }
            throw Bad("value expected", start);
        }

        private static string ParseString(string text, ref int at)
        {
            at++;
            var value = new StringBuilder();
            while (at < text.Length)
            {
                var c = text[at++];
                if (c == '"')
                {
                    return value.ToString();
                }
                if (c < 0x20)
                {
                    throw Bad("control character in a text", at - 1);
                }
                if (c != '\\')
                {
                    value.Append(c);
                    continue;
                }
                if (at >= text.Length)
                {
                    break;
                }
                var e = text[at++];
                switch (e)
                {
                    case '"': value.Append('"'); break;
                    case '\\': value.Append('\\'); break;
                    case '/': value.Append('/'); break;
                    case 'b': value.Append('\b'); break;
                    case 'f': value.Append('\f'); break;
                    case 'n': value.Append('\n'); break;
                    case 'r': value.Append('\r'); break;
                    case 't': value.Append('\t'); break;
                    case 'u':
                        int code;
                        if (at + 4 > text.Length || !int.TryParse(text.Substring(at, 4),
                            System.Globalization.NumberStyles.AllowHexSpecifier,
                            System.Globalization.CultureInfo.InvariantCulture, out code))
                        {
                            throw Bad("bad \\u escape", at);
                        }
                        value.Append((char)code);
                        at += 4;
                        break;
                    default:
                        throw Bad("bad escape", at - 1);
                }
            }
            throw Bad("unterminated text", at);
        }
    }
}
