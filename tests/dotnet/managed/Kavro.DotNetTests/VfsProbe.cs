using System;
using System.Threading;

namespace Kavro.DotNetTests
{
    // A managed file of fixed bytes that counts its calls and answers odd
    // values on request, for the server's file stream over it.
    public sealed class VfsTestFile
    {
        private static long closes;
        private static long lastWriteLength = -1;
        private static string lastWriteBytes = string.Empty;

        private byte[] data = { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20 };
        private long position;

        public static long Closes() => Interlocked.Read(ref closes);
        public static long LastWriteLength() => Interlocked.Read(ref lastWriteLength);
        public static string LastWriteBytes() => lastWriteBytes;

        public static void Reset()
        {
            Interlocked.Exchange(ref closes, 0);
            Interlocked.Exchange(ref lastWriteLength, -1);
            lastWriteBytes = string.Empty;
        }

        private bool sizeAsText;

        // "GetSize" then answers a text, which is no number.
        public void AnswerSizeAsText() => sizeAsText = true;

        public byte[] ReadFile(long count)
        {
            long n = Math.Min(count, data.Length - position);
            var bytes = new byte[Math.Max(n, 0)];
            Array.Copy(data, position, bytes, 0, bytes.Length);
            position += bytes.Length;
            return bytes;
        }

        public long WriteFile(byte[] bytes, long count)
        {
            Interlocked.Exchange(ref lastWriteLength, count);
            lastWriteBytes = Convert.ToHexString(bytes);
            // Scribbles over what it was given: the caller's bytes must not change.
            Array.Fill(bytes, (byte)0xEE);
            return count;
        }

        public object GetSize() => sizeAsText ? "twenty" : (object)(long)data.Length;

        public void SetSize(long size) => Array.Resize(ref data, (int)size);

        public void SetIOPos(long offset, long origin) =>
            position = origin == 2 ? data.Length + offset : origin == 1 ? position + offset : offset;

        public void FlushOutput() { }

        public void Close() => Interlocked.Increment(ref closes);
    }
}
