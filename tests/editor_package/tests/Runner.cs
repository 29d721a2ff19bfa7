// A small test runner: every method marked [Test] in this assembly runs on a
// fresh temporary project; the tally is printed as "N passed, N failed".
// Tests marked NeedsSdk run last, after the dummy VRChat SDK assembly and the
// optimizer's stand-in are loaded, so every other test sees a project
// without them.
using System;
using System.Collections.Generic;
using System.IO;
using System.Linq;
using System.Reflection;

namespace Kiv.Editor.Tests
{
    [AttributeUsage(AttributeTargets.Method)]
    internal sealed class TestAttribute : Attribute
    {
        public bool NeedsSdk { get; set; }
    }

    internal sealed class CheckFailed : Exception
    {
        public CheckFailed(string message) : base(message) { }
    }

    internal static class Check
    {
        public static void Equal<T>(T expected, T actual, string what = "")
        {
            if (!EqualityComparer<T>.Default.Equals(expected, actual))
            {
                throw new CheckFailed(what + " expected <" + expected + "> but was <" + actual + ">");
            }
        }

        public static void Seq<T>(IEnumerable<T> expected, IEnumerable<T> actual, string what = "")
        {
            var e = expected.ToList();
            var a = actual.ToList();
            if (!e.SequenceEqual(a))
            {
                throw new CheckFailed(what + " expected [" + string.Join(", ", e) + "] but was [" + string.Join(", ", a) + "]");
            }
        }

        public static void True(bool condition, string what)
        {
            if (!condition) throw new CheckFailed(what);
        }

        public static TException Throws<TException>(Action action) where TException : Exception
        {
            try
            {
                action();
            }
            catch (TException e)
            {
                return e;
            }
            catch (Exception e)
            {
                throw new CheckFailed("expected " + typeof(TException).Name + " but got " + e.GetType().Name + ": " + e.Message);
            }
            throw new CheckFailed("expected " + typeof(TException).Name);
        }
    }

    internal static class Runner
    {
        public static string GoldenDir;

        private static int Main(string[] args)
        {
            GoldenDir = args.Length > 0 ? args[0] : null;
            var filter = args.Length > 1 ? args[1] : null;
            var tests = typeof(Runner).Assembly.GetTypes()
                .SelectMany(t => t.GetMethods(BindingFlags.Static | BindingFlags.Public | BindingFlags.NonPublic))
                .Select(m => new { Method = m, Attr = m.GetCustomAttribute<TestAttribute>() })
                .Where(x => x.Attr != null)
                .Where(x => filter == null || (x.Method.DeclaringType.Name + "." + x.Method.Name).Contains(filter))
                .OrderBy(x => x.Attr.NeedsSdk)
                .ThenBy(x => x.Method.DeclaringType.Name, StringComparer.Ordinal)
                .ThenBy(x => x.Method.Name, StringComparer.Ordinal)
                .ToList();
            int passed = 0, failed = 0;
            var sdkLoaded = false;
            foreach (var test in tests)
            {
                if (test.Attr.NeedsSdk && !sdkLoaded)
                {
                    var here = Path.GetDirectoryName(typeof(Runner).Assembly.Location);
                    Assembly.LoadFrom(Path.Combine(here, "Kiv.Editor.Tests.Sdk.dll"));
                    Assembly.LoadFrom(Path.Combine(here, "Kiv.Editor.Tests.Optimizer.dll"));
                    sdkLoaded = true;
                }
                var name = test.Method.DeclaringType.Name + "." + test.Method.Name;
                using (var project = new TempProject())
                {
                    try
                    {
                        test.Method.Invoke(null, new object[] { project });
                        passed++;
                    }
                    catch (TargetInvocationException e)
                    {
                        failed++;
                        Console.WriteLine("FAILED " + name + ": " + e.InnerException);
                    }
                }
            }
            Console.WriteLine(passed + " passed, " + failed + " failed");
            return failed == 0 && passed > 0 ? 0 : 1;
        }
    }
}
