using System;
using System.Collections.Generic;
using System.Linq;
using System.Reflection;
using System.Threading;
using System.Threading.Tasks;
using UnityEditor;
using UnityEditor.SceneManagement;
using UnityEngine;

namespace Kiv.Editor.Bridge
{
    // The VRChat SDK as the package reaches it: by the names of
    // YoxExternalNames, at run time.
    internal static class YoxSdk
    {
        // A refusal of the bridge itself before the SDK was called.
        public sealed class Refusal : Exception
        {
            public readonly string Reason;

            public Refusal(string reason, string message) : base(message)
            {
                Reason = reason;
            }
        }

        public static bool Present
        {
            get { return BuilderInterface != null && PanelType != null; }
        }

        private static Type BuilderInterface
        {
            get { return YoxExternalNames.FindType(YoxExternalNames.AvatarBuilderType); }
        }

        private static Type PanelType
        {
            get
            {
                foreach (var name in YoxExternalNames.ControlPanelTypes)
                {
                    var type = YoxExternalNames.FindType(name);
                    if (type != null) return type;
                }
                return null;
            }
        }

        public static void OpenControlPanel()
        {
            if (Present && !Application.isBatchMode)
            {
                EditorApplication.ExecuteMenuItem(YoxExternalNames.ControlPanelMenu);
            }
        }

        public static bool IsSignedIn()
        {
            var user = YoxExternalNames.FindType(YoxExternalNames.ApiUserType);
            return user != null && true.Equals(YoxExternalNames.Get(null, user, YoxExternalNames.IsLoggedIn));
        }

        // Whether the signed-in account may upload Avatars; null when the SDK
        // does not tell.
        public static bool? CanPublishAvatars()
        {
            var user = YoxExternalNames.FindType(YoxExternalNames.ApiUserType);
            var current = user == null ? null : YoxExternalNames.Get(null, user, YoxExternalNames.CurrentUser);
            var can = current == null ? null : YoxExternalNames.Get(current, current.GetType(), YoxExternalNames.CanPublishAvatars);
            return can is bool ? (bool?)(bool)can : null;
        }

        // The Avatar builder of the open control panel; null while the panel
        // is closed.
        public static object AvatarBuilder()
        {
            var panel = PanelType;
            var builder = BuilderInterface;
            var method = panel == null || builder == null ? null
                : panel.GetMethod(YoxExternalNames.TryGetBuilder, BindingFlags.Public | BindingFlags.Static);
            if (method == null || !method.IsGenericMethodDefinition)
            {
                return null;
            }
            var arguments = new object[] { null };
            var found = method.MakeGenericMethod(builder).Invoke(null, arguments);
            return true.Equals(found) ? arguments[0] : null;
        }

        public static string BlueprintId(GameObject avatar)
        {
            var type = YoxExternalNames.FindType(YoxExternalNames.PipelineManagerType);
            var manager = type == null ? null : avatar.GetComponent(type);
            return manager == null ? "" : YoxExternalNames.Get(manager, type, YoxExternalNames.BlueprintId) as string ?? "";
        }

        public static bool SetBlueprintId(GameObject avatar, string id)
        {
            var type = YoxExternalNames.FindType(YoxExternalNames.PipelineManagerType);
            var manager = type == null ? null : avatar.GetComponent(type);
            if (manager == null || !YoxExternalNames.Set(manager, type, YoxExternalNames.BlueprintId, id))
            {
                return false;
            }
            EditorUtility.SetDirty(manager);
            EditorSceneManager.MarkSceneDirty(avatar.scene);
            return true;
        }

        public static object NewAvatarRecord()
        {
            var record = Activator.CreateInstance(YoxExternalNames.FindType(YoxExternalNames.AvatarRecordType));
            YoxExternalNames.Set(record, record.GetType(), YoxExternalNames.AvatarRecordReleaseStatus, "private");
            return record;
        }

        public static void NameAvatarRecord(ref object record, string name)
        {
            YoxExternalNames.Set(record, record.GetType(), YoxExternalNames.AvatarRecordName, name);
        }

        // The SDK's record of an uploaded Avatar, so an update keeps its
        // description, tags and release status.
        public static Task FetchAvatarRecord(string blueprintId)
        {
            var api = YoxExternalNames.FindType(YoxExternalNames.ApiType);
            var method = api == null ? null : api.GetMethods(BindingFlags.Public | BindingFlags.Static)
                .FirstOrDefault(m => m.Name == YoxExternalNames.GetAvatar && m.GetParameters().Length >= 1
                    && m.GetParameters()[0].ParameterType == typeof(string));
            if (method == null)
            {
                throw new Refusal("editor_unavailable", "The SDK cannot read the uploaded Avatar.");
            }
            var arguments = method.GetParameters().Select((p, i) => i == 0 ? blueprintId : Default(p)).ToArray();
            return (Task)method.Invoke(null, arguments);
        }

        public static object TaskResult(Task task)
        {
            return task.GetType().GetProperty("Result").GetValue(task, null);
        }

        private static object Default(ParameterInfo parameter)
        {
            if (parameter.HasDefaultValue && parameter.DefaultValue != null && parameter.DefaultValue != DBNull.Value)
            {
                return parameter.DefaultValue;
            }
            return parameter.ParameterType.IsValueType ? Activator.CreateInstance(parameter.ParameterType) : null;
        }

        public static Task BuildAndUpload(object builder, GameObject avatar, object record, string thumbnail, CancellationToken token)
        {
            var method = BuilderInterface.GetMethod(YoxExternalNames.BuildAndUpload);
            var parameters = method.GetParameters();
            var arguments = new object[parameters.Length];
            arguments[0] = avatar;
            arguments[1] = record;
            for (var i = 2; i < parameters.Length; i++)
            {
                arguments[i] = parameters[i].ParameterType == typeof(string) ? thumbnail
                    : parameters[i].ParameterType == typeof(CancellationToken) ? (object)token : Default(parameters[i]);
            }
            return Invoke(method, builder, arguments);
        }

        public static Task BuildAndTest(object builder, GameObject avatar)
        {
            var method = BuilderInterface.GetMethod(YoxExternalNames.BuildAndTest, new[] { typeof(GameObject) });
            return Invoke(method, builder, new object[] { avatar });
        }

        private static Task Invoke(MethodInfo method, object target, object[] arguments)
        {
            try
            {
                return (Task)method.Invoke(target, arguments);
            }
            catch (TargetInvocationException e)
            {
                throw e.InnerException;
            }
        }

        // The failure word and detail of an exception of the SDK or the bridge.
        public static KeyValuePair<string, string> ReasonOf(Exception e)
        {
            var aggregate = e as AggregateException;
            if (aggregate != null && aggregate.InnerExceptions.Count > 0)
            {
                e = aggregate.InnerExceptions[0];
            }
            var refusal = e as Refusal;
            if (refusal != null)
            {
                return new KeyValuePair<string, string>(refusal.Reason, refusal.Message);
            }
            for (var type = e.GetType(); type != null; type = type.BaseType)
            {
                foreach (var reason in YoxExternalNames.ExceptionReasons)
                {
                    if (type.Name == reason.Key)
                    {
                        return new KeyValuePair<string, string>(reason.Value, Detail(e));
                    }
                }
            }
            return new KeyValuePair<string, string>("unknown", e.GetType().Name + ": " + e.Message);
        }

        private static string Detail(Exception e)
        {
            return e.Message;
        }

        // The errors a validation failure lists, as texts.
        public static IEnumerable<string> ErrorsOf(Exception e)
        {
            var aggregate = e as AggregateException;
            if (aggregate != null && aggregate.InnerExceptions.Count > 0)
            {
                e = aggregate.InnerExceptions[0];
            }
            var errors = YoxExternalNames.Get(e, e.GetType(), YoxExternalNames.ValidationErrors) as System.Collections.IEnumerable;
            if (errors == null || errors is string)
            {
                return new string[0];
            }
            return errors.Cast<object>().Select(x => Convert.ToString(x)).ToList();
        }

        // The status text and fraction of an upload progress event, a pair
        // (status, percentage) from 0 to 1.
        public static KeyValuePair<string, double?> StatusAndFraction(object args)
        {
            if (args == null)
            {
                return new KeyValuePair<string, double?>("", null);
            }
            var type = args.GetType();
            var status = type.GetField("Item1") == null ? null : type.GetField("Item1").GetValue(args) as string;
            var fraction = type.GetField("Item2") == null ? null : type.GetField("Item2").GetValue(args);
            double? value = fraction is float ? (float)fraction : fraction is double ? (double?)(double)fraction : null;
            return new KeyValuePair<string, double?>(status ?? "", value >= 0 && value <= 1 ? value : null);
        }

        // The builder's events of one task, attached by name and queued, so
        // the task reads them in the Editor's loop.
        public sealed class EventLog
        {
            private readonly List<KeyValuePair<EventInfo, Delegate>> attached = new List<KeyValuePair<EventInfo, Delegate>>();
            private readonly Queue<KeyValuePair<string, object>> queued = new Queue<KeyValuePair<string, object>>();
            private object source;
            public readonly List<string> Errors = new List<string>();

            public void Attach(object builder)
            {
                Detach();
                source = builder;
                foreach (var name in YoxExternalNames.BuilderEvents)
                {
                    var info = FindEvent(builder.GetType(), name);
                    var handler = info == null ? null : Sink.Handler(info, this);
                    if (handler == null) continue;
                    info.AddEventHandler(builder, handler);
                    attached.Add(new KeyValuePair<EventInfo, Delegate>(info, handler));
                }
            }

            private static EventInfo FindEvent(Type type, string name)
            {
                var info = type.GetEvent(name);
                if (info != null) return info;
                foreach (var contract in type.GetInterfaces())
                {
                    info = contract.GetEvent(name);
                    if (info != null) return info;
                }
                return null;
            }

            public void Detach()
            {
                foreach (var pair in attached)
                {
                    pair.Key.RemoveEventHandler(source, pair.Value);
                }
                attached.Clear();
            }

            internal void Add(string name, object args)
            {
                lock (queued)
                {
                    queued.Enqueue(new KeyValuePair<string, object>(name, args));
                }
                if (name.EndsWith("Error", StringComparison.Ordinal) && args is string)
                {
                    lock (Errors) Errors.Add((string)args);
                }
            }

            public void Drain(Action<string, object> handle)
            {
                while (true)
                {
                    KeyValuePair<string, object> next;
                    lock (queued)
                    {
                        if (queued.Count == 0) return;
                        next = queued.Dequeue();
                    }
                    handle(next.Key, next.Value);
                }
            }

            private sealed class Sink
            {
                private readonly string name;
                private readonly EventLog log;

                private Sink(string name, EventLog log)
                {
                    this.name = name;
                    this.log = log;
                }

                public void Plain(object sender, EventArgs args)
                {
                    log.Add(name, null);
                }

                public void Typed<T>(object sender, T args)
                {
                    log.Add(name, args);
                }

                // A handler of the event's delegate type (sender and one
                // argument) that queues the event.
                public static Delegate Handler(EventInfo info, EventLog log)
                {
                    var parameters = info.EventHandlerType.GetMethod("Invoke").GetParameters();
                    if (parameters.Length != 2)
                    {
                        return null;
                    }
                    var sink = new Sink(info.Name, log);
                    var method = parameters[1].ParameterType == typeof(EventArgs)
                        ? typeof(Sink).GetMethod("Plain")
                        : typeof(Sink).GetMethod("Typed").MakeGenericMethod(parameters[1].ParameterType);
                    return Delegate.CreateDelegate(info.EventHandlerType, sink, method, false);
                }
            }
        }
    }
}
