using System;
using System.Collections.Generic;
using System.IO;
using System.Linq;
using System.Text;

namespace qar.ft_index
{
    // One change of a batch: the fields of an entry (a document's key), or
    // its removal when Fields is null.
    public sealed record IndexOp(string Id, long Key, List<(string Name, string Text)>? Fields);

    // The words of one document: per field the word list in order, and the
    // raw field texts kept for the file.
    internal sealed class DocTerms
    {
        public readonly Dictionary<long, List<(string Name, string Text)>> Entries = new();
        public readonly Dictionary<string, List<string>> Words = new(StringComparer.Ordinal);

        public void Rebuild()
        {
            Words.Clear();
            foreach (var entry in Entries.OrderBy(e => e.Key))
                foreach (var (name, text) in entry.Value)
                {
                    if (!Words.TryGetValue(name, out List<string>? list)) Words[name] = list = new List<string>();
                    list.AddRange(Tokenizer.Words(text));
                }
        }
    }

    // What a query sees: documents in the order they were first indexed
    // and the inverted lists (word → documents, "field\0word" → documents).
    internal sealed class Snapshot
    {
        public readonly List<string> Order = new();
        public readonly Dictionary<string, DocTerms> Docs = new(StringComparer.Ordinal);
        public readonly Dictionary<string, HashSet<string>> Postings = new(StringComparer.Ordinal);

        public void Index()
        {
            Postings.Clear();
            foreach (string id in Order)
                foreach (var (field, words) in Docs[id].Words)
                    foreach (string word in words)
                    {
                        Add(word, id);
                        Add(field + "\0" + word, id);
                    }
        }

        private void Add(string key, string id)
        {
            if (!Postings.TryGetValue(key, out HashSet<string>? set)) Postings[key] = set = new HashSet<string>(StringComparer.Ordinal);
            set.Add(id);
        }
    }

    // The index of one path: a single file "index.ftx" in that folder,
    // replaced whole through a temporary file and a rename, so a crash
    // leaves the old or the new file, never a torn one.
    internal sealed class IndexFile
    {
        private const string FileName = "index.ftx";
        private const string Magic = "TARVO-FTX-1";
        private const int MaxCount = 10_000_000;

        private static readonly object TableLock = new();
        private static readonly Dictionary<string, IndexFile> Table = new(StringComparer.Ordinal);

        private readonly string folder;
        private readonly object writeLock = new();
        private volatile Snapshot current;

        private IndexFile(string folder)
        {
            this.folder = folder;
            current = Load(Path.Combine(folder, FileName));
        }

        public static IndexFile Open(string indexPath)
        {
            if (string.IsNullOrEmpty(indexPath)) throw new ArgumentException("no index path");
            string folder = Path.GetFullPath(indexPath.Replace('\\', '/')).TrimEnd('/');
            lock (TableLock)
            {
                if (!Table.TryGetValue(folder, out IndexFile? index)) Table[folder] = index = new IndexFile(folder);
                return index;
            }
        }

        public static void ForgetAll()
        {
            lock (TableLock) Table.Clear();
        }

        public string[] Search(Query query, long maxCount)
        {
            Snapshot snapshot = current;
            HashSet<string> found = query.Match(snapshot);
            IEnumerable<string> ids = snapshot.Order.Where(found.Contains);
            if (maxCount > 0) ids = ids.Take((int)Math.Min(maxCount, int.MaxValue));
            return ids.ToArray();
        }

        // Makes the batch the index's content: on disk first, then visible.
        public void Apply(List<IndexOp> ops, bool rebuild)
        {
            lock (writeLock)
            {
                Snapshot old = current;
                var next = new Snapshot();
                var changed = new HashSet<string>(StringComparer.Ordinal);
                if (!rebuild)
                {
                    next.Order.AddRange(old.Order);
                    foreach (var (id, doc) in old.Docs) next.Docs[id] = doc;
                }
                foreach (IndexOp op in ops)
                {
                    if (!changed.Contains(op.Id))
                    {
                        var copy = new DocTerms();
                        if (next.Docs.TryGetValue(op.Id, out DocTerms? had))
                            foreach (var (key, fields) in had.Entries) copy.Entries[key] = fields;
                        else
                            next.Order.Add(op.Id);
                        next.Docs[op.Id] = copy;
                        changed.Add(op.Id);
                    }
                    DocTerms doc = next.Docs[op.Id];
                    if (op.Fields == null) doc.Entries.Remove(op.Key);
                    else doc.Entries[op.Key] = op.Fields;
                }
                foreach (string id in changed)
                {
                    DocTerms doc = next.Docs[id];
                    if (doc.Entries.Count == 0) next.Docs.Remove(id);
                    else doc.Rebuild();
                }
                next.Order.RemoveAll(id => !next.Docs.ContainsKey(id));
                next.Index();
                Save(next);
                current = next;
            }
        }

        private void Save(Snapshot snapshot)
        {
            Directory.CreateDirectory(folder);
            string target = Path.Combine(folder, FileName);
            string temp = target + "." + Guid.NewGuid().ToString("N") + ".tmp";
            try
            {
                using (var stream = new FileStream(temp, FileMode.CreateNew, FileAccess.Write))
                {
                    using (var writer = new BinaryWriter(stream, Encoding.UTF8, leaveOpen: true))
                    {
                        writer.Write(Magic);
                        writer.Write(snapshot.Order.Count);
                        foreach (string id in snapshot.Order)
                        {
                            DocTerms doc = snapshot.Docs[id];
                            writer.Write(id);
                            writer.Write(doc.Entries.Count);
                            foreach (var (key, fields) in doc.Entries)
                            {
                                writer.Write(key);
                                writer.Write(fields.Count);
                                foreach (var (name, text) in fields)
                                {
                                    writer.Write(name);
                                    writer.Write(text);
                                }
                            }
                        }
                    }
                    stream.Flush(flushToDisk: true);
                }
                File.Move(temp, target, overwrite: true);
            }
            catch
            {
                try { File.Delete(temp); } catch (IOException) { }
                throw;
            }
        }

        private static Snapshot Load(string path)
        {
            var snapshot = new Snapshot();
            if (!File.Exists(path)) return snapshot;
            using var reader = new BinaryReader(File.OpenRead(path), Encoding.UTF8);
            if (reader.ReadString() != Magic) throw new InvalidDataException("not a full-text index file: " + path);
            int docs = Count(reader);
            for (int d = 0; d < docs; d++)
            {
                string id = reader.ReadString();
                var doc = new DocTerms();
                int entries = Count(reader);
                for (int e = 0; e < entries; e++)
                {
                    long key = reader.ReadInt64();
                    int fieldCount = Count(reader);
                    var fields = new List<(string, string)>();
                    for (int f = 0; f < fieldCount; f++) fields.Add((reader.ReadString(), reader.ReadString()));
                    doc.Entries[key] = fields;
                }
                doc.Rebuild();
                if (snapshot.Docs.TryAdd(id, doc)) snapshot.Order.Add(id);
            }
            snapshot.Index();
            return snapshot;
        }

        private static int Count(BinaryReader reader)
        {
            int count = reader.ReadInt32();
            if (count < 0 || count > MaxCount) throw new InvalidDataException("damaged full-text index file");
            return count;
        }
    }

    // Words: runs of letters and digits, lower-cased, U+0451 folded to
    // U+0435 as the server folds its queries.
    internal static class Tokenizer
    {
        public static IEnumerable<string> Words(string text)
        {
            var word = new StringBuilder();
            foreach (char c in text)
            {
                if (char.IsLetterOrDigit(c))
                {
                    word.Append(Fold(c));
                    continue;
                }
                if (word.Length > 0) yield return word.ToString();
                word.Clear();
            }
            if (word.Length > 0) yield return word.ToString();
        }

        private static char Fold(char c)
        {
            char lower = char.ToLowerInvariant(c);
            return lower == '\u0451' ? '\u0435' : lower;
        }
    }
}
