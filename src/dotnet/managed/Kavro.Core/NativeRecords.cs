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

    // Conversions between the records and managed values. The server lends
    // the bytes of texts (kind 104) and binaries (kind 102) in the text
    // field and a managed wrapper's handle (kind 101) in the length field;
    // its arrays and other objects stay native (NativeObject).
    public static unsafe class NativeValues
    {
        public const int KindUndefined = 0;
        public const int KindNull = 1;
        public const int KindText = 2;
        public const int KindInteger = 3;
        public const int KindReal = 4;
        public const int KindBool = 5;
        public const int KindDate = 6;
        public const int KindObject = 7;
        public const int KindArray = 100;
        public const int KindManaged = 101;
        public const int KindBinary = 102;
        public const int KindBorrowedText = 104;

        private const ulong MaxListCount = 65536;

        // Result records handed out and not yet given back: a result freed
        // twice or never shows here.
        private static long outstanding;

        // The kinds of the arguments of the call running on this thread, as
        // the server sent them.
        [ThreadStatic] private static int[]? currentKinds;

        public static long Outstanding => Interlocked.Read(ref outstanding);

        public static int[] CurrentKinds => currentKinds ?? Array.Empty<int>();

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

        private static int CheckedLength(NativeValue* value)
        {
            if (value->Text == null || value->Length <= 0) return 0;
            if (value->Length > int.MaxValue) throw new ArgumentOutOfRangeException(nameof(value));
            return (int)value->Length;
        }

        public static object? ToManaged(NativeValue* value)
        {
            if (value == null) return null;
            switch (value->Kind)
            {
                case KindText:
                case KindBorrowedText:
                    // An empty text may come without bytes at all.
                    return value->Text == null ? string.Empty : Encoding.UTF8.GetString(value->Text, CheckedLength(value));
                case KindInteger:
                    return value->Payload;
                case KindReal:
                case KindDate:
                    return BitConverter.Int64BitsToDouble(value->Payload);
                case KindBool:
                    return (value->Payload & 0xFF) != 0;
                case KindBinary:
                    return new ReadOnlySpan<byte>(value->Text, CheckedLength(value)).ToArray();
                case KindManaged:
                    return value->Length == 0 ? null : GCHandle.FromIntPtr((IntPtr)value->Length).Target;
                case KindArray:
                case KindObject:
                    return value->Payload == 0 ? null : new NativeObject((IntPtr)value->Payload, value->Kind == KindArray);
                default:
                    return null;
            }
        }

        public static object?[] ToManaged(NativeValueList* list)
        {
            if (list == null || list->Count == 0)
            {
                currentKinds = Array.Empty<int>();
                return Array.Empty<object?>();
            }
            if (list->Count > MaxListCount) throw new ArgumentOutOfRangeException(nameof(list));
            var values = new object?[list->Count];
            var kinds = new int[list->Count];
            for (ulong i = 0; i < list->Count; i++)
            {
                kinds[i] = list->Items[i] == null ? -1 : list->Items[i]->Kind;
                values[i] = ToManaged(list->Items[i]);
            }
            currentKinds = kinds;
            return values;
        }

        // A new record the server converts and gives back through ReleasePtr.
        public static NativeValue* NewResult(object? value)
        {
            var record = (NativeValue*)NativeMemory.AllocZeroed((nuint)sizeof(NativeValue));
            Interlocked.Increment(ref outstanding);
            try
            {
                Fill(record, value);
            }
            catch
            {
                FreeResult(record);
                throw;
            }
            return record;
        }

        private static void Fill(NativeValue* record, object? value)
        {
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
                case string text:
                    SetText(record, text);
                    break;
                case byte[] bytes:
                    record->Kind = KindBinary;
                    SetBytes(record, bytes);
                    break;
                case RawNativeValue raw:
                    record->Kind = raw.Kind;
                    record->Payload = raw.Payload;
                    break;
                case NativeObject native:
                    record->Kind = KindObject;
                    record->Payload = (long)native.HandOver();
                    break;
                case System.Collections.IList list:
                    record->Kind = KindArray;
                    record->Payload = (long)NewList(list);
                    break;
                default:
                    if (value.GetType().IsPrimitive || value is Enum || value is char)
                    {
                        SetText(record, value.ToString() ?? string.Empty);
                        break;
                    }
                    record->Kind = KindManaged;
                    record->Payload = (long)GCHandle.ToIntPtr(GCHandle.Alloc(value));
                    break;
            }
        }

        private static NativeValueList* NewList(System.Collections.IList items)
        {
            if ((ulong)items.Count > MaxListCount) throw new ArgumentOutOfRangeException(nameof(items));
            var list = (NativeValueList*)NativeMemory.AllocZeroed((nuint)sizeof(NativeValueList));
            if (items.Count == 0) return list;
            list->Items = (NativeValue**)NativeMemory.AllocZeroed((nuint)(items.Count * sizeof(NativeValue*)));
            try
            {
                for (int i = 0; i < items.Count; i++)
                {
                    list->Items[i] = NewResult(items[i]);
                    list->Count = (ulong)(i + 1);
                }
            }
            catch
            {
                FreeList(list);
                throw;
            }
            return list;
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

        private static void SetBytes(NativeValue* record, byte[] bytes)
        {
            if (bytes.Length == 0) return;
            record->Text = (byte*)NativeMemory.Alloc((nuint)bytes.Length);
            bytes.CopyTo(new Span<byte>(record->Text, bytes.Length));
            record->Length = bytes.Length;
        }

        private static void FreeList(NativeValueList* list)
        {
            for (ulong i = 0; i < list->Count; i++) FreeResult(list->Items[i]);
            if (list->Items != null) NativeMemory.Free(list->Items);
            NativeMemory.Free(list);
        }

        // A managed handle (kind 101) belongs to the server's wrapper once
        // converted, so it is not freed here.
        public static void FreeResult(NativeValue* record)
        {
            if (record == null) return;
            if ((record->Kind == KindText || record->Kind == KindBinary) && record->Text != null)
                NativeMemory.Free(record->Text);
            if (record->Kind == KindArray && record->Payload != 0) FreeList((NativeValueList*)record->Payload);
            NativeMemory.Free(record);
            Interlocked.Decrement(ref outstanding);
        }
    }

    // A record handed back exactly as given: for tests of kinds the server
    // does not expect.
    public sealed record RawNativeValue(int Kind, long Payload);
}
