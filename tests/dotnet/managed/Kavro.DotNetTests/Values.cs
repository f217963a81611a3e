using System;
using Kavro.Core;

namespace Kavro.DotNetTests
{
    // An object scripts create, read, write and call.
    public sealed class Counter
    {
        public long Value { get; set; }

        public string Default => "counter " + Value;

        public long Add(long amount) => Value += amount;

        // Calls the script function back with the script's array on the
        // given number of managed threads, rounds times each; the sum of
        // the answers.
        public long SumBack(string function, object? array, long threads, long rounds)
        {
            var where = NativeCallbacks.CallerEnvironment;
            long sum = 0;
            var workers = new System.Threading.Thread[threads];
            for (int t = 0; t < threads; t++)
            {
                workers[t] = new System.Threading.Thread(() =>
                {
                    long own = 0;
                    for (long r = 0; r < rounds; r++)
                        own += Convert.ToInt64(NativeCallbacks.Call(IntPtr.Zero, function, new[] { array }, where));
                    NativeCallbacks.Done();
                    System.Threading.Interlocked.Add(ref sum, own);
                });
                workers[t].Start();
            }
            foreach (var worker in workers) worker.Join();
            return sum;
        }
    }

    public static class Values
    {
        // The kinds of the arguments as the server sent them, joined by ",".
        public static string Kinds(object? a, object? b, object? c, object? d, object? e, object? f,
                                   object? g, object? h, object? i) => string.Join(",", NativeValues.CurrentKinds);

        public static string Kinds(object? a) => string.Join(",", NativeValues.CurrentKinds);

        public static string Kinds(object? a, object? b, object? c, object? d) =>
            string.Join(",", NativeValues.CurrentKinds);

        // The text an argument lent, read back.
        public static string Text(object? value) => value as string ?? "<not a text>";

        public static long ByteSum(byte[] bytes)
        {
            long sum = 0;
            foreach (byte b in bytes) sum += b;
            return sum;
        }

        public static long ValueOf(Counter counter) => counter.Value;

        public static byte[] Bytes() => new byte[] { 1, 2, 0, 255 };

        public static object?[] ObjectAndText() => new object?[] { new Counter { Value = 7 }, "text" };

        public static RawNativeValue UnknownKind() => new RawNativeValue(55, 0x10);
    }
}
