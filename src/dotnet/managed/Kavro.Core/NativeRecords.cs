using System;
using System.Runtime.InteropServices;
using System.Text;
using System.Threading;

namespace Kavro.Core
{
    // The 32-byte value record shared with the server: a kind, a text (bytes
    // in the server's code page, UTF-8 here, and a 64-bit length) and an
    // 8-byte payload.
    [StructLayout(LayoutKind.Explicit, Size = 32)]
    public unsafe struct NativeValue
    {
        [FieldOffset(0)] public int Kind;
        [FieldOffset(4)] public int Unused;
        [FieldOffset(8)] public byte* Text;
        [FieldOffset(16)] public long Length;
        [FieldOffset(24)] public long Payload;
    }

    [StructLayout(LayoutKind.Sequential)]
    public unsafe struct NativeText
    {
        public byte* Bytes;
        public long Length;
    }

    // The server's TArray of record pointers: the items, then the count.
    [StructLayout(LayoutKind.Explicit, Size = 16)]
    public unsafe struct NativeValueList
    {
        [FieldOffset(0)] public NativeValue** Items;
        [FieldOffset(8)] public ulong Count;
    }

    // Conversions between the records and managed values. Scalars and texts
    // only; a kind the server does not send here arrives as null.
    public static unsafe class NativeValues
    {
        public const int KindUndefined = 0;
        public const int KindNull = 1;
        public const int KindText = 2;
        public const int KindInteger = 3;
        public const int KindReal = 4;
        public const int KindBool = 5;

        // Result records handed out and not yet given back: a result freed
        // twice or never shows here.
        private static long outstanding;

        public static long Outstanding => Interlocked.Read(ref outstanding);

        public static string ReadText(NativeText* text)
        {
            if (text == null || text->Bytes == null || text->Length <= 0) return string.Empty;
            if (text->Length > int.MaxValue) throw new ArgumentOutOfRangeException(nameof(text));
            return Encoding.UTF8.GetString(text->Bytes, (int)text->Length);
        }

        public static string ReadZeroEnded(byte* text)
        {
            return text == null ? string.Empty : Marshal.PtrToStringUTF8((IntPtr)text) ?? string.Empty;
        }

        public static object? ToManaged(NativeValue* value)
        {
            if (value == null) return null;
            switch (value->Kind)
            {
                case KindText:
                    if (value->Text == null || value->Length <= 0) return string.Empty;
                    if (value->Length > int.MaxValue) throw new ArgumentOutOfRangeException(nameof(value));
                    return Encoding.UTF8.GetString(value->Text, (int)value->Length);
                case KindInteger:
                    return value->Payload;
                case KindReal:
                    return BitConverter.Int64BitsToDouble(value->Payload);
                case KindBool:
                    return (value->Payload & 0xFF) != 0;
                default:
                    return null;
            }
        }

        public static object?[] ToManaged(NativeValueList* list)
        {
            if (list == null || list->Count == 0) return Array.Empty<object?>();
            if (list->Count > 65536) throw new ArgumentOutOfRangeException(nameof(list));
            var values = new object?[list->Count];
            for (ulong i = 0; i < list->Count; i++) values[i] = ToManaged(list->Items[i]);
            return values;
        }

        // A new record the server converts and gives back through ReleasePtr.
        public static NativeValue* NewResult(object? value)
        {
            var record = (NativeValue*)NativeMemory.AllocZeroed((nuint)sizeof(NativeValue));
            Interlocked.Increment(ref outstanding);
            switch (value)
            {
                case null:
                    record->Kind = KindUndefined;
                    break;
                case DBNull:
                    record->Kind = KindNull;
                    break;
                case bool b:
                    record->Kind = KindBool;
                    record->Payload = b ? 1 : 0;
                    break;
                case double or float or decimal:
                    record->Kind = KindReal;
                    record->Payload = BitConverter.DoubleToInt64Bits(Convert.ToDouble(value));
                    break;
                case sbyte or byte or short or ushort or int or uint or long:
                    record->Kind = KindInteger;
                    record->Payload = Convert.ToInt64(value);
                    break;
                default:
                    SetText(record, value as string ?? value.ToString() ?? string.Empty);
                    break;
            }
            return record;
        }

        private static void SetText(NativeValue* record, string text)
        {
            record->Kind = KindText;
            int length = Encoding.UTF8.GetByteCount(text);
            if (length == 0) return;
            record->Text = (byte*)NativeMemory.Alloc((nuint)length);
            fixed (char* chars = text) Encoding.UTF8.GetBytes(chars, text.Length, record->Text, length);
            record->Length = length;
        }

        public static void FreeResult(NativeValue* record)
        {
            if (record == null) return;
            if (record->Kind == KindText && record->Text != null) NativeMemory.Free(record->Text);
            NativeMemory.Free(record);
            Interlocked.Decrement(ref outstanding);
        }
    }
}
