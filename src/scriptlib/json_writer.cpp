#include "scriptlib/json_writer.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <typeinfo>

#include "base/charset.h"
#include "base/name_atom_table.h"
#include "base/number_text.h"
#include "base/runtime_hooks.h"
#include "script/js_array.h"
#include "script/js_object.h"
#include "scriptlib/js_class_object.h"
#include "scriptlib/js_class_objects_array.h"
#include "scriptlib/js_code_library.h"
#include "util/xml_writer.h"

namespace {

std::atomic<JsonElementWriterFn> gElementWriter{nullptr};

// The chunks of a thread's earlier texts, kept for its next one (up to
// kKeptBytes): a fresh chunk of a few MB costs a page fault per 4 KB on
// its first touch, and once the allocator has given the memory of the
// previous text back to the system, those faults cost more than writing
// the text. Only the block that receives the text is new memory then.
class ChunkPool {
 public:
  static constexpr uint64_t kKeptBytes = 16 * 1024 * 1024;
  ChunkPool() = default;
  ChunkPool(const ChunkPool&) = delete;
  ChunkPool& operator=(const ChunkPool&) = delete;
  ~ChunkPool() {
    for (size_t i = 0; i < count_; ++i) BmFreeBuffer(kept_[i].data);
  }
  // A kept chunk of exactly size bytes, else a new one; null without memory.
  char* Take(uint64_t size) {
    for (size_t i = 0; i < count_; ++i) {
      if (kept_[i].size != size) continue;
      char* data = kept_[i].data;
      kept_[i] = kept_[--count_];
      bytes_ -= size;
      return data;
    }
    return static_cast<char*>(BmAllocArray(size));
  }
  void Give(char* data, uint64_t size) {
    if (bytes_ + size <= kKeptBytes && count_ < kMaxKept) {
      kept_[count_++] = {data, size};
      bytes_ += size;
      return;
    }
    BmFreeBuffer(data);
  }

 private:
  static constexpr size_t kMaxKept = 32;
  struct Kept {
    char* data;
    uint64_t size;
  };
  Kept kept_[kMaxKept] = {};
  size_t count_ = 0;
  uint64_t bytes_ = 0;
};

ChunkPool& ThreadChunks() {
  thread_local ChunkPool pool;
  return pool;
}

// Gathers the text in memory and hands it to the block once at the end, so
// that a token costs no virtual call and a long text is not copied each
// time the block outgrows its buffer: the first 4 KB stay on the stack,
// the rest goes to chunks of growing size (kept for the thread's next
// text, ChunkPool), and the block then reserves the
// whole text (and its terminator, for callers that detach it as a string)
// before taking the chunks in order. A failed write is recorded in the
// block's status and the writer goes on, as every append to a block does.
// A text that would pass the thread's buffer limit (ThreadBufferLimit: a
// value of a restricted run stops far below the largest buffer) is
// refused as its chunks reach the limit: nothing more is gathered, and
// every container not yet begun is passed over, so that a value that
// holds one array many times over is not walked to its end.
class JsonOut {
 public:
  explicit JsonOut(BmBlock* block) : block_(block) {}
  JsonOut(const JsonOut&) = delete;
  JsonOut& operator=(const JsonOut&) = delete;
  ~JsonOut() {
    Flush();
    delete[] names_;
  }

  void Put(char c) {
    if (used_ == capacity_) NextChunk();
    current_[used_++] = c;
  }
  void Put(const char* bytes, uint64_t n) {
    // Inline while the buffer has room: most pieces are a few bytes.
    if (n <= capacity_ - used_) {
      memcpy(current_ + used_, bytes, n);
      used_ += n;
      return;
    }
    PutAcross(bytes, n);
  }
  // n contiguous free bytes of the buffer, for a writer that then commits
  // what it used; null when no buffer gives that much.
  char* Room(uint64_t n) {
    if (n > capacity_ - used_) {
      if (n > kFirstChunk) return nullptr;
      NextChunk();
      if (n > capacity_ - used_) return nullptr;
    }
    return current_ + used_;
  }
  void Commit(uint64_t n) { used_ += n; }
  void Put(const char* text) { Put(text, strlen(text)); }
  void Tabs(uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) Put('\t');
  }
  void CrLf() { Put("\r\n", 2); }
  // Everything gathered so far goes to the block (nothing once refused).
  void Flush() {
    if (refused_ != 0) used_ = 0;
    if (chunk_count_ > 0) {
      uint64_t total = used_;
      for (uint32_t i = 0; i < chunk_count_; ++i) total += chunks_[i].size;
      if (refused_ == 0) (void)block_->Reserve(total + 1);  // a failure shows in the writes
      for (uint32_t i = 0; i < chunk_count_; ++i) {
        if (refused_ == 0) Direct(chunks_[i].data, chunks_[i].size);
        if (chunks_[i].data != stack_) ThreadChunks().Give(chunks_[i].data, chunks_[i].capacity);
      }
      chunk_count_ = 0;
    }
    if (used_ > 0) Direct(current_, used_);
    if (current_ != stack_) ThreadChunks().Give(current_, capacity_);
    current_ = stack_;
    capacity_ = sizeof stack_;
    used_ = 0;
  }
  BmBlock* block() { return block_; }
  // 0, or the status of the refusal that stopped the text (5).
  int refused() const { return refused_; }

  // A member name's text, and its quoted form once asked for.
  struct CachedName {
    uint64_t atom = UINT64_MAX;
    BmStr name;
    BmStr quoted;  // empty until asked for (or without memory for it)
  };
  // A member name. Names are copied from the name table once per call,
  // into a small table by atom: the table's own copy costs an allocation
  // and its lock, and a list of records repeats a few names.
  CachedName& Name(uint64_t atom) {
    if (names_ == nullptr) {
      names_ = new (std::nothrow) CachedName[kCachedNames];
      if (names_ == nullptr) {
        uncached_.name = MemberNameTable().GetName(atom);
        uncached_.quoted.Free();
        return uncached_;
      }
    }
    CachedName& entry = names_[atom % kCachedNames];
    if (entry.atom != atom) {
      entry.name = MemberNameTable().GetName(atom);
      entry.quoted.Free();
      entry.atom = atom;
    }
    return entry;
  }

 private:
  static constexpr uint64_t kCachedNames = 64;
  struct Chunk {
    char* data;
    uint64_t size;
    uint64_t capacity;
  };
  static constexpr uint64_t kFirstChunk = 64 * 1024;
  static constexpr uint64_t kLargestChunk = 4 * 1024 * 1024;
  static constexpr uint32_t kMaxChunks = 64;

  // The current buffer is full: keep it and continue in a new one. Without
  // memory (or room in the list) the text gathered so far goes to the
  // block first and the stack buffer is used again.
  void NextChunk() {
    written_ += used_;
    if (refused_ == 0 && written_ >= ThreadBufferLimit()) refused_ = RefuseBuffer(written_ + 1);
    if (refused_ != 0) {
      block_->status = refused_;
      used_ = 0;  // what follows is dropped where it is written
      return;
    }
    if (chunk_count_ == kMaxChunks) {
      Flush();
      return;
    }
    const uint64_t size = std::min(kLargestChunk, std::max(kFirstChunk, capacity_ * 2));
    char* fresh = ThreadChunks().Take(size);
    if (fresh == nullptr) {
      Flush();
      return;
    }
    chunks_[chunk_count_++] = {current_, used_, capacity_};
    current_ = fresh;
    capacity_ = size;
    used_ = 0;
  }
  [[gnu::noinline]] void PutAcross(const char* bytes, uint64_t n) {
    while (n > capacity_ - used_) {
      const uint64_t room = capacity_ - used_;
      memcpy(current_ + used_, bytes, room);
      used_ += room;
      bytes += room;
      n -= room;
      NextChunk();
    }
    memcpy(current_ + used_, bytes, n);
    used_ += n;
  }
  void Direct(const char* bytes, uint64_t n) {
    uint64_t count = 0;
    block_->status = block_->Write(bytes, n, &count);
  }

  BmBlock* block_;
  char stack_[4096];
  char* current_ = stack_;
  uint64_t capacity_ = sizeof stack_;
  uint64_t used_ = 0;
  Chunk chunks_[kMaxChunks];
  uint32_t chunk_count_ = 0;
  uint64_t written_ = 0;  // the bytes of the buffers filled before the current one
  int refused_ = 0;
  CachedName* names_ = nullptr;
  CachedName uncached_;
};

// Which bytes a string may not carry as they are.
struct EscapeTable {
  bool special[256] = {};
  constexpr EscapeTable() {
    for (int c = 0; c < 0x20; ++c) special[c] = true;
    special[static_cast<uint8_t>('"')] = true;
    special[static_cast<uint8_t>('\\')] = true;
  }
};
constexpr EscapeTable kEscape;

// Whether any of eight bytes is a control byte, a quote or a backslash
// (the word tests for a byte below a bound and for a zero byte are exact
// as yes/no answers; bytes from 0x80 never count).
inline bool HasSpecialByte(uint64_t word) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHighs = 0x8080808080808080ULL;
  const uint64_t quote = word ^ (kOnes * '"');
  const uint64_t backslash = word ^ (kOnes * '\\');
  const uint64_t found = ((word - kOnes * 0x20) & ~word) | ((quote - kOnes) & ~quote) |
                         ((backslash - kOnes) & ~backslash);
  return (found & kHighs) != 0;
}

constexpr char kHex[] = "0123456789abcdef";

// The bytes that stand for the special byte c (at most 6) at to; their
// count.
uint64_t EscapeAt(char* to, uint8_t c) {
  to[0] = '\\';
  switch (c) {
    case '\t':
      to[1] = 't';
      return 2;
    case '\n':
      to[1] = 'n';
      return 2;
    case '\r':
      to[1] = 'r';
      return 2;
    case '"':
    case '\\':
      to[1] = static_cast<char>(c);
      return 2;
    default: {
      const char escaped[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
      memcpy(to, escaped, 6);
      return 6;
    }
  }
}

// The most bytes StringAt writes for n bytes of text: every byte escaped
// as \u00XX, the quotes, and the word its plain stretches may store past
// their end.
constexpr uint64_t StringRoom(uint64_t n) { return n * 6 + 2 + 8; }

// The quoted, escaped text at to, which has StringRoom(n) bytes; the count
// written. Plain stretches are copied eight bytes a step without a check
// of the room: it was taken for the worst case at once.
uint64_t StringAt(char* to, const char* text, uint64_t n) {
  char* const first = to;
  *to++ = '"';
  uint64_t i = 0;
  for (;;) {
    while (n - i >= 8) {
      uint64_t word = 0;
      std::memcpy(&word, text + i, 8);
      if (HasSpecialByte(word)) break;
      std::memcpy(to, &word, 8);
      to += 8;
      i += 8;
    }
    for (; i < n; ++i) {
      const auto c = static_cast<uint8_t>(text[i]);
      if (kEscape.special[c]) break;
      *to++ = static_cast<char>(c);
    }
    if (i == n) break;
    to += EscapeAt(to, static_cast<uint8_t>(text[i++]));
  }
  *to++ = '"';
  return static_cast<uint64_t>(to - first);
}

void PutString(JsonOut* out, const char* text, uint64_t n) {
  // Written in place when the buffer has room for the worst case: the
  // texts of records are short. A longer text goes in runs, so that it
  // takes no more than its own length of a buffer.
  if (n <= 256) {
    if (char* to = out->Room(StringRoom(n))) {
      out->Commit(StringAt(to, text, n));
      return;
    }
  }
  out->Put('"');
  uint64_t run = 0;
  for (uint64_t i = 0;; ++i) {
    // Plain stretches go eight bytes a step; most texts carry no escape.
    while (n - i >= 8) {
      uint64_t word = 0;
      std::memcpy(&word, text + i, 8);
      if (HasSpecialByte(word)) break;
      i += 8;
    }
    while (i < n && !kEscape.special[static_cast<uint8_t>(text[i])]) ++i;
    if (i == n) break;
    const auto c = static_cast<uint8_t>(text[i]);
    out->Put(text + run, i - run);
    run = i + 1;
    switch (c) {
      case '\t':
        out->Put("\\t", 2);
        break;
      case '\n':
        out->Put("\\n", 2);
        break;
      case '\r':
        out->Put("\\r", 2);
        break;
      case '"':
        out->Put("\\\"", 2);
        break;
      case '\\':
        out->Put("\\\\", 2);
        break;
      default: {
        const char escaped[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
        out->Put(escaped, 6);
      }
    }
  }
  out->Put(text + run, n - run);
  out->Put('"');
}

void PutDecimal(JsonOut* out, int64_t value) {
  char digits[24];
  const auto [end, error] = std::to_chars(digits, digits + sizeof digits, value);
  out->Put(digits, static_cast<uint64_t>(end - digits));
}

// Reals go out in the shortest text that reads back as the same double, so
// that JSON the server writes reads back equal. An integral value below
// 2^63 keeps its plain digits (100.0 gives 100), as script text would write
// it; beyond that, and for fractions, the shorter of the fixed and the
// exponent form, without the "+" that script text does not take.
// A real that is exactly a decimal of at most 15 significant digits, at
// least 0.01 and below 1e15 in size and not integral, written in fixed
// form; false for any other. Decimals of at most 15 digits read back as
// distinct doubles, so the shortest text that reads back as such a value
// is that decimal itself, and at this size the fixed form is shorter than
// the exponent form, as the general road would choose.
bool PutShortDecimal(JsonOut* out, double value) {
  const double size = std::fabs(value);
  if (!(size >= 0.01 && size < 1e15)) return false;
  static constexpr double kTens[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                     1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  for (int places = 1; places <= 15; ++places) {
    const double scaled = size * kTens[places];
    if (scaled >= 1e15) return false;
    if (scaled != std::trunc(scaled)) continue;
    // The decimal scaled / 10^places must be the value itself: both are
    // exact doubles, so the division rounds to the nearest one.
    if (scaled / kTens[places] != size) return false;
    auto digits = static_cast<uint64_t>(scaled);
    if (digits % 10 == 0) return false;  // a shorter form was not found
    char text[40];
    char* end = text + sizeof text;
    char* p = end;
    for (int i = 0; i < places; ++i) {
      *--p = static_cast<char>('0' + digits % 10);
      digits /= 10;
    }
    *--p = '.';
    do {
      *--p = static_cast<char>('0' + digits % 10);
      digits /= 10;
    } while (digits != 0);
    if (value < 0) *--p = '-';
    out->Put(p, static_cast<uint64_t>(end - p));
    return true;
  }
  return false;
}

void PutReal(JsonOut* out, double value) {
  if (!std::isfinite(value)) {
    out->Put("null", 4);
    return;
  }
  if (PutShortDecimal(out, value)) return;
  const bool integral = std::fabs(value) < 0x1p63 && std::trunc(value) == value;
  // An integral value below 2^53 has the digits of that integer (zero
  // keeps the general road, for its sign).
  if (integral && value != 0 && std::fabs(value) < 0x1p53) {
    PutDecimal(out, static_cast<int64_t>(value));
    return;
  }
  char text[64];
  const auto [last, error] =
      integral ? std::to_chars(text, text + sizeof text, value, std::chars_format::fixed)
               : std::to_chars(text, text + sizeof text, value);
  char* end = error == std::errc() ? last : text;  // 64 bytes hold every shortest form
  char* plus = std::find(text, end, '+');
  if (plus != end) end = std::copy(plus + 1, end, plus);
  out->Put(text, static_cast<uint64_t>(end - text));
}

void PutName(JsonOut* out, const BmStr& name, const JsonExportOptions& options) {
  if (options.quoteNames) {
    PutString(out, name.Text(), name.length);
  } else {
    out->Put(name.Text(), name.length);
  }
}

// A cached name: quoted and escaped once per call, then copied as it is.
void PutName(JsonOut* out, JsonOut::CachedName& entry, const JsonExportOptions& options) {
  if (!options.quoteNames) {
    out->Put(entry.name.Text(), entry.name.length);
    return;
  }
  if (entry.quoted.length == 0 && entry.name.length <= 256 &&
      entry.quoted.SetLength(StringRoom(entry.name.length)) == 0) {
    const uint64_t n = StringAt(entry.quoted.data, entry.name.Text(), entry.name.length);
    if (entry.quoted.SetLength(n) != 0) entry.quoted.Free();
  }
  if (entry.quoted.length != 0) {
    out->Put(entry.quoted.data, entry.quoted.length);
  } else {
    PutString(out, entry.name.Text(), entry.name.length);
  }
}

int PutScalar(JsonOut* out, const BmVariant& value, const JsonExportOptions& options) {
  switch (value.kind) {
    case kKindUndefined:
    case kKindObject:
      out->Put("{}", 2);
      return 0;
    case kKindNull:
      out->Put("null", 4);
      return 0;
    case kKindString:
      if (options.charset != ProcessCodePage) {
        BmStr converted;
        EncodeCharsetStr(&converted, options.charset, value.text);
        PutString(out, converted.Text(), converted.length);
      } else {
        PutString(out, value.text.Text(), value.text.length);
      }
      return 0;
    case kKindInteger:
      if (options.largeIntegersAsStrings && value.integer > 4294967295LL) {
        out->Put('"');
        PutDecimal(out, value.integer);
        out->Put('"');
      } else {
        PutDecimal(out, value.integer);
      }
      return 0;
    case kKindReal:
      PutReal(out, value.real);
      return 0;
    case kKindBool:
      if (value.boolean) {
        out->Put("true", 4);
      } else {
        out->Put("false", 5);
      }
      return 0;
    case kKindDate: {
      BmStr text = FormatXmlDateTime(value.date, 2, 2);
      PutString(out, text.Text(), text.length);
      return 0;
    }
    default:
      return 3;
  }
}

bool TooDeep(JsonOut* out, uint32_t depth, uint32_t limit) {
  if (depth <= limit && depth <= kMaxJsonNesting) return false;
  out->Put("null", 4);
  WriteLogLine("tarvo", "Json export Max Depth exceeded", 6);
  return true;
}

bool IsEmptyString(const BmVariant& value) {
  return value.kind == kKindString && value.text.length == 0;
}

bool InSkipFields(const JsonExportOptions& options, const BmStr& name) {
  if (options.skipFields == nullptr) return false;
  BmVariant name_value;
  name_value.SetString(name);
  const JsArray* fields = options.skipFields;
  BmVariant scratch;
  for (uint64_t i = 0; i < fields->Count(); ++i) {
    if (fields->View(i, &scratch).Equals(name_value)) return true;
  }
  return false;
}

int PutAny(JsonOut* out, const BmVariant& value, const JsonExportOptions& options, uint32_t depth);

// The namespace, ".", and the class name; a class that a script file of a
// library declared names no library itself and is found through the
// collection.
BmStr JsonClassFullName(const JsClassDeclaration* declaration) {
  if (declaration->library != nullptr) return declaration->GetFullName();
  JsCodeLibrary* library = LibraryOfClassRef(declaration);
  if (library == nullptr) return declaration->GetFullName();
  BmStr name = declaration->GetFullName();
  if (library->namespaceAtom != 0) {
    name = StrConcat(StrConcat(AtomText(library->namespaceAtom), BmStr::FromText(".")), name);
  }
  library->Release();
  return name;
}

// The opening bracket of an object or array at depth (indented when
// pretty, with a line break after); false, with null written in its place,
// when the value is nested deeper than max_depth.
bool OpenNested(JsonOut* out, const JsonExportOptions& options, uint32_t depth, uint32_t max_depth,
                char open) {
  if (options.pretty) out->Tabs(depth);
  if (TooDeep(out, depth, max_depth)) return false;
  out->Put(open);
  if (options.pretty) out->CrLf();
  return true;
}

void CloseNested(JsonOut* out, const JsonExportOptions& options, uint32_t depth, char close) {
  if (options.pretty) {
    out->CrLf();
    out->Tabs(depth);
  }
  out->Put(close);
}

int PutPlainObject(JsonOut* out, JsObject* object, const JsonExportOptions& options,
                   uint32_t depth) {
  if (!OpenNested(out, options, depth, options.maxDepth, '{')) return 0;
  bool first = true;
  int status = 0;
  for (uint64_t i = 0; i < object->members.Count(); ++i) {
    const JsMember* member = object->members[i];
    if (member->value.kind == kKindUndefined) continue;
    if (options.skipEmptyValues && IsEmptyString(member->value)) continue;
    JsonOut::CachedName& name = out->Name(member->Name());
    if (IsEmptyString(member->value) && InSkipFields(options, name.name)) continue;
    if (!first) {
      out->Put(',');
      if (options.pretty) out->CrLf();
    }
    first = false;
    if (options.pretty) out->Tabs(depth + 1);
    PutName(out, name, options);
    if (options.pretty) {
      out->Put(": ", 2);
    } else {
      out->Put(':');
    }
    if (int failed = PutAny(out, member->value, options, depth + 1)) status = failed;
  }
  CloseNested(out, options, depth, '}');
  return status;
}

int PutClassObject(JsonOut* out, JsClassObject* object, const JsonExportOptions& options,
                   uint32_t depth) {
  if (!OpenNested(out, options, depth, kMaxJsonNesting, '{')) return 0;
  if (options.pretty) out->Tabs(depth + 1);
  const char* separator = options.pretty ? ": " : ":";
  PutName(out, BmStr::FromText(kJsonClassNameMember), options);
  out->Put(separator);
  BmStr full_name = JsonClassFullName(object->declaration);
  PutString(out, full_name.Text(), full_name.length);
  int status = 0;
  for (const JsClassMember* member : object->members) {
    if (member->value.kind == kKindUndefined) continue;
    out->Put(',');
    if (options.pretty) {
      out->CrLf();
      out->Tabs(depth + 1);
    }
    PutName(out, out->Name(member->declaration->name), options);
    out->Put(separator);
    if (int failed = PutAny(out, member->value, options, depth + 1)) status = failed;
  }
  CloseNested(out, options, depth, '}');
  return status;
}

// count() is asked before each element: writing one may run script.
template <typename Count, typename Each>
int PutArray(JsonOut* out, const JsonExportOptions& options, uint32_t depth, Count count,
             Each each) {
  if (!OpenNested(out, options, depth, kMaxJsonNesting, '[')) return 0;
  int status = 0;
  for (uint64_t i = 0; i < count(); ++i) {
    if (i > 0) out->Put(',');
    if (int failed = each(i)) status = failed;
  }
  CloseNested(out, options, depth, ']');
  return status;
}

int PutPlainArray(JsonOut* out, JsArray* array, const JsonExportOptions& options, uint32_t depth) {
  BmVariant scratch;
  return PutArray(
      out, options, depth, [array] { return array->Count(); },
      [&](uint64_t i) { return PutAny(out, array->View(i, &scratch), options, depth + 1); });
}

int PutClassObjectsArray(JsonOut* out, JsClassObjectsArray* array, const JsonExportOptions& options,
                         uint32_t depth) {
  auto count = [array] { return array->elements.count; };
  return PutArray(out, options, depth, count, [&](uint64_t i) {
    JsClassObject* element = array->elements[i];
    if (element == nullptr) {
      out->Put("null", 4);
      return 0;
    }
    return PutClassObject(out, element, options, depth + 1);
  });
}

int PutObject(JsonOut* out, BmObject* object, const JsonExportOptions& options, uint32_t depth) {
  if (int refused = out->refused()) return refused;
  // The four containers by their exact type first: their class names are
  // fixed, and asking for the name costs an allocation per object.
  const std::type_info& type = typeid(*object);
  if (type == typeid(JsObject)) {
    return PutPlainObject(out, static_cast<JsObject*>(object), options, depth);
  }
  if (type == typeid(JsArray))
    return PutPlainArray(out, static_cast<JsArray*>(object), options, depth);
  if (type == typeid(JsClassObject)) {
    return PutClassObject(out, static_cast<JsClassObject*>(object), options, depth);
  }
  if (type == typeid(JsClassObjectsArray)) {
    return PutClassObjectsArray(out, static_cast<JsClassObjectsArray*>(object), options, depth);
  }
  const BmStr class_name = object->GetClassName();
  auto is = [&](const char* name) { return strcmp(class_name.Text(), name) == 0; };
  if (is("JsObject")) return PutPlainObject(out, static_cast<JsObject*>(object), options, depth);
  if (is("JsClassObject")) {
    return PutClassObject(out, static_cast<JsClassObject*>(object), options, depth);
  }
  if (is("JsArray")) return PutPlainArray(out, static_cast<JsArray*>(object), options, depth);
  if (is("JsClassObjectsArray")) {
    return PutClassObjectsArray(out, static_cast<JsClassObjectsArray*>(object), options, depth);
  }
  if (is("XmElem")) {
    if (JsonElementWriterFn writer = GetJsonElementWriter()) {
      out->Flush();
      return writer(object, out->block(), ProcessCodePage, options.maxDepth);
    }
  }
  BmVariant own;
  if (object->GetValue(&own) == 0) return PutScalar(out, own, options);
  BmVariant label;
  label.SetString(StrConcatText("$object:", class_name));
  return PutScalar(out, label, options);
}

int PutAny(JsonOut* out, const BmVariant& value, const JsonExportOptions& options, uint32_t depth) {
  if (value.kind != kKindObject || value.object == nullptr) return PutScalar(out, value, options);
  return PutObject(out, value.object, options, depth);
}

// A writer's answer: its own failure, else a refusal of the text's size.
int Finished(const JsonOut& out, int status) { return status != 0 ? status : out.refused(); }

}  // namespace

JsonExportOptions JsonExportOptions::Defaults() {
  JsonExportOptions options;
  options.charset = ProcessCodePage;
  return options;
}

void SetJsonElementWriter(JsonElementWriterFn writer) {
  gElementWriter.store(writer, std::memory_order_release);
}

JsonElementWriterFn GetJsonElementWriter() {
  return gElementWriter.load(std::memory_order_acquire);
}

int WriteJsonObject(const BmVariant& value, BmBlock* block, const JsonExportOptions& options,
                    uint32_t depth) {
  JsonOut out(block);
  return Finished(out, PutAny(&out, value, options, depth));
}

int WriteJsonValue(const BmVariant& value, BmBlock* block, const JsonExportOptions& options) {
  JsonOut out(block);
  return Finished(out, PutScalar(&out, value, options));
}

int WriteJsonPlainObject(BmObject* object, BmBlock* block, const JsonExportOptions& options,
                         uint32_t depth) {
  JsonOut out(block);
  return Finished(out, PutPlainObject(&out, static_cast<JsObject*>(object), options, depth));
}

int WriteJsonClassObject(BmObject* object, BmBlock* block, const JsonExportOptions& options,
                         uint32_t depth) {
  JsonOut out(block);
  return Finished(out, PutClassObject(&out, static_cast<JsClassObject*>(object), options, depth));
}

int WriteJsonArray(BmObject* array, BmBlock* block, const JsonExportOptions& options,
                   uint32_t depth) {
  JsonOut out(block);
  return Finished(out, PutPlainArray(&out, static_cast<JsArray*>(array), options, depth));
}

int WriteJsonClassObjectsArray(BmObject* array, BmBlock* block, const JsonExportOptions& options,
                               uint32_t depth) {
  JsonOut out(block);
  return Finished(out, PutClassObjectsArray(&out, static_cast<JsClassObjectsArray*>(array), options, depth));
}

BmStr ValueToJsonText(const BmVariant& value, const JsonExportOptions& options) {
  BmBlock block;
  (void)WriteJsonValue(value, &block, options);  // an unknown kind leaves the text empty
  BmStr text;
  block.DetachStr(&text);
  return text;
}

void WriteJsonString(const BmStr& text, BmBlock* block) {
  JsonOut out(block);
  PutString(&out, text.Text(), text.length);
}

BmStr QuoteJsonString(const BmStr& text) {
  BmBlock block;
  WriteJsonString(text, &block);
  BmStr quoted;
  block.DetachStr(&quoted);
  return quoted;
}
