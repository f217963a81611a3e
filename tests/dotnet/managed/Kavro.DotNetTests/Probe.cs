using System;

namespace Kavro.DotNetTests
{
    public static class Probe
    {
        public static long Add(long a, long b) => a + b;

        public static string Echo(string text) => text;

        public static long Length(string text) => text.Length;

        public static double Half(double value) => value / 2;

        public static bool Not(bool value) => !value;

        public static long Count(long a, long b, long c, long d) => a + b + c + d;

        public static void Nothing() { }

        public static long Sixteen(long a, long b, long c, long d, long e, long f, long g, long h,
                                   long i, long j, long k, long l, long m, long n, long o, long p) =>
            a + b + c + d + e + f + g + h + i + j + k + l + m + n + o + p;

        public static int Positive() => 7;

        public static void Cancel() => throw new OperationCanceledException("cancelled by the probe");

        public static void Fail() => throw new InvalidOperationException("failed by the probe");
    }
}
