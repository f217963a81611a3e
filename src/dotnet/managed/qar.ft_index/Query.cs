using System;
using System.Collections.Generic;
using System.Linq;
using System.Text;

namespace qar.ft_index
{
    // A parsed query: the set of documents it finds in a snapshot.
    internal abstract class Query
    {
        public abstract HashSet<string> Match(Snapshot snapshot);

        protected static HashSet<string> All(Snapshot snapshot) => new(snapshot.Order, StringComparer.Ordinal);
    }

    internal sealed class AndQuery(List<Query> parts) : Query
    {
        public override HashSet<string> Match(Snapshot snapshot)
        {
            HashSet<string>? result = null;
            foreach (Query part in parts.Where(p => p is not NotQuery))
            {
                HashSet<string> found = part.Match(snapshot);
                if (result == null) result = found;
                else result.IntersectWith(found);
            }
            result ??= All(snapshot);
            foreach (NotQuery part in parts.OfType<NotQuery>()) result.ExceptWith(part.Inner.Match(snapshot));
            return result;
        }
    }

    internal sealed class OrQuery(List<Query> parts) : Query
    {
        public override HashSet<string> Match(Snapshot snapshot)
        {
            var result = new HashSet<string>(StringComparer.Ordinal);
            foreach (Query part in parts) result.UnionWith(part.Match(snapshot));
            return result;
        }
    }

    internal sealed class NotQuery(Query inner) : Query
    {
        public Query Inner => inner;

        public override HashSet<string> Match(Snapshot snapshot)
        {
            HashSet<string> result = All(snapshot);
            result.ExceptWith(inner.Match(snapshot));
            return result;
        }
    }

    // Words in a row (one word is the plain case); the last one a prefix
    // when the query text ended in '*'.
    internal sealed class WordsQuery(string? field, string text, bool prefix) : Query
    {
        private readonly List<string> words = Tokenizer.Words(text).ToList();

        public override HashSet<string> Match(Snapshot snapshot)
        {
            var result = new HashSet<string>(StringComparer.Ordinal);
            if (words.Count == 0) return result;
            HashSet<string>? candidates = null;
            for (int i = 0; i < words.Count; i++)
            {
                HashSet<string> found = Lookup(snapshot, words[i], prefix && i == words.Count - 1);
                if (candidates == null) candidates = found;
                else candidates.IntersectWith(found);
            }
            if (words.Count == 1) return candidates!;
            foreach (string id in candidates!)
            {
                DocTerms doc = snapshot.Docs[id];
                if (doc.Words.Where(f => field == null || f.Key == field).Any(f => InRow(f.Value))) result.Add(id);
            }
            return result;
        }

        private bool InRow(List<string> list)
        {
            for (int start = 0; start + words.Count <= list.Count; start++)
            {
                int i = 0;
                while (i < words.Count && Same(list[start + i], words[i], prefix && i == words.Count - 1)) i++;
                if (i == words.Count) return true;
            }
            return false;
        }

        private static bool Same(string word, string wanted, bool isPrefix) =>
            isPrefix ? word.StartsWith(wanted, StringComparison.Ordinal) : word == wanted;

        private HashSet<string> Lookup(Snapshot snapshot, string word, bool isPrefix)
        {
            string head = field == null ? string.Empty : field + "\0";
            var result = new HashSet<string>(StringComparer.Ordinal);
            if (!isPrefix)
            {
                if (snapshot.Postings.TryGetValue(head + word, out HashSet<string>? set)) result.UnionWith(set);
                return result;
            }
            foreach (var (key, set) in snapshot.Postings)
            {
                if (!key.StartsWith(head + word, StringComparison.Ordinal)) continue;
                if (field == null && key.Contains('\0')) continue;
                result.UnionWith(set);
            }
            return result;
        }
    }

    // field:[low TO high], both ends included, words compared as text.
    internal sealed class RangeQuery(string? field, string low, string high) : Query
    {
        public override HashSet<string> Match(Snapshot snapshot)
        {
            var result = new HashSet<string>(StringComparer.Ordinal);
            string head = field == null ? string.Empty : field + "\0";
            string from = low.ToLowerInvariant();
            string to = high.ToLowerInvariant();
            foreach (var (key, set) in snapshot.Postings)
            {
                if (!key.StartsWith(head, StringComparison.Ordinal)) continue;
                string word = key.Substring(head.Length);
                if (word.Contains('\0')) continue;
                if (string.CompareOrdinal(word, from) >= 0 && string.CompareOrdinal(word, to) <= 0) result.UnionWith(set);
            }
            return result;
        }
    }

    // The query text the server sends: words (a backslash escapes the
    // next character, a trailing '*' makes a prefix), quoted phrases,
    // field:, (groups), [a TO b], AND, OR, a leading '-' excludes. Words
    // side by side must all be found.
    internal sealed class QueryParser
    {
        private const int MaxDepth = 100;
        private const int MaxLength = 64 * 1024;

        private readonly string text;
        private int at;
        private int depth;

        private QueryParser(string text) => this.text = text;

        public static Query Parse(string text)
        {
            if (text.Length > MaxLength) throw new ArgumentException("query too long");
            var parser = new QueryParser(text);
            Query query = parser.ParseOr(null);
            parser.SkipSpace();
            if (parser.at < text.Length) throw parser.Error();
            return query;
        }

        private Query ParseOr(string? field)
        {
            if (++depth > MaxDepth) throw Error();
            var parts = new List<Query> { ParseAnd(field) };
            while (Keyword("OR")) parts.Add(ParseAnd(field));
            depth--;
            return parts.Count == 1 ? parts[0] : new OrQuery(parts);
        }

        private Query ParseAnd(string? field)
        {
            var parts = new List<Query> { ParseUnary(field) };
            while (true)
            {
                SkipSpace();
                if (at >= text.Length || text[at] == ')' || PeekKeyword("OR")) break;
                Keyword("AND");
                parts.Add(ParseUnary(field));
            }
            return parts.Count == 1 ? parts[0] : new AndQuery(parts);
        }

        private Query ParseUnary(string? field)
        {
            SkipSpace();
            if (at < text.Length && text[at] == '-')
            {
                at++;
                if (++depth > MaxDepth) throw Error();
                Query inner = ParseUnary(field);
                depth--;
                return new NotQuery(inner);
            }
            return ParsePrimary(field);
        }

        private Query ParsePrimary(string? field)
        {
            SkipSpace();
            if (at >= text.Length) throw Error();
            char c = text[at];
            if (c == '(')
            {
                at++;
                Query inner = ParseOr(field);
                SkipSpace();
                if (at >= text.Length || text[at] != ')') throw Error();
                at++;
                return inner;
            }
            if (c == '"') return new WordsQuery(field, Quoted(), false);
            if (c == '[' || c == '{') return Range(field);
            var word = new StringBuilder();
            bool prefix = false;
            while (at < text.Length)
            {
                c = text[at];
                if (char.IsWhiteSpace(c) || c == '(' || c == ')' || c == '"') break;
                if (c == ':' && field == null && word.Length > 0)
                {
                    at++;
                    return ParsePrimary(word.ToString());
                }
                at++;
                if (c == '\\')
                {
                    if (at >= text.Length) throw Error();
                    word.Append(text[at++]);
                    continue;
                }
                if (c == '*' && (at >= text.Length || IsEnd(text[at])))
                {
                    prefix = true;
                    break;
                }
                word.Append(c);
            }
            if (word.Length == 0) throw Error();
            return new WordsQuery(field, word.ToString(), prefix);
        }

        private string Quoted()
        {
            at++;
            var phrase = new StringBuilder();
            while (at < text.Length && text[at] != '"')
            {
                if (text[at] == '\\' && at + 1 < text.Length) at++;
                phrase.Append(text[at++]);
            }
            if (at >= text.Length) throw Error();
            at++;
            return phrase.ToString();
        }

        private Query Range(string? field)
        {
            at++;
            int close = text.IndexOfAny(new[] { ']', '}' }, at);
            if (close < 0) throw Error();
            string[] ends = text.Substring(at, close - at).Split(" TO ", 2, StringSplitOptions.TrimEntries);
            at = close + 1;
            if (ends.Length != 2 || ends[0].Length == 0 || ends[1].Length == 0) throw Error();
            return new RangeQuery(field, ends[0], ends[1]);
        }

        private static bool IsEnd(char c) => char.IsWhiteSpace(c) || c == ')';

        private bool PeekKeyword(string word)
        {
            int end = at + word.Length;
            return string.CompareOrdinal(text, at, word, 0, word.Length) == 0 &&
                   (end == text.Length || char.IsWhiteSpace(text[end]) || text[end] == '(' || text[end] == '-' || text[end] == '"');
        }

        private bool Keyword(string word)
        {
            SkipSpace();
            if (!PeekKeyword(word)) return false;
            at += word.Length;
            return true;
        }

        private void SkipSpace()
        {
            while (at < text.Length && char.IsWhiteSpace(text[at])) at++;
        }

        private ArgumentException Error() => new("Invalid query syntax at " + at + ": " + text);
    }
}
