using System.Collections;
using System.Collections.Generic;

namespace Kiv.Editor.Bridge
{
    // A JSON object that keeps its members in order; setting a member again
    // keeps its place and takes the new value.
    internal sealed class YoxObject : IEnumerable<KeyValuePair<string, object>>
    {
        private readonly List<KeyValuePair<string, object>> members = new List<KeyValuePair<string, object>>();

        public IEnumerable<KeyValuePair<string, object>> Members { get { return members; } }

        public IEnumerator<KeyValuePair<string, object>> GetEnumerator()
        {
            return members.GetEnumerator();
        }

        IEnumerator IEnumerable.GetEnumerator()
        {
            return members.GetEnumerator();
        }

        // The text member `key` of `record`; null when the record is null or
        // the member is missing or not a text.
        public static string TextOf(YoxObject record, string key)
        {
            return record == null ? null : record.Get(key) as string;
        }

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
}
