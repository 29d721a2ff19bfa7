using System;
using System.Collections;
using System.Globalization;
using System.Reflection;
using System.Text;
using UnityEngine;

namespace Kiv.Editor.Bridge
{
    // Turns a result into the text of a result file or a receipt. Results of
    // protocol versions 1 to 3 are Unity's pretty JSON of every field; version
    // 4 results are compact and leave out members that carry nothing.
    internal static class BridgeResultJson
    {
        public static string Serialize(BridgeResult result)
        {
            if (result.schemaVersion != 4)
            {
                return JsonUtility.ToJson(result, true);
            }
            var text = new StringBuilder();
            WriteObject(text, result, result);
            return text.ToString();
        }

        // One record in the compact form of version 4 results.
        internal static string SerializeRecord(object record)
        {
            var text = new StringBuilder();
            WriteObject(text, record, new BridgeResult());
            return text.ToString();
        }

        private static bool IsWireRecord(Type type)
        {
            return type == typeof(BridgeResult) || type == typeof(BridgeData) || type == typeof(BridgeDiagnostic)
                || type == typeof(BridgeStep) || type == typeof(BridgeResolvedSource);
        }

        private static void WriteObject(StringBuilder text, object record, BridgeResult owner)
        {
            var type = record.GetType();
            if (!IsWireRecord(type))
            {
                throw new InvalidOperationException("Unsupported Bridge wire DTO: " + type.Name);
            }
            text.Append('{');
            var first = true;
            foreach (var field in type.GetFields(BindingFlags.Public | BindingFlags.Instance))
            {
                var value = field.GetValue(record);
                if (value == null || LeftOut(type, field.Name, value, owner))
                {
                    continue;
                }
                if (!first)
                {
                    text.Append(',');
                }
                first = false;
                WriteString(text, field.Name);
                text.Append(':');
                WriteValue(text, value, owner);
            }
            text.Append('}');
        }

        private static bool LeftOut(Type type, string name, object value, BridgeResult owner)
        {
            if (type == typeof(BridgeResult) && name == "data")
            {
                // A production job that failed before it started has no
                // execution data.
                var data = (BridgeData)value;
                return owner.operation == "execute_production_job" && owner.status == BridgeResult.Failed
                    && !data.dryRun && string.IsNullOrEmpty(data.snapshotId);
            }
            if (type == typeof(BridgeData))
            {
                switch (name)
                {
                    case "commandFingerprint":
                    case "planHash":
                    case "snapshotId":
                    case "restoredFrom":
                    case "instanceGlobalObjectId":
                        return string.IsNullOrEmpty((string)value);
                }
                return false;
            }
            if (type == typeof(BridgeResolvedSource) && name == "warehouseItemId")
            {
                return string.IsNullOrEmpty((string)value);
            }
            return false;
        }

        private static void WriteValue(StringBuilder text, object value, BridgeResult owner)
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
            else if (value is int)
            {
                text.Append(((int)value).ToString(CultureInfo.InvariantCulture));
            }
            else if (value is IList)
            {
                text.Append('[');
                var first = true;
                foreach (var element in (IList)value)
                {
                    if (!first)
                    {
                        text.Append(',');
                    }
                    first = false;
                    WriteValue(text, element, owner);
                }
                text.Append(']');
            }
            else
            {
                WriteObject(text, value, owner);
            }
        }

        // Escapes a text as Unity's JSON utility does: quotation mark, reverse
        // solidus and control characters; everything else stays as it is.
        internal static void WriteString(StringBuilder text, string value)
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
    }
}
