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
        public const long MaxSmallTextBytes = 4096;

        public static string Full(string relative)
        {
            return Path.Combine(BridgeCommandProcessor.ProjectRoot(), relative.Replace('/', Path.DirectorySeparatorChar));
        }

        // A file of the work project that is there but cannot be read as
        // asked: a folder or a link where the file should be, larger than
        // its bound, not UTF-8, not a JSON object, or refused by the system.
        // The message names the file, project-relative, and why.
        public sealed class Unreadable : IOException
        {
            public Unreadable(string path, string why) : base(Relative(path) + " cannot be read: " + why)
            {
            }
        }

        // The id of the line the work project belongs to; null without a run
        // marker.
        public static string ReadRunId()
        {
            var text = ReadText(Full(RunMarker), MaxSmallTextBytes);
            return text == null ? null : text.Trim();
        }

        // The UTF-8 text of a regular file of at most `maxBytes`; null when
        // there is no file at `path`. A file that is there but cannot be
        // read throws Unreadable.
        public static string ReadText(string path, long maxBytes)
        {
            try
            {
                var file = new FileInfo(path);
                if (!file.Exists)
                {
                    if (Directory.Exists(path))
                    {
                        throw new Unreadable(path, "it is a folder");
                    }
                    return null;
                }
                if ((file.Attributes & FileAttributes.ReparsePoint) != 0)
                {
                    throw new Unreadable(path, "it is a link");
                }
                if (file.Length > maxBytes)
                {
                    throw new Unreadable(path, "it is larger than " + maxBytes.ToString(CultureInfo.InvariantCulture) + " bytes");
                }
                return new UTF8Encoding(false, true).GetString(File.ReadAllBytes(path));
            }
            catch (FileNotFoundException)
            {
                // Gone since the look: missing.
                return null;
            }
            catch (DirectoryNotFoundException)
            {
                return null;
            }
            catch (DecoderFallbackException)
            {
                throw new Unreadable(path, "it is not UTF-8");
            }
            catch (IOException e) when (!(e is Unreadable))
            {
                throw new Unreadable(path, e.Message);
            }
            catch (UnauthorizedAccessException e)
            {
                throw new Unreadable(path, e.Message);
            }
        }

        // The JSON object of a regular file of at most `maxBytes`; null when
        // there is no file at `path`. A file that is there but is not a JSON
        // object, or cannot be read, throws Unreadable.
        public static YoxObject ReadObject(string path, long maxBytes)
        {
            var text = ReadText(path, maxBytes);
            if (text == null)
            {
                return null;
            }
            object value;
            try
            {
                value = YoxJson.Parse(text);
            }
            catch (FormatException e)
            {
                throw new Unreadable(path, "it is not JSON (" + e.Message + ")");
            }
            var record = value as YoxObject;
            if (record == null)
            {
                throw new Unreadable(path, "it is not a JSON object");
            }
            return record;
        }

        // `path` below the project folder, "/"-separated; else the full path.
        private static string Relative(string path)
        {
            var root = Path.GetFullPath(BridgeCommandProcessor.ProjectRoot())
                .TrimEnd(Path.DirectorySeparatorChar, Path.AltDirectorySeparatorChar);
            var full = Path.GetFullPath(path);
            return BridgeEntryPoint.IsInside(full, root) ? full.Substring(root.Length + 1).Replace('\\', '/') : full;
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
