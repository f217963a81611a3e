using System;
using System.Collections.Generic;
using System.IO;
using System.Threading;
using Kavro.Core;

namespace qar.ft_index
{
    // The server's full-text index object. Updates come in batches: a batch
    // is collected per calling thread and becomes visible (and durable) at
    // its end as a whole; a query sees the last ended batch.
    public sealed class FTIndex_2
    {
        // Bounds on what one call may hand over.
        private const int MaxFields = 4096;
        private const int MaxBatchOps = 1_000_000;

        private sealed class Batch
        {
            public required IndexFile Index;
            public bool Rebuild;
            public readonly List<IndexOp> Ops = new();
        }

        private readonly ThreadLocal<Batch?> batch = new();

        public void Init(string appDir, string options)
        {
        }

        // A batch left open by a failed call is dropped: the server sends
        // its jobs again in a new one.
        public void BeginFTIndexUpdate(string indexPath, bool rebuild)
        {
            batch.Value = new Batch { Index = IndexFile.Open(indexPath), Rebuild = rebuild };
        }

        public void FTIndexUpdateEntry(object? intId, object? strId, long key, NativeObject names, NativeObject contents)
        {
            Batch open = Current();
            List<string> fieldNames = Elements(names);
            List<string> fieldTexts = Elements(contents);
            if (fieldNames.Count != fieldTexts.Count) throw new ArgumentException("names and contents differ in count");
            var fields = new List<(string, string)>(fieldNames.Count);
            for (int i = 0; i < fieldNames.Count; i++) fields.Add((fieldNames[i], fieldTexts[i]));
            open.Ops.Add(new IndexOp(DocId(intId, strId), key, fields));
        }

        public void FTIndexDeleteEntry(object? intId, object? strId, long key)
        {
            Current().Ops.Add(new IndexOp(DocId(intId, strId), key, null));
        }

        public void EndFTIndexUpdate()
        {
            Batch open = Current();
            batch.Value = null;
            open.Index.Apply(open.Ops, open.Rebuild);
        }

        // The ids of the documents the query finds, at most maxCount, as
        // strings.
        public string[] FTIndexQuery(string indexPath, string query, long maxCount, string sort, bool option)
        {
            Query parsed = QueryParser.Parse(query);
            return IndexFile.Open(indexPath).Search(parsed, maxCount);
        }

        // The server's stop: an open batch is dropped, the indexes are
        // already on disk.
        public void Terminate()
        {
            batch.Value = null;
            IndexFile.ForgetAll();
        }

        private Batch Current()
        {
            Batch open = batch.Value ?? throw new InvalidOperationException("no index update is open");
            if (open.Ops.Count >= MaxBatchOps) throw new InvalidOperationException("index update too large");
            return open;
        }

        // An integer id first, else the string one.
        private static string DocId(object? intId, object? strId)
        {
            if (intId is long number) return number.ToString(System.Globalization.CultureInfo.InvariantCulture);
            if (strId is string text && text.Length > 0) return text;
            throw new ArgumentException("entry without id");
        }

        // A script array of strings. XML text holds no U+0001, so it
        // separates the joined elements.
        private static List<string> Elements(NativeObject array)
        {
            long length = Convert.ToInt64(array.Get("length"), System.Globalization.CultureInfo.InvariantCulture);
            if (length < 0 || length > MaxFields) throw new ArgumentException("too many fields");
            if (length == 0) return new List<string>();
            string joined = array.Call("join", "\u0001") as string ?? string.Empty;
            var parts = new List<string>(joined.Split('\u0001'));
            if (parts.Count != length) throw new ArgumentException("a field holds a separator");
            return parts;
        }
    }
}
