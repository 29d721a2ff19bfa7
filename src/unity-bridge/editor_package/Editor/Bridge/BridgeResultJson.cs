using System;
using System.Collections;
using System.Collections.Generic;
using System.Reflection;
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
            return JsonWriter.Compact(Members(result, result));
        }

        // One record in the compact form of version 4 results.
        internal static string SerializeRecord(object record)
        {
            return JsonWriter.Compact(Members(record, new BridgeResult()));
        }

        private static bool IsWireRecord(Type type)
        {
            return type == typeof(BridgeResult) || type == typeof(BridgeData) || type == typeof(BridgeDiagnostic)
                || type == typeof(BridgeStep) || type == typeof(BridgeResolvedSource);
        }

        // The fields of a wire record in declaration order, as the members
        // of a JSON object, without those that are null or left out.
        private static List<KeyValuePair<string, object>> Members(object record, BridgeResult owner)
        {
            var type = record.GetType();
            if (!IsWireRecord(type))
            {
                throw new InvalidOperationException("Unsupported Bridge wire DTO: " + type.Name);
            }
            var members = new List<KeyValuePair<string, object>>();
            foreach (var field in type.GetFields(BindingFlags.Public | BindingFlags.Instance))
            {
                var value = field.GetValue(record);
                if (value == null || LeftOut(type, field.Name, value, owner))
                {
                    continue;
                }
                members.Add(new KeyValuePair<string, object>(field.Name, Value(value, owner)));
            }
            return members;
        }

        // Texts, flags and numbers as they are; lists element by element;
        // anything else as a wire record.
        private static object Value(object value, BridgeResult owner)
        {
            if (value == null || value is string || value is bool || value is int)
            {
                return value;
            }
            var list = value as IList;
            if (list == null)
            {
                return Members(value, owner);
            }
            var elements = new List<object>();
            foreach (var element in list)
            {
                elements.Add(Value(element, owner));
            }
            return elements;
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
    }
}
