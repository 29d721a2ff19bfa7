using System;
using System.Collections.Generic;
using System.Globalization;
using System.IO;
using System.Linq;
using UnityEngine;
using UnityEngine.SceneManagement;

namespace Kiv.Editor.Bridge
{
    // Fits of the owned outfit instances. After an assembly the bridge keeps
    // a baseline of every owned instance (.kiv/yox-fit-baseline.json); each
    // observation reports per garment the baseline objects that moved or no
    // longer resolve, and saving the work scene in the open Editor writes the
    // same as the fit change report (.kiv/bridge/yox-fit-changes.json).
    //
    // Object paths: "" is the instance root; other objects are the names from
    // the root's child down, joined by "/", a name that several siblings
    // share written as name#n (its 1-based position among them). A segment
    // whose text after its last '#' is all digits names that sibling; when
    // there is none, a child named like the whole segment is taken.
    internal static class YoxFits
    {
        public const string BaselineFile = ".kiv/yox-fit-baseline.json";
        public const string ReportFile = ".kiv/bridge/yox-fit-changes.json";
        public const string SchemaVersion = "0.1";
        // A move of position or scale beyond this distance, or of rotation
        // beyond this angle, is a fit change.
        public const double MoveTolerance = 0.0001;
        public const double TurnToleranceDegrees = 0.01;
        private const long MaxBaselineBytes = 64L * 1024 * 1024;

        // The baseline of line `runId`; null when there is none, or when it
        // names another line or has no list of garments. A baseline that is
        // there but cannot be read throws YoxFiles.Unreadable.
        public static YoxObject ReadBaseline(string runId)
        {
            var baseline = YoxFiles.ReadObject(YoxFiles.Full(BaselineFile), MaxBaselineBytes);
            if (baseline == null || !Equals(baseline.Get("runId"), runId) || !(baseline.Get("garments") is List<object>))
            {
                return null;
            }
            return baseline;
        }

        // The fit changes of every baseline garment whose instance the
        // ownership record still names and the scene still holds; garments
        // with nothing moved or missing are left out.
        public static List<object> ObserveChanges(string runId, YoxOwnership ownership)
        {
            var changes = new List<object>();
            var baseline = ReadBaseline(runId);
            if (baseline == null || ownership == null)
            {
                return changes;
            }
            foreach (var item in (List<object>)baseline.Get("garments"))
            {
                var garment = item as YoxObject;
                var ownerKey = YoxObject.TextOf(garment, "ownerKey");
                var owned = ownership.Outfits.FirstOrDefault(o => o.OwnerKey == ownerKey);
                GameObject instance;
                if (owned == null || !BridgeCommandProcessor.TryResolve(owned.InstanceGlobalObjectId, out instance))
                {
                    continue;
                }
                var moved = new List<object>();
                var missing = new List<object>();
                foreach (var entry in garment.Get("objects") as List<object> ?? new List<object>())
                {
                    var fitObject = entry as YoxObject;
                    var path = YoxObject.TextOf(fitObject, "path");
                    if (path == null)
                    {
                        continue;
                    }
                    var found = Resolve(instance.transform, path);
                    if (found == null)
                    {
                        missing.Add(path);
                    }
                    else if (Moved(fitObject, found))
                    {
                        moved.Add(FitObject(path, found));
                    }
                }
                if (moved.Count == 0 && missing.Count == 0)
                {
                    continue;
                }
                var change = new YoxObject();
                change.Set("sourceId", YoxObject.TextOf(garment, "sourceId") ?? owned.SourceId);
                change.Set("moved", moved);
                change.Set("missing", missing);
                changes.Add(change);
            }
            return changes;
        }

        // The objects under `root` with their paths: the root first, then
        // depth-first in child order.
        public static List<KeyValuePair<string, Transform>> ObjectPaths(Transform root)
        {
            var paths = new List<KeyValuePair<string, Transform>>();
            Walk(root, "", paths);
            return paths;
        }

        private static void Walk(Transform t, string path, List<KeyValuePair<string, Transform>> paths)
        {
            paths.Add(new KeyValuePair<string, Transform>(path, t));
            var seen = new Dictionary<string, int>(StringComparer.Ordinal);
            for (var i = 0; i < t.childCount; i++)
            {
                var child = t.GetChild(i);
                int count;
                seen.TryGetValue(child.name, out count);
                seen[child.name] = ++count;
                var shared = false;
                for (var j = 0; j < t.childCount && !shared; j++)
                {
                    shared = j != i && t.GetChild(j).name == child.name;
                }
                var segment = shared ? child.name + "#" + count.ToString(CultureInfo.InvariantCulture) : child.name;
                Walk(child, path.Length == 0 ? segment : path + "/" + segment, paths);
            }
        }

        public static Transform Resolve(Transform root, string path)
        {
            if (path.Length == 0)
            {
                return root;
            }
            var current = root;
            foreach (var segment in path.Split('/'))
            {
                current = Child(current, segment);
                if (current == null)
                {
                    return null;
                }
            }
            return current;
        }

        private static Transform Child(Transform parent, string segment)
        {
            var hash = segment.LastIndexOf('#');
            int position;
            if (hash >= 0 && hash + 1 < segment.Length && segment.Substring(hash + 1).All(c => c >= '0' && c <= '9')
                && int.TryParse(segment.Substring(hash + 1), NumberStyles.None, CultureInfo.InvariantCulture, out position))
            {
                var name = segment.Substring(0, hash);
                var seen = 0;
                for (var i = 0; i < parent.childCount; i++)
                {
                    if (parent.GetChild(i).name == name && ++seen == position)
                    {
                        return parent.GetChild(i);
                    }
                }
            }
            for (var i = 0; i < parent.childCount; i++)
            {
                if (parent.GetChild(i).name == segment)
                {
                    return parent.GetChild(i);
                }
            }
            return null;
        }

        // The path of `t` below `root` in the grammar above.
        public static string PathOf(Transform root, Transform t)
        {
            var segments = new List<string>();
            for (var at = t; at != null && at != root; at = at.parent)
            {
                var parent = at.parent;
                var position = 0;
                var shared = false;
                for (var i = 0; parent != null && i < parent.childCount; i++)
                {
                    var sibling = parent.GetChild(i);
                    if (sibling.name != at.name) continue;
                    if (sibling == at) position = i;
                    else shared = true;
                }
                if (shared)
                {
                    var count = 0;
                    for (var i = 0; i <= position; i++)
                    {
                        if (parent.GetChild(i).name == at.name) count++;
                    }
                    segments.Insert(0, at.name + "#" + count.ToString(CultureInfo.InvariantCulture));
                }
                else
                {
                    segments.Insert(0, at.name);
                }
            }
            return string.Join("/", segments);
        }

        private static bool Moved(YoxObject baseline, Transform now)
        {
            var position = Components(baseline.Get("localPosition") as YoxObject, "x", "y", "z");
            var rotation = Components(baseline.Get("localRotation") as YoxObject, "x", "y", "z", "w");
            var scale = Components(baseline.Get("localScale") as YoxObject, "x", "y", "z");
            if (position == null || rotation == null || scale == null)
            {
                return true;
            }
            var p = now.localPosition;
            var q = now.localRotation;
            var s = now.localScale;
            return Distance(position, new double[] { p.x, p.y, p.z }) > MoveTolerance
                || Distance(scale, new double[] { s.x, s.y, s.z }) > MoveTolerance
                || AngleDegrees(rotation, new double[] { q.x, q.y, q.z, q.w }) > TurnToleranceDegrees;
        }

        // The numbers of a vector record's keys; null when one is missing or
        // not a number.
        public static double[] Components(YoxObject record, params string[] keys)
        {
            if (record == null)
            {
                return null;
            }
            var values = new double[keys.Length];
            for (var i = 0; i < keys.Length; i++)
            {
                var value = record.Get(keys[i]);
                if (value is long) values[i] = (long)value;
                else if (value is double) values[i] = (double)value;
                else return null;
            }
            return values;
        }

        private static double Distance(double[] a, double[] b)
        {
            double sum = 0;
            for (var i = 0; i < a.Length; i++)
            {
                sum += (a[i] - b[i]) * (a[i] - b[i]);
            }
            return Math.Sqrt(sum);
        }

        // The angle of the rotation from `a` to `b`, in degrees, from the
        // relative rotation's vector and scalar parts. Unlike the arc cosine
        // of a dot product this keeps its precision for small angles (Unity's
        // Quaternion.Angle gives 0 below about 0.16 degrees).
        public static double AngleDegrees(double[] a, double[] b)
        {
            var na = Math.Sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2] + a[3] * a[3]);
            var nb = Math.Sqrt(b[0] * b[0] + b[1] * b[1] + b[2] * b[2] + b[3] * b[3]);
            if (na == 0 || nb == 0)
            {
                return na == nb ? 0 : 180;
            }
            // conj(a) * b
            double ax = -a[0] / na, ay = -a[1] / na, az = -a[2] / na, aw = a[3] / na;
            double bx = b[0] / nb, by = b[1] / nb, bz = b[2] / nb, bw = b[3] / nb;
            var x = aw * bx + ax * bw + ay * bz - az * by;
            var y = aw * by - ax * bz + ay * bw + az * bx;
            var z = aw * bz + ax * by - ay * bx + az * bw;
            var w = aw * bw - ax * bx - ay * by - az * bz;
            return 2 * Math.Atan2(Math.Sqrt(x * x + y * y + z * z), Math.Abs(w)) * 180 / Math.PI;
        }

        // A fit object of the current transform; each component is the
        // float's exact double.
        public static YoxObject FitObject(string path, Transform t)
        {
            var fitObject = new YoxObject();
            fitObject.Set("path", path);
            fitObject.Set("localPosition", Numbers(new[] { "x", "y", "z" }, t.localPosition.x, t.localPosition.y, t.localPosition.z));
            fitObject.Set("localRotation", Numbers(new[] { "x", "y", "z", "w" },
                t.localRotation.x, t.localRotation.y, t.localRotation.z, t.localRotation.w));
            fitObject.Set("localScale", Numbers(new[] { "x", "y", "z" }, t.localScale.x, t.localScale.y, t.localScale.z));
            return fitObject;
        }

        private static YoxObject Numbers(string[] keys, params float[] values)
        {
            var record = new YoxObject();
            for (var i = 0; i < keys.Length; i++)
            {
                record.Set(keys[i], (double)values[i]);
            }
            return record;
        }

        // The sceneSaved hook of the open Editor: when the work scene is
        // saved and the line has a baseline, the fit change report is
        // rewritten with the changes now and the current UTC time. Without a
        // baseline nothing is written; a failure is only logged.
        public static void OnSceneSaved(Scene scene)
        {
            if (Application.isBatchMode || scene.path != YoxWorkScene.ScenePath)
            {
                return;
            }
            try
            {
                var runId = YoxFiles.ReadRunId();
                if (string.IsNullOrEmpty(runId) || ReadBaseline(runId) == null)
                {
                    return;
                }
                WriteReport(runId, ObserveChanges(runId, YoxOwnership.Load(runId)));
            }
            catch (Exception e)
            {
                Debug.LogWarning("KIV: the fit change report could not be written: " + e.Message);
            }
        }

        public static void WriteReport(string runId, List<object> changes)
        {
            var report = new YoxObject();
            report.Set("schemaVersion", SchemaVersion);
            report.Set("runId", runId);
            report.Set("writtenAt", YoxFiles.UtcNow100ns());
            report.Set("fitChanges", changes);
            AtomicFile.WriteText(YoxFiles.Full(ReportFile), YoxJson.Pretty(report));
        }

        // A baseline garment of every object of `instance` as it is now.
        public static YoxObject Garment(string sourceId, string ownerKey, GameObject instance)
        {
            var garment = new YoxObject();
            garment.Set("sourceId", sourceId);
            garment.Set("ownerKey", ownerKey);
            garment.Set("objects", ObjectPaths(instance.transform).Select(p => (object)FitObject(p.Key, p.Value)).ToList());
            return garment;
        }

        // The baseline after an assembly: the garments of the outfits bound
        // now (`bound`, in selection order). With a target the garments of
        // the earlier baseline (`before`, read before the assembly changed
        // anything) whose source was not bound again stay ahead, while their
        // instance is still owned. A fresh baseline supersedes the report of
        // changes against the old one, which is deleted.
        public static void WriteAssemblyBaseline(string runId, YoxOwnership ownership, YoxObject before,
            HashSet<string> written, List<object> bound)
        {
            var garments = new List<object>();
            foreach (var element in before == null ? new List<object>() : (List<object>)before.Get("garments"))
            {
                var garment = element as YoxObject;
                var sourceId = YoxObject.TextOf(garment, "sourceId");
                var ownerKey = YoxObject.TextOf(garment, "ownerKey");
                if (sourceId != null && !written.Contains(sourceId) && ownership.Outfits.Any(o => o.OwnerKey == ownerKey))
                {
                    garments.Add(garment);
                }
            }
            garments.AddRange(bound);
            WriteBaseline(runId, garments);
            YoxFiles.DeleteQuietly(YoxFiles.Full(ReportFile));
        }

        public static void WriteBaseline(string runId, List<object> garments)
        {
            var baseline = new YoxObject();
            baseline.Set("schemaVersion", SchemaVersion);
            baseline.Set("runId", runId);
            baseline.Set("garments", garments);
            WriteBaselineFile(baseline);
        }

        // Through "<stem>.pending", as the back end writes the fit files too.
        private static void WriteBaselineFile(YoxObject baseline)
        {
            var path = YoxFiles.Full(BaselineFile);
            AtomicFile.WriteText(path, YoxJson.Pretty(baseline), Path.ChangeExtension(path, ".pending"), false);
        }

        // The fit change report of line `runId` without the entries of
        // `sourceId`; null when there is no report. A report that cannot be
        // read, names another line or has no "fitChanges" list is refused.
        public static string PrunedReport(string runId, string sourceId, out YoxObject pruned)
        {
            pruned = null;
            YoxObject report;
            try
            {
                report = YoxFiles.ReadObject(YoxFiles.Full(ReportFile), MaxBaselineBytes);
            }
            catch (YoxFiles.Unreadable e)
            {
                return e.Message;
            }
            if (report == null)
            {
                return null;
            }
            var changes = report.Get("fitChanges") as List<object>;
            if (changes == null || !Equals(report.Get("runId"), runId))
            {
                return "The saved fit change report is invalid.";
            }
            report.Set("fitChanges", changes.Where(c => YoxObject.TextOf(c as YoxObject, "sourceId") != sourceId).ToList());
            pruned = report;
            return null;
        }

        // After an outfit removal: the line's baseline (`baseline`, read
        // before the removal) without the garments of `ownerKey`, when the
        // line has a baseline.
        public static void PruneBaseline(YoxObject baseline, string ownerKey)
        {
            if (baseline == null)
            {
                return;
            }
            var garments = (List<object>)baseline.Get("garments");
            baseline.Set("garments", garments.Where(g => YoxObject.TextOf(g as YoxObject, "ownerKey") != ownerKey).ToList());
            WriteBaselineFile(baseline);
        }
    }
}
