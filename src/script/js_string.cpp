#include "script/js_string.h"

#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/bm_alloc.h"
#include "base/owned_str_array.h"
#include "base/thread_error.h"
#include "base/utf8_char.h"
#include "base/wide_lower_case_map.h"
#include "js_eval_helpers.h"
#include "script/global_code_bindings.h"
#include "script/js_array.h"
#include "script/js_func_object.h"
#include "script/js_method_args.h"
#include "script/js_standard_environments.h"

JsGetterTable JsString::getters;
JsMethodTable JsString::methods;

namespace {

JsString* StringOf(BmObject* object) { return static_cast<JsString*>(object); }

const BmVariant& Arg(const JsArgList* args, uint64_t i) { return *(*args)[i]; }

void SetText(BmVariant* result, BmStr text) { result->SetString(static_cast<BmStr&&>(text)); }

// A copy of bytes [from, from + n) of text.
int SubText(const BmStr& text, uint64_t from, uint64_t n, BmVariant* result) {
  BmStr part;
  if (n > 0) {
    if (int status = part.AssignBytes(text.Text() + from, n)) return status;
  }
  SetText(result, static_cast<BmStr&&>(part));
  return 0;
}

// The first occurrence of needle at or after start, byte-exact; -1 when none.
int64_t FindFrom(const BmStr& haystack, const BmStr& needle, uint64_t start) {
  if (needle.length == 0) return start <= haystack.length ? static_cast<int64_t>(start) : -1;
  if (start >= haystack.length || needle.length > haystack.length - start) return -1;
  const char* base = haystack.Text();
  const char* const last = base + (haystack.length - needle.length);
  const char first = needle.Text()[0];
  for (const char* at = base + start; at <= last; ++at) {
    at = static_cast<const char*>(memchr(at, first, static_cast<size_t>(last - at) + 1));
    if (at == nullptr) break;
    if (memcmp(at, needle.Text(), needle.length) == 0) return at - base;
  }
  return -1;
}

// Whether the folded needle's bytes follow at position i of the text, each
// character read and folded where it stands as ToLower folds it (a zero
// byte ends the text, as it ends ToLower's form).
bool MatchesFoldedAt(const BmStr& text, uint64_t i, const BmStr& folded) {
  const char* bytes = text.Text();
  const auto* want = reinterpret_cast<const uint8_t*>(folded.Text());
  uint64_t k = 0;
  while (k < folded.length) {
    if (i >= text.length) return false;
    uint32_t code_point = static_cast<uint8_t>(bytes[i]);
    int count = 1;
    if (code_point >= 0x80) (void)Utf8DecodeChar(bytes + i, &code_point, &count);  // '?' if bad
    if (code_point == 0) return false;
    const uint32_t lower = FoldCodePoint(code_point);
    if (lower < 0x80) {
      if (want[k] != lower) return false;
      ++k;
    } else {
      char encoded[4];
      const int n = Utf8EncodeChar(encoded, lower, sizeof encoded);
      if (n == 0 || k + n > folded.length || memcmp(encoded, want + k, n) != 0) return false;
      k += n;
    }
    i += count;
  }
  return true;
}

// The ASCII bytes other than 0 that fold to first or beyond ASCII under
// the folding map (first itself and its capital, as a rule): count 0 to 2,
// or 3 for more than two.
struct FoldedStartBytes {
  uint8_t count = 0;
  uint8_t bytes[2] = {};
};

// The thread's FoldedStartBytes of first, made on its first search: a scan
// of the 127 bytes costs more than most searches.
const FoldedStartBytes& StartBytesOf(const uint16_t* map, uint8_t first) {
  struct Table {
    const uint16_t* map = nullptr;
    bool made[256] = {};
    FoldedStartBytes entries[256];
  };
  thread_local Table table;
  if (table.map != map) {
    table = Table();
    table.map = map;
  }
  FoldedStartBytes& entry = table.entries[first];
  if (table.made[first]) return entry;
  for (uint32_t byte = 1; byte < 0x80; ++byte) {
    const uint32_t lower = map != nullptr ? map[byte] : byte;
    if (lower != first && (map == nullptr || lower < 0x80)) continue;
    if (entry.count < 2) entry.bytes[entry.count] = static_cast<uint8_t>(byte);
    entry.count = static_cast<uint8_t>(entry.count < 3 ? entry.count + 1 : 3);
  }
  table.made[first] = true;
  return entry;
}

// NextFoldedStart sixteen bytes at a time while at most two ASCII bytes
// may start a match: a byte of 0x80 or above shows in the sign mask. True
// with *i the first such position; false with *i where the whole blocks
// end.
bool NextFoldedStartWide(const uint8_t* bytes, uint64_t* at, uint64_t length,
                         const FoldedStartBytes& start) {
  uint64_t i = *at;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128i one = _mm_set1_epi8(static_cast<char>(start.count > 0 ? start.bytes[0] : 0));
  const __m128i two = _mm_set1_epi8(static_cast<char>(start.count > 1 ? start.bytes[1] : 0));
  for (; i + 16 <= length; i += 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
    const __m128i hits = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(block, one),
                                                   _mm_cmpeq_epi8(block, two)),
                                      _mm_cmpeq_epi8(block, zero));
    const auto mask = static_cast<uint32_t>(_mm_movemask_epi8(hits) | _mm_movemask_epi8(block));
    if (mask != 0) {
      *at = i + static_cast<uint64_t>(__builtin_ctz(mask));
      return true;
    }
  }
#endif
  *at = i;
  return false;
}

// The first position from i on (length when none) whose byte may start a
// match of a folded needle beginning with the byte first, or ends the text
// (a zero byte): any byte of 0x80 or above, which the full compare must
// decode, and an ASCII byte that folds to first or beyond ASCII. A loop of
// its own, so that its few values stay in registers.
uint64_t NextFoldedStart(const uint8_t* bytes, uint64_t i, uint64_t length, uint8_t first) {
  const uint16_t* const map = WideLowerCaseMap;  // set at start-up only
  if (length - i >= 32) {
    const FoldedStartBytes& start = StartBytesOf(map, first);
    if (start.count <= 2 && NextFoldedStartWide(bytes, &i, length, start)) return i;
  }
  if (map == nullptr) {
    for (; i < length; ++i) {
      const uint8_t byte = bytes[i];
      if (byte == first || byte == 0 || byte >= 0x80) return i;
    }
    return length;
  }
  for (; i < length; ++i) {
    const uint8_t byte = bytes[i];
    if (byte == 0 || byte >= 0x80) return i;
    const uint32_t lower = map[byte];
    if (lower == first || lower >= 0x80) return i;
  }
  return length;
}

// The first position at or after start where the needle matches without
// case; -1 when none. The cost is the distance searched: the text is read
// in place, not lower-cased as a whole.
int64_t FindFromNoCase(const BmStr& haystack, const BmStr& needle, uint64_t start) {
  if (!Utf8Mode) return FindFrom(haystack.ToLower(), needle.ToLower(), start);
  const BmStr folded = needle.ToLower();
  if (folded.length == 0) return static_cast<int64_t>(start);
  const auto* bytes = reinterpret_cast<const uint8_t*>(haystack.Text());
  const uint64_t length = haystack.length;
  const auto first = static_cast<uint8_t>(folded.Text()[0]);
  for (uint64_t i = start;; ++i) {
    i = NextFoldedStart(bytes, i, length, first);
    if (i == length || bytes[i] == 0) break;
    if (MatchesFoldedAt(haystack, i, folded)) return static_cast<int64_t>(i);
  }
  return -1;
}

int StringLength(BmObject* self, BmVariant* result) {
  result->SetInteger(static_cast<int64_t>(StringOf(self)->text.length));
  return 0;
}

int HasValue(BmObject* self, BmVariant* result) {
  result->SetBool(StringOf(self)->text.length > 0);
  return 0;
}

int StringIndexOf(BmObject* self, JsArgList* args, JsEnvironment*, const JsSourcePos&,
                  BmVariant* result) {
  if (ArgCount(args) < 1) return 16;
  BmStr needle = Arg(args, 0).ToStr();
  int64_t start = 0;
  if (ArgCount(args) >= 2) {
    if (int status = Arg(args, 1).ToInt64(&start)) return status;
  }
  bool ignore_case = true;
  if (ArgCount(args) >= 3) {
    if (int status = Arg(args, 2).ToBool(&ignore_case)) return status;
  }
  const BmStr& text = StringOf(self)->text;
  // A negative start counts as beyond the end.
  const uint64_t from = start < 0 ? UINT64_MAX : static_cast<uint64_t>(start);
  if (from >= text.length) {
    result->SetInteger(needle.length == 0 && start >= 0 ? start : -1);
    return 0;
  }
  if (ignore_case) {
    result->SetInteger(FindFromNoCase(text, needle, from));
  } else {
    result->SetInteger(FindFrom(text, needle, from));
  }
  return 0;
}

int LastIndexOf(BmObject* self, JsArgList* args, JsEnvironment*, const JsSourcePos&,
                BmVariant* result) {
  if (ArgCount(args) < 1) return 16;
  BmStr needle = Arg(args, 0).ToStr();
  const BmStr& text = StringOf(self)->text;
  uint64_t limit = text.length;
  if (ArgCount(args) >= 2) {
    int64_t start = 0;
    if (int status = Arg(args, 1).ToInt64(&start)) return status;
    if (start > 0) {
      limit = static_cast<uint64_t>(start) - 1;
    } else if (start == 0) {
      limit = 0;
    }  // a negative start counts as beyond: the length
    if (limit > text.length) limit = text.length;
  }
  if (needle.length == 0) {
    result->SetInteger(static_cast<int64_t>(limit));
    return 0;
  }
  int64_t found = -1;
  if (needle.length <= limit) {
    for (uint64_t i = limit - needle.length + 1; i-- > 0;) {
      if (memcmp(text.Text() + i, needle.Text(), needle.length) == 0) {
        found = static_cast<int64_t>(i);
        break;
      }
    }
  }
  result->SetInteger(found);
  return 0;
}

int CharAt(BmObject* self, JsArgList* args, JsEnvironment*, const JsSourcePos&, BmVariant* result) {
  if (ArgCount(args) < 1) return 16;
  int64_t index = 0;
  if (int status = Arg(args, 0).ToInt64(&index)) return status;
  const BmStr& text = StringOf(self)->text;
  if (index < 0 || static_cast<uint64_t>(index) >= text.length) {
    SetText(result, BmStr());
    return 0;
  }
  return SubText(text, static_cast<uint64_t>(index), 1, result);
}

int CharCodeAt(BmObject* self, JsArgList* args, JsEnvironment*, const JsSourcePos&,
               BmVariant* result) {
  if (ArgCount(args) < 1) return 16;
  int64_t index = 0;
  if (int status = Arg(args, 0).ToInt64(&index)) return status;
  const BmStr& text = StringOf(self)->text;
  if (index < 0 || static_cast<uint64_t>(index) >= text.length) {
    result->SetUndefined();
    return 0;
  }
  result->SetInteger(static_cast<unsigned char>(text.Text()[index]));
  return 0;
}

int FromCharCode(BmObject*, JsArgList* args, JsEnvironment*, const JsSourcePos&,
                 BmVariant* result) {
  if (ArgCount(args) < 1) return 16;
  int64_t code = 0;
  if (int status = Arg(args, 0).ToInt64(&code)) return status;
  const char byte = static_cast<char>(code & 0xFF);
  BmStr text;
  if (int status = text.AssignBytes(&byte, 1)) return status;
  SetText(result, static_cast<BmStr&&>(text));
  return 0;
}

int Slice(BmObject* self, JsArgList* args, JsEnvironment*, const JsSourcePos&, BmVariant* result) {
  if (ArgCount(args) < 1) return 16;
  int64_t start = 0;
  if (int status = Arg(args, 0).ToInt64(&start)) return status;
  const BmStr& text = StringOf(self)->text;
  // Positions compare as unsigned: a negative one is beyond any length.
  auto from = static_cast<uint64_t>(start);
  uint64_t to = text.length;
  if (ArgCount(args) >= 2) {
    int64_t end = 0;
    if (int status = Arg(args, 1).ToInt64(&end)) return status;
    to = static_cast<uint64_t>(end);
    if (to > text.length) to = text.length;
  }
  if (from >= text.length || from >= to) return SubText(text, 0, 0, result);
  return SubText(text, from, to - from, result);
}

int Substr(BmObject* self, JsArgList* args, JsEnvironment*, const JsSourcePos&, BmVariant* result) {
  if (ArgCount(args) < 1) return 16;
  int64_t start = 0;
  if (int status = Arg(args, 0).ToInt64(&start)) return status;
  const BmStr& text = StringOf(self)->text;
  auto from = static_cast<uint64_t>(start);
  if (from >= text.length) return SubText(text, 0, 0, result);
  uint64_t count = text.length - from;
  if (ArgCount(args) >= 2) {
    int64_t n = 0;
    if (int status = Arg(args, 1).ToInt64(&n)) return status;
    if (static_cast<uint64_t>(n) < count) count = static_cast<uint64_t>(n);
  }
  return SubText(text, from, count, result);
}

int Replace(BmObject* self, JsArgList* args, JsEnvironment*, const JsSourcePos&,
            BmVariant* result) {
  if (ArgCount(args) < 2) return 16;
  BmStr what = Arg(args, 0).ToStr();
  BmStr by = Arg(args, 1).ToStr();
  const BmStr& text = StringOf(self)->text;
  SetText(result, what.length == 0 ? text : text.Replace(what.Text(), by.Text()));
  return 0;
}

int Repeat(BmObject* self, JsArgList* args, JsEnvironment*, const JsSourcePos&, BmVariant* result) {
  if (ArgCount(args) < 1) return 16;
  int64_t count = 0;
  if (Arg(args, 0).ToInt64(&count) != 0) return RaiseInvalidArgument(1);
  const BmStr& text = StringOf(self)->text;
  if (count <= 0 || text.length == 0) return SubText(text, 0, 0, result);
  const auto times = static_cast<uint64_t>(count);
  if (times > ThreadBufferLimit() / text.length) {  // refused before allocating
    const uint64_t bytes = times > kMaxBufferBytes / text.length ? UINT64_MAX : times * text.length;
    if (int status = RefuseBuffer(bytes)) return status;
  }
  BmStr repeated;
  if (int status = repeated.SetLength(text.length * times)) return status;
  for (uint64_t i = 0; i < times; ++i) {
    memcpy(repeated.data + i * text.length, text.Text(), text.length);
  }
  SetText(result, static_cast<BmStr&&>(repeated));
  return 0;
}

int Split(BmObject* self, JsArgList* args, JsEnvironment*, const JsSourcePos&, BmVariant* result) {
  const BmStr& text = StringOf(self)->text;
  JsArray* array = JsArray::New();
  if (array == nullptr) return 5;
  int status = 0;
  if (ArgCount(args) < 1) {
    BmVariant whole;
    whole.SetString(text);
    status = array->AppendCopy(whole);
  } else {
    BmStr separator = Arg(args, 0).ToStr();
    OwnedStrArray parts;
    status = text.SplitBySeparator(separator.Text(), &parts);
    // Each piece's text moves into its element: a field is not copied twice.
    for (uint64_t i = 0; status == 0 && i < parts.count; ++i) {
      BmVariant part;
      part.SetString(static_cast<BmStr&&>(*parts.data[i]));
      status = array->AppendHeld(static_cast<BmVariant&&>(part));
    }
  }
  if (status != 0) {
    array->Release();
    return status;
  }
  result->SetObject(array);
  return 0;
}

int ToLowerCase(BmObject* self, JsArgList*, JsEnvironment*, const JsSourcePos&, BmVariant* result) {
  SetText(result, StringOf(self)->text.ToLower());
  return 0;
}

bool IsStringBlank(char c) {
  return c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == ' ';
}

int Trim(BmObject* self, JsArgList*, JsEnvironment*, const JsSourcePos&, BmVariant* result) {
  const BmStr& text = StringOf(self)->text;
  uint64_t from = 0;
  uint64_t to = text.length;
  while (from < to && IsStringBlank(text.Text()[from])) ++from;
  while (to > from && IsStringBlank(text.Text()[to - 1])) --to;
  return SubText(text, from, to - from, result);
}

int ToWinLineBreaks(BmObject* self, JsArgList*, JsEnvironment*, const JsSourcePos&,
                    BmVariant* result) {
  SetText(result, StringOf(self)->text.ToCrLf());
  return 0;
}

int Allocate(BmObject* self, JsArgList* args, JsEnvironment*, const JsSourcePos&,
             BmVariant* result) {
  if (ArgCount(args) < 1) return 16;
  int64_t length = 0;
  if (int status = Arg(args, 0).ToInt64(&length)) return status;
  if (length < 0 || static_cast<uint64_t>(length) >= kMaxBufferBytes) return 5;
  BmStr& text = StringOf(self)->text;
  const uint64_t old = text.length;
  if (int status = text.SetLength(static_cast<uint64_t>(length))) return status;
  if (text.length > old) memset(text.data + old, 0, text.length - old);
  result->SetUndefined();
  return 0;
}

int NewString(uint64_t, JsArgList* args, JsEnvironment*, const JsSourcePos&, BmVariant* result) {
  BmStr text;
  if (ArgCount(args) >= 1) text = Arg(args, 0).ToStr();
  JsString* string = JsString::New(text);
  if (string == nullptr) return 5;
  result->SetObject(string);
  return 0;
}

BmObject* NewEmptyString() { return JsString::New(BmStr()); }

struct StringMethod {
  const char* name;
  JsMethodFn handler;
};

constexpr StringMethod kStringMethods[] = {
    {"indexOf", &StringIndexOf},
    {"lastIndexOf", &LastIndexOf},
    {"charAt", &CharAt},
    {"charCodeAt", &CharCodeAt},
    {"fromCharCode", &FromCharCode},
    {"slice", &Slice},
    {"substr", &Substr},
    {"replace", &Replace},
    {"repeat", &Repeat},
    {"split", &Split},
    {"toLowerCase", &ToLowerCase},
    {"Trim", &Trim},
    {"ToWinLineBreaks", &ToWinLineBreaks},
    {"Allocate", &Allocate},
};

}  // namespace

JsMethodFn ReadOnlyStringMethod(uint64_t atom) {
  JsMethodFn handler = JsString::methods.Lookup(atom);
  if (handler == nullptr || handler == &Allocate) return nullptr;
  for (const StringMethod& method : kStringMethods) {
    if (method.handler == handler) return handler;
  }
  return nullptr;
}

JsMethodFn StringCharCodeAtHandler() { return &CharCodeAt; }
JsMethodFn StringCharAtHandler() { return &CharAt; }

// The object of a thread's last call in place, kept empty for its next
// one: `s.charCodeAt(i)` in a loop then makes no object per call. A call
// takes it out while it runs, so a nested call makes its own.
class StringCallSpare {
 public:
  JsString* string = nullptr;
  StringCallSpare() = default;
  StringCallSpare(const StringCallSpare&) = delete;
  StringCallSpare& operator=(const StringCallSpare&) = delete;
  // Nothing else holds it: deleted straight, without the thread's queue of
  // pending deletes, which the thread's exit may have ended already.
  ~StringCallSpare() { delete string; }
};

namespace {

thread_local StringCallSpare tStringCallSpare;

}  // namespace

int CallStringMethodInPlace(const BmStr& text, JsMethodFn handler, JsArgList* args,
                            JsEnvironment* env, const JsSourcePos& position, BmVariant* result) {
  StringCallSpare& spare = tStringCallSpare;
  JsString* string = spare.string;
  spare.string = nullptr;
  if (string == nullptr) string = JsString::New(BmStr());
  if (string == nullptr) return 5;
  string->text.data = text.data;  // borrowed: given back below, never freed here
  string->text.length = text.length;
  int status = handler(string, args, env, position, result);
  string->text.data = nullptr;
  string->text.length = 0;
  if (string->RefCount() > 1) {
    // A handler that kept the object must not keep the borrowed bytes.
    string->text = text;
    string->Release();
  } else if (spare.string == nullptr) {
    spare.string = string;
  } else {
    string->Release();
  }
  return status;
}

BmObject* NewStringObject(const BmStr& text) { return JsString::New(text); }

BmObject* NewStringObject(BmStr&& text) {
  if (text.length == 0) return JsString::New(text);
  JsString* string = JsString::New(BmStr());
  if (string != nullptr) string->text = static_cast<BmStr&&>(text);
  return string;
}

JsString* JsString::New(const BmStr& initial) {
  auto* string = new (std::nothrow) JsString();
  if (string == nullptr) return nullptr;
  if (initial.length > 0 && string->text.AssignBytes(initial.Text(), initial.length) != 0) {
    string->Release();
    return nullptr;
  }
  return string;
}

int JsString::GetValue(BmVariant* out) {
  out->SetString(text);
  return 0;
}

int JsString::SetValue(const BmVariant& value) {
  text = value.ToStr();
  return 0;
}

int JsString::GetProperty(uint64_t atom, BmVariant* out) {
  return GetPropertyFromTable(getters, this, atom, out);
}

int JsString::CallMethod(uint64_t atom, VariantArray* args, JsEnvironment* env,
                         const JsSourcePos& position, BmVariant* result) {
  return CallMethodFromTable(methods, this, atom, args, env, position, result);
}

bool JsString::HasMember(uint64_t atom, bool* is_method) {
  return HasMemberInTables(getters, methods, atom, is_method);
}

int RegisterStringClass() {
  if (int status = BindGlobalFunction("String", CodeAccessClass::kApplication, &NewString)) {
    return status;
  }
  if (JsString::getters.count == 0) {
    JsString::getters.Add("length", &StringLength);
    JsString::getters.Add("HasValue", &HasValue);
    for (const StringMethod& method : kStringMethods)
      JsString::methods.Add(method.name, method.handler);
  }
  SetEmptyStringFactory(&NewEmptyString);
  return 0;
}
