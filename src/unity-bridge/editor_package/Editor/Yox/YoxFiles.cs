using System;
using System.Globalization;
using System.IO;
using System.Linq;
using System.Text;

namespace Kiv.Editor.Bridge
{
    // Files of the work project as the production code reads and writes them.
    internal static class YoxFiles
    {
        public const string RunMarker = ".kiv/yox-run.txt";

        public static string Full(string relative)
        {
            return Path.Combine(BridgeCommandProcessor.ProjectRoot(), relative.Replace('/', Path.DirectorySeparatorChar));
        }

        private const long MaxSmallTextBytes = 4096;

        // The id of the line the work project belongs to; null without one.
        public static string ReadRunId()
        {
            var text = ReadSmallText(Full(RunMarker));
            return text == null ? null : text.Trim();
        }

        // The UTF-8 text of a regular file of at most 4 KiB; null when it is
        // missing, a link, larger or not UTF-8.
        public static string ReadSmallText(string path)
        {
            try
            {
                var file = new FileInfo(path);
                if (!file.Exists || (file.Attributes & FileAttributes.ReparsePoint) != 0 || file.Length > MaxSmallTextBytes)
                {
                    return null;
                }
                return new UTF8Encoding(false, true).GetString(File.ReadAllBytes(path));
            }
            catch (Exception)
            {
                return null;
            }
        }

        // The JSON value of a regular file of at most `maxBytes`; null when it
        // is missing, a link, too large or not JSON.
        public static object ReadJson(string path, long maxBytes)
        {
            try
            {
                var file = new FileInfo(path);
                if (!file.Exists || (file.Attributes & FileAttributes.ReparsePoint) != 0 || file.Length > maxBytes)
                {
                    return null;
                }
                return YoxJson.Parse(new UTF8Encoding(false, true).GetString(File.ReadAllBytes(path)));
            }
            catch (Exception)
            {
                return null;
            }
        }

        public static void DeleteQuietly(string path)
        {
            try
            {
                File.Delete(path);
            }
            catch (Exception)
            {
                // Already gone, or held: the next look tries again.
            }
        }

        // The current UTC time with seven fraction digits.
        public static string UtcNow100ns()
        {
            return DateTime.UtcNow.ToString("yyyy-MM-dd'T'HH:mm:ss.fffffff'Z'", CultureInfo.InvariantCulture);
        }

        public static int CodePoints(string text)
        {
            var count = 0;
            for (var i = 0; i < text.Length; i++)
            {
                if (!char.IsHighSurrogate(text[i]) || i + 1 >= text.Length || !char.IsLowSurrogate(text[i + 1]))
                {
                    count++;
                }
            }
            return count;
        }

        // Code points below 32 or from 127 to 159.
        public static bool HasControl(string text)
        {
            return text.Any(c => c < 32 || (c >= 127 && c <= 159));
        }

        // At most `limit` characters, without NUL.
        public static string Bounded(string text, int limit)
        {
            var clean = (text ?? "").Replace("\0", "");
            return clean.Length <= limit ? clean : clean.Substring(0, limit);
        }
    }
}
