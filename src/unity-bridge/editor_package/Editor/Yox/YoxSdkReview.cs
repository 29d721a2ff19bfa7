using System;
using System.Collections;
using System.Collections.Generic;
using System.Linq;
using System.Reflection;
using UnityEditor;
using UnityEngine;

namespace Kiv.Editor.Bridge
{
    // The VRChat SDK's review of an Avatar ("sdkReview"), through its public
    // entry points found by name: the performance statistics on the active
    // build platform (the overall rating and one stat per rated category)
    // and the component validation, whose issue offers the SDK's fix. An
    // issue's "text" is the name an SDK fix request sends back. "partial"
    // when a part of the SDK is missing or failed, with the reason in
    // "detail".
    internal sealed class YoxSdkReview
    {
        public const int MaxEntries = 64;
        public const int MaxTextChars = 600;
        public const string IllegalComponentsText = "Remove the components VRChat does not allow on avatars.";
        private static readonly string[] Ratings = { "Excellent", "Good", "Medium", "Poor", "VeryPoor" };

        public sealed class Issue
        {
            public string Level;
            public string Text;
            public Action Fix;
        }

        public readonly List<Issue> Issues = new List<Issue>();
        public YoxObject Record;

        public static YoxSdkReview Of(GameObject avatar)
        {
            var review = new YoxSdkReview();
            var android = EditorUserBuildSettings.activeBuildTarget == BuildTarget.Android;
            var missing = new List<string>();
            var overall = "";
            var stats = new List<object>();
            try
            {
                overall = Performance(avatar, android, stats);
                if (overall == null)
                {
                    overall = "";
                    missing.Add("The VRChat SDK's performance statistics are not available.");
                }
            }
            catch (Exception e)
            {
                missing.Add("The VRChat SDK's performance statistics failed: " + (e.InnerException ?? e).Message);
            }
            try
            {
                if (!Validate(avatar, review.Issues))
                {
                    missing.Add("The VRChat SDK's avatar validation is not available.");
                }
            }
            catch (Exception e)
            {
                missing.Add("The VRChat SDK's avatar validation failed: " + (e.InnerException ?? e).Message);
            }
            var record = new YoxObject();
            record.Set("state", missing.Count == 0 ? "checked" : "partial");
            record.Set("platform", android ? "android" : "pc");
            record.Set("overall", overall);
            record.Set("detail", Clean(string.Join(" ", missing)));
            record.Set("issues", review.Issues.Take(MaxEntries).Select(i =>
            {
                var issue = new YoxObject();
                issue.Set("level", i.Level);
                issue.Set("text", i.Text);
                issue.Set("canFix", i.Fix != null);
                return (object)issue;
            }).ToList());
            record.Set("stats", stats);
            review.Record = record;
            return review;
        }

        // The overall rating; null without the SDK's statistics.
        internal static string Performance(GameObject avatar, bool android, List<object> stats)
        {
            var performance = YoxExternalNames.FindType(YoxExternalNames.AvatarPerformanceType);
            var statsType = YoxExternalNames.FindType(YoxExternalNames.PerformanceStatsType);
            var categories = YoxExternalNames.FindType(YoxExternalNames.PerformanceCategoryType);
            var calculate = performance == null ? null : performance.GetMethods(BindingFlags.Public | BindingFlags.Static)
                .FirstOrDefault(m => m.Name == YoxExternalNames.CalculatePerformanceStats && m.GetParameters().Length >= 4);
            var rate = statsType == null ? null : statsType.GetMethod(YoxExternalNames.RatingForCategory, BindingFlags.Public | BindingFlags.Instance);
            if (calculate == null || rate == null || categories == null || !categories.IsEnum)
            {
                return null;
            }
            var measured = Activator.CreateInstance(statsType, new object[] { android });
            var arguments = calculate.GetParameters().Select(p => p.IsOptional ? p.DefaultValue : null).ToArray();
            arguments[0] = avatar.name;
            arguments[1] = avatar;
            arguments[2] = measured;
            arguments[3] = android;
            calculate.Invoke(null, arguments);
            var display = statsType.GetMethod(YoxExternalNames.CategoryDisplayName, BindingFlags.Public | BindingFlags.Static);
            foreach (var name in Enum.GetNames(categories).Where(n => !YoxExternalNames.NotCategories.Contains(n)))
            {
                if (stats.Count >= MaxEntries) break;
                var category = Enum.Parse(categories, name);
                var rating = Convert.ToString(rate.Invoke(measured, new[] { category }));
                if (!Ratings.Contains(rating)) continue;
                var label = display == null ? name : Convert.ToString(display.Invoke(null, new[] { category }));
                var stat = new YoxObject();
                stat.Set("category", YoxMeasure.IsName(label, MaxTextChars) ? label : name);
                stat.Set("rating", rating);
                stat.Set("text", "");
                stats.Add(stat);
            }
            var overall = Convert.ToString(rate.Invoke(measured, new[] { Enum.Parse(categories, YoxExternalNames.OverallCategory) }));
            return Ratings.Contains(overall) || overall == "None" ? overall : "";
        }

        // The components VRChat does not allow, with the SDK's fix that
        // removes them; false without the SDK's validation.
        private static bool Validate(GameObject avatar, List<Issue> issues)
        {
            var validation = YoxExternalNames.FindType(YoxExternalNames.AvatarValidationType);
            var find = validation == null ? null : validation.GetMethod(YoxExternalNames.FindIllegalComponents,
                BindingFlags.Public | BindingFlags.Static, null, new[] { typeof(GameObject) }, null);
            if (find == null)
            {
                return false;
            }
            var illegal = (find.Invoke(null, new object[] { avatar }) as IEnumerable ?? new object[0]).Cast<object>().Any();
            if (illegal)
            {
                var remove = validation.GetMethods(BindingFlags.Public | BindingFlags.Static)
                    .FirstOrDefault(m => m.Name == YoxExternalNames.RemoveIllegalComponents && m.GetParameters().Length >= 1
                        && m.GetParameters()[0].ParameterType == typeof(GameObject));
                Action fix = null;
                if (remove != null)
                {
                    fix = () =>
                    {
                        var arguments = remove.GetParameters().Select(p => p.IsOptional ? p.DefaultValue : null).ToArray();
                        arguments[0] = avatar;
                        remove.Invoke(null, arguments);
                    };
                }
                issues.Add(new Issue { Level = "error", Text = IllegalComponentsText, Fix = fix });
            }
            return true;
        }

        // At most 600 characters, without NUL.
        private static string Clean(string text)
        {
            return YoxFiles.Bounded(text, MaxTextChars);
        }
    }
}
