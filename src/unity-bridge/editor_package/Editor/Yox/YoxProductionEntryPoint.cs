using System;
using System.Collections.Generic;
using System.IO;
using System.Text;
using UnityEditor;
using UnityEngine;

namespace Kiv.Editor.Bridge
{
    // The method the Unity Editor runs with -executeMethod for a production
    // line's commands. It reads the request named by -kivRequest, checks the
    // envelope and the production plan the request names (its bytes must hash
    // to the request's planHash), runs the operation and writes the result,
    // pretty-printed, to -kivResult. The other files of this class hold the
    // request parts and the receipt facts of each production area.
    internal static partial class YoxProductionEntryPoint
    {
        public const int SchemaVersion = 5;
        public const string FailedCode = "yox.production.failed";
        public const string PlanSchemaVersion = "0.1";

        private static readonly string[] SupportedEditorVersions = { "2022.3.22f1", "2022.3.22f1c1" };

        private delegate string Operation(BridgeCommand command, YoxObject plan, YoxResult result);

        // The nine production operations; each answers null when it succeeded,
        // else the message of its failure.
        private static readonly Dictionary<string, Operation> Operations = new Dictionary<string, Operation>
        {
            { "yox_prepare", Observe },
            { "yox_inspect", Observe },
            { "yox_assemble", Assemble },
            { "yox_turntable", NotInThisPackage },
            { "yox_sdk_fix", ApplySdkFixes },
            { "yox_texture_import", ImportTextureChanges },
            { "yox_ft_patch", YoxFaceTrackingSession.Start },
            { "yox_outfit_remove", RemoveOutfit },
            { "yox_optimizer", SwitchOptimizer },
        };

        public static void Run()
        {
            string resultPath = null;
            YoxResult result;
            try
            {
                var args = Environment.GetCommandLineArgs();
                var requestPath = BridgeEntryPoint.SafeBridgePath(BridgeEntryPoint.ArgumentAfter(args, "-kivRequest"));
                resultPath = BridgeEntryPoint.SafeBridgePath(BridgeEntryPoint.ArgumentAfter(args, "-kivResult"));
                result = ReadAndProcess(requestPath);
            }
            catch (Exception e)
            {
                result = YoxResult.Refused(null, e.GetType().Name + ": the production command could not run.");
            }
            if (resultPath != null)
            {
                BridgeEntryPoint.WriteResultAtomically(resultPath, result.ToJson());
            }
            if (Application.isBatchMode)
            {
                EditorApplication.Exit(result.Succeeded ? 0 : 1);
            }
        }

        public static YoxResult ReadAndProcess(string requestPath)
        {
            BridgeCommand command = null;
            try
            {
                command = JsonUtility.FromJson<BridgeCommand>(File.ReadAllText(requestPath, Encoding.UTF8));
                return Process(command, Application.unityVersion, Application.isBatchMode);
            }
            catch (Exception e)
            {
                return YoxResult.Refused(command, e.GetType().Name + ": the production command could not run.");
            }
        }

        public static YoxResult Process(BridgeCommand command, string editorVersion, bool batchMode)
        {
            var refusal = CheckEnvelope(command, editorVersion, batchMode);
            if (refusal != null)
            {
                return YoxResult.Refused(command, refusal);
            }
            YoxObject plan;
            refusal = ReadPlan(command, out plan);
            if (refusal != null)
            {
                return YoxResult.Refused(command, refusal);
            }
            if (!string.IsNullOrEmpty(command.expectedProjectFingerprint)
                && command.expectedProjectFingerprint != ProjectFingerprint.Compute())
            {
                return YoxResult.Refused(command, "The work project changed since it was inspected. Inspect it again.");
            }

            var result = new YoxResult(command);
            var failure = Operations[command.operation](command, plan, result);
            if (failure != null)
            {
                result.Fail(failure);
            }
            FillReceiptData(result.Data, editorVersion);
            return result;
        }

        private static string CheckEnvelope(BridgeCommand command, string editorVersion, bool batchMode)
        {
            if (command == null)
            {
                return "The production request could not be read.";
            }
            if (command.schemaVersion != SchemaVersion)
            {
                return "Production commands need request version 5.";
            }
            if (string.IsNullOrEmpty(command.commandId) || string.IsNullOrEmpty(command.projectId))
            {
                return "The production request has no command or line id.";
            }
            if (Array.IndexOf(SupportedEditorVersions, editorVersion) < 0)
            {
                return "This Editor is " + (string.IsNullOrEmpty(editorVersion) ? "unknown" : editorVersion)
                    + "; production needs 2022.3.22f1 or 2022.3.22f1c1.";
            }
            if (command.operation == null || !Operations.ContainsKey(command.operation))
            {
                return "Operation " + (command.operation ?? "") + " is not a production operation.";
            }
            if (command.operation == "yox_ft_patch" && batchMode)
            {
                return "The face-tracking patch runs only in an interactive Editor.";
            }
            if (command.dryRun != (command.operation == "yox_inspect"))
            {
                return "Only yox_inspect runs as a dry run.";
            }
            return null;
        }

        // The plan named by the payload's planRef, inside the project's
        // .kiv/bridge folder, whose bytes hash to the payload's planHash.
        private static string ReadPlan(BridgeCommand command, out YoxObject plan)
        {
            plan = null;
            var payload = command.payload ?? new BridgePayload();
            if (string.IsNullOrEmpty(payload.planRef) || string.IsNullOrEmpty(payload.planHash))
            {
                return "The production request names no plan.";
            }
            var root = BridgeCommandProcessor.ProjectRoot();
            var bridgeFolder = Path.GetFullPath(Path.Combine(root, ".kiv", "bridge"));
            var planPath = Path.GetFullPath(Path.Combine(root, payload.planRef));
            if (!BridgeEntryPoint.IsInside(planPath, bridgeFolder) || !File.Exists(planPath))
            {
                return "The production plan is missing from the bridge folder.";
            }
            var bytes = File.ReadAllBytes(planPath);
            if (BridgeCommandProcessor.Sha256Hex(bytes) != payload.planHash)
            {
                return "The production plan does not match its hash.";
            }
            object parsed;
            try
            {
                parsed = YoxJson.Parse(new UTF8Encoding(false, true).GetString(bytes));
            }
            catch (Exception e)
            {
                return "The production plan cannot be read: " + e.Message;
            }
            plan = parsed as YoxObject;
            if (plan == null || !Equals(plan.Get("schemaVersion"), PlanSchemaVersion))
            {
                return "The production plan has an unsupported version.";
            }
            if (!Equals(plan.Get("runId"), command.projectId))
            {
                return "The production plan belongs to another production line.";
            }
            return null;
        }

        // What every production result carries, whatever its operation.
        private static void FillReceiptData(YoxObject data, string editorVersion)
        {
            data.Set("prefabs", new List<object>());
            data.Set("projectFingerprint", ProjectFingerprint.Compute());
            data.Set("editorVersion", editorVersion);
            data.Set("observedSelection", null);
            data.Set("previews", new List<object>());
            data.Set("faceTracking", YoxFaceTracking.Observe());
            AddOutfitRemovalFacts(data);
        }

        // yox_prepare and yox_inspect: the observation alone.
        private static string Observe(BridgeCommand command, YoxObject plan, YoxResult result)
        {
            return null;
        }

        internal static string NotInThisPackage(BridgeCommand command, YoxObject plan, YoxResult result)
        {
            return command.operation + " is not available in this bridge package.";
        }

        internal static string Text(YoxObject record, string key)
        {
            return record == null ? null : record.Get(key) as string;
        }
    }

    // A production result: the envelope the back end checks and the
    // operation's data document.
    internal sealed class YoxResult
    {
        public readonly string CommandId;
        public readonly string Operation;
        public string Status = BridgeResult.Succeeded;
        public readonly List<string> ChangedPaths = new List<string>();
        public readonly List<BridgeDiagnostic> Diagnostics = new List<BridgeDiagnostic>();
        public readonly YoxObject Data = new YoxObject();

        public YoxResult(BridgeCommand command)
        {
            CommandId = command == null ? "" : command.commandId ?? "";
            Operation = command == null ? "" : command.operation ?? "";
        }

        public bool Succeeded { get { return Status == BridgeResult.Succeeded; } }

        public static YoxResult Refused(BridgeCommand command, string message)
        {
            var result = new YoxResult(command);
            result.Fail(message);
            return result;
        }

        public void Fail(string message)
        {
            Status = BridgeResult.Failed;
            Diagnostics.Add(BridgeDiagnostic.Error(YoxProductionEntryPoint.FailedCode, message));
        }

        public string ToJson()
        {
            var diagnostics = new List<object>();
            foreach (var d in Diagnostics)
            {
                var item = new YoxObject();
                item.Set("code", d.code);
                item.Set("severity", d.severity);
                item.Set("message", d.message);
                diagnostics.Add(item);
            }
            var document = new YoxObject();
            document.Set("schemaVersion", (long)YoxProductionEntryPoint.SchemaVersion);
            document.Set("commandId", CommandId);
            document.Set("operation", Operation);
            document.Set("status", Status);
            document.Set("changedPaths", new List<object>(ChangedPaths));
            document.Set("diagnostics", diagnostics);
            document.Set("data", Data);
            return YoxJson.Pretty(document);
        }
    }

    // A JSON object that keeps its members in order; setting a member again
    // keeps its place and takes the new value.
    internal sealed class YoxObject
    {
        private readonly List<KeyValuePair<string, object>> members = new List<KeyValuePair<string, object>>();

        public IEnumerable<KeyValuePair<string, object>> Members { get { return members; } }

        public bool Has(string key)
        {
            return members.FindIndex(m => m.Key == key) >= 0;
        }

        public object Get(string key)
        {
            var at = members.FindIndex(m => m.Key == key);
            return at < 0 ? null : members[at].Value;
        }

        public void Set(string key, object value)
        {
            var at = members.FindIndex(m => m.Key == key);
            if (at < 0)
            {
                members.Add(new KeyValuePair<string, object>(key, value));
            }
            else
            {
                members[at] = new KeyValuePair<string, object>(key, value);
            }
        }
    }

    // The production files' JSON: objects as YoxObject, arrays as
    // List<object>, texts, booleans, whole numbers as long, other numbers as
    // double, and null.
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

        public static string Pretty(object value)
        {
            var text = new StringBuilder();
            Write(text, value, 0);
            return text.ToString();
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

        private static void Indent(StringBuilder text, int level)
        {
            text.Append('\n').Append(' ', level * 2);
        }

        private static void Write(StringBuilder text, object value, int level)
        {
            if (value == null)
            {
                text.Append("null");
            }
            else if (value is string)
            {
                BridgeResultJson.WriteString(text, (string)value);
            }
            else if (value is bool)
            {
                text.Append((bool)value ? "true" : "false");
            }
            else if (value is long || value is int || value is uint || value is ulong)
            {
                text.Append(Convert.ToString(value, System.Globalization.CultureInfo.InvariantCulture));
            }
            else if (value is double)
            {
                var d = (double)value;
                text.Append(double.IsNaN(d) || double.IsInfinity(d)
                    ? "null" : d.ToString("R", System.Globalization.CultureInfo.InvariantCulture));
            }
            else if (value is YoxObject)
            {
                var first = true;
                text.Append('{');
                foreach (var member in ((YoxObject)value).Members)
                {
                    text.Append(first ? "" : ",");
                    first = false;
                    Indent(text, level + 1);
                    BridgeResultJson.WriteString(text, member.Key);
                    text.Append(": ");
                    Write(text, member.Value, level + 1);
                }
                if (!first)
                {
                    Indent(text, level);
                }
                text.Append('}');
            }
            else if (value is List<object>)
            {
                var first = true;
                text.Append('[');
                foreach (var element in (List<object>)value)
                {
                    text.Append(first ? "" : ",");
                    first = false;
                    Indent(text, level + 1);
                    Write(text, element, level + 1);
                }
                if (!first)
                {
                    Indent(text, level);
                }
                text.Append(']');
            }
            else
            {
                throw new InvalidOperationException("no JSON form for " + value.GetType().Name);
            }
        }
    }
}
