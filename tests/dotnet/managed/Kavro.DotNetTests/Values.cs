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
