#include "scriptlib/json_reader.h"

#include <cstring>
#include <new>
#include <utility>

#include "base/name_atom_table.h"
#include "base/number_text.h"
#include "base/thread_error.h"
#include "script/js_array.h"
#include "script/js_object.h"
#include "script/js_parser.h"
#include "scriptlib/js_class_object.h"
#include "scriptlib/js_class_objects_array.h"
#include "scriptlib/js_code_collection.h"
#include "scriptlib/js_code_library.h"
#include "scriptlib/js_declared_call.h"
#include "json_pending_values.h"
#include "scriptlib/json_scanner.h"
#include "scriptlib/json_writer.h"
#include "util/bm_url.h"

namespace {

constexpr int kJsonSyntaxError = 13;

// Containers the calling thread is reading, nested. Thread-local so that
// every entry point, typed or not, counts against the same bound.
thread_local uint32_t tNesting = 0;

class NestingLevel {
 public:
  NestingLevel() { ++tNesting; }
  NestingLevel(const NestingLevel&) = delete;
  NestingLevel& operator=(const NestingLevel&) = delete;
  ~NestingLevel() { --tNesting; }
  bool TooDeep() const { return tNesting > kMaxJsonNesting; }
};

// The atom of a name that must already exist: a name nobody declared has
// none, and hostile input must not grow the process-wide name table.
bool ExistingAtom(const JsonScanner& tokens, uint64_t* atom) {
  return MemberNameTable().FindAtom(tokens.Text(), tokens.Length(), atom);
}

int RaiseWithName(const char* prefix, const BmStr& name) {
  return RaiseError(StrConcatText(prefix, name));
}

// The class a dotted name gives in the current collection, or null; looked
// up without interning its parts.
JsClassDeclaration* FindClassByDottedName(const char* text, uint64_t length) {
  TArray<uint64_t> path;
  uint64_t start = 0;
  bool known = true;
  for (uint64_t i = 0; i <= length && known; ++i) {
    if (i < length && text[i] != '.') continue;
    uint64_t atom = 0;
    known = MemberNameTable().FindAtom(text + start, i - start, &atom) && path.Append(atom) == 0;
    start = i + 1;
  }
  JsClassDeclaration* found = nullptr;
  JsCodeCollection* collection = GetCurrentCodeCollection();
  if (known && collection != nullptr) found = collection->FindClass(path);
  path.Free();
  return found;
}

// After a member or element: "," moves on, the closing bracket stays for the
// loop to end on, anything else raises the expected-bracket message.
int AfterItem(JsonScanner* tokens, char close, const char* message) {
  if (tokens->IsPunct(',')) return tokens->Next();
  if (tokens->IsPunct(close)) return 0;
  return RaiseError(message);
}

// Reads ':' and moves to the token after it.
int ReadColon(JsonScanner* tokens) {
  if (int status = tokens->Next()) return status;
  if (!tokens->IsPunct(':')) return RaiseError("':' expected");
  return tokens->Next();
}

int ReadValue(JsonScanner* tokens, const JsonImportOptions& options, BmVariant* result);

// Stores the members of a new plain object. While a name is new to the
// object the member is appended with its value moved in, without a search
// or a copy; a repeated name goes through SetProperty, which keeps the
// first place and the last value. Names are looked for by a scan while the
// object is small, then in an open-addressing set of its atoms, so a huge
// object is read in linear time.
class PlainMembers {
 public:
  explicit PlainMembers(JsObject* object) : object_(object) {}
  PlainMembers(const PlainMembers&) = delete;
  PlainMembers& operator=(const PlainMembers&) = delete;
  ~PlainMembers() { BmFreeBuffer(slots_); }

  // Takes value over (its text and its object reference).
  int Store(uint64_t atom, BmVariant* value) {
    if (Contains(atom)) {
      const int status = object_->SetProperty(atom, *value);
      ReleaseValueObject(*value);
      return status;
    }
    JsMember* member = nullptr;
    if (object_->members.AppendNew(&member) != 0) {
      ReleaseValueObject(*value);  // dropped, as a full list drops a member
      return 0;
    }
    member->SetName(atom);
    member->value = std::move(*value);
    value->SetUndefined();
    if (slots_ != nullptr) Insert(atom);
    return 0;
  }

 private:
  static constexpr uint64_t kScanned = 16;
  static constexpr uint64_t kEmpty = NameAtomTable::kNoAtom;

  bool Contains(uint64_t atom) {
    const uint64_t count = object_->members.Count();
    if (count >= kScanned && slots_ == nullptr && atom != kEmpty) Build(count);
    if (slots_ == nullptr || atom == kEmpty) return object_->FindMember(atom) != nullptr;
    for (uint64_t i = Slot(atom);; i = (i + 1) & mask_) {
      if (slots_[i] == atom) return true;
      if (slots_[i] == kEmpty) return false;
    }
  }
  uint64_t Slot(uint64_t atom) const { return (atom * 0x9E3779B97F4A7C15ULL >> 20) & mask_; }
  // A set for at least twice the count; without memory, the scan stays.
  void Build(uint64_t count) {
    uint64_t capacity = 64;
    while (capacity < count * 4) capacity *= 2;
    auto* slots = static_cast<uint64_t*>(BmAllocArray(capacity * sizeof(uint64_t)));
    if (slots == nullptr) return;
    BmFreeBuffer(slots_);
    slots_ = slots;
    mask_ = capacity - 1;
    used_ = 0;
    for (uint64_t i = 0; i < capacity; ++i) slots_[i] = kEmpty;
    for (const JsMember* member : object_->members.entries) {
      Insert(member->Name());  // a name that could not be made is left out
    }
  }
  void Insert(uint64_t atom) {
    if (atom == kEmpty) return;
    uint64_t i = Slot(atom);
    while (slots_[i] != kEmpty) {
      if (slots_[i] == atom) return;
      i = (i + 1) & mask_;
    }
    slots_[i] = atom;
    if (++used_ * 2 > mask_) Build(used_);
  }

  JsObject* object_;
  uint64_t* slots_ = nullptr;
  uint64_t mask_ = 0;
  uint64_t used_ = 0;
};


thread_local PendingMembers tPending;

thread_local PendingElements tPendingElements;

// The most members a read object holds in its own block; the rest are
// records of their own.
constexpr uint64_t kMaxRoom = 1 << 16;

}  // namespace

PendingMembers& ThreadPendingMembers() { return tPending; }

PendingElements& ThreadPendingElements() { return tPendingElements; }

uint32_t ThreadJsonNesting() { return tNesting; }

bool MayRepeat(PendingMembers& pending, uint64_t base) {
  const uint64_t end = pending.Count();
  if (end - base > 32) return true;
  uint64_t seen[4] = {0, 0, 0, 0};
  for (uint64_t i = base; i < end; ++i) {
    const uint64_t hash = (pending[i].Name() * 0x9E3779B97F4A7C15ULL) >> 56;
    const uint64_t bit = uint64_t{1} << (hash & 63);
    if ((seen[hash >> 6] & bit) != 0) return true;
    seen[hash >> 6] |= bit;
  }
  return false;
}

int MakePlainObject(uint64_t base, const JsonImportOptions& options, JsObject** out,
                    bool distinct) {
  PendingMembers& pending = tPending;
  const uint64_t end = pending.Count();
  const uint64_t count = end - base;
  JsObject* object = JsObject::New(static_cast<uint32_t>(count < kMaxRoom ? count : kMaxRoom));
  if (object == nullptr) {
    pending.DropFrom(base);
    return 5;
  }
  object->strictMode = options.strictObjects;
  int status = 0;
  uint64_t i = base;
  if (count != 0 && (distinct || !MayRepeat(pending, base)) &&
      object->members.TakeIntoRoom(&pending[base], count)) {
    // All entries moved as bytes into the object's room at once.
    pending.Forget(base);
  } else if (distinct || !MayRepeat(pending, base)) {
    // Each entry moves as bytes into a record that holds nothing yet.
    for (; i < end; ++i) {
      JsMember* member = nullptr;
      if (object->members.AppendNew(&member) != 0) break;  // the rest is dropped
      memcpy(static_cast<void*>(member), &pending[i], sizeof(JsMember));
    }
    pending.DropFrom(i);
    pending.Forget(base);
  } else {
    PlainMembers store(object);
    for (; i < end && status == 0; ++i) status = store.Store(pending[i].Name(), &pending[i].value);
    pending.DropFrom(i);  // what a failure left unstored
    pending.PopTo(base);
  }
  if (status != 0) {
    object->Release();
    return status;
  }
  *out = object;
  return 0;
}

namespace {

// The members of a plain object from the current token up to and past the
// closing brace, into a new object.
int ReadPlainMembers(JsonScanner* tokens, const JsonImportOptions& options, JsObject** out) {
  const uint64_t base = tPending.Count();
  int status = 0;
  for (;;) {
    if (tokens->IsPunct('}')) {
      status = tokens->Next();
      break;
    }
    if (!tokens->IsString() && !tokens->IsIdentifier()) {
      status = RaiseError("Field name expected");
      break;
    }
    const uint64_t atom = tokens->InternText();
    if ((status = ReadColon(tokens)) != 0) break;
    BmVariant value;
    if ((status = ReadValue(tokens, options, &value)) != 0) break;
    if ((status = tPending.Push(atom, &value)) != 0) break;
    if ((status = AfterItem(tokens, '}', "'}' expected")) != 0) break;
  }
  if (status != 0) {
    tPending.DropFrom(base);
    return status;
  }
  return MakePlainObject(base, options, out);
}

// The members of a class object from the current token up to and past the
// closing brace. A name nobody declared ends the reading with 15.
int ReadClassMembers(JsonScanner* tokens, const JsonImportOptions& options, BmObject* object) {
  for (;;) {
    if (tokens->IsPunct('}')) return tokens->Next();
    if (!tokens->IsString() && !tokens->IsIdentifier()) return RaiseError("Field name expected");
    uint64_t atom = 0;
    const bool known = ExistingAtom(*tokens, &atom);
    if (int status = ReadColon(tokens)) return status;
    BmVariant value;
    if (int status = ReadValue(tokens, options, &value)) return status;
    int status = 15;
    if (known) status = object->SetProperty(atom, value);
    ReleaseValueObject(value);
    if (status != 0) return status;
    if ((status = AfterItem(tokens, '}', "'}' expected")) != 0) return status;
  }
}

// The element class of a property declared as an array of a class, or
// null when the property is not one. *missing says the class is named but
// not found.
JsClassDeclaration* ArrayElementClass(JsClassObject* owner, JsPropertyDeclaration* property,
                                      bool* missing) {
  *missing = false;
  if (!property->type.isArray || property->type.type != kKindObject) return nullptr;
  if (property->ownClass != nullptr) return property->ownClass;
  if (IsAnyObjectType(property->type)) return nullptr;
  JsClassDeclaration* found = nullptr;
  if (JsCodeLibrary* library = LibraryOfClassRef(owner->declaration)) {
    found = library->ResolveClassName(property->type.classPath);
    library->Release();
  }
  if (found == nullptr) {
    if (JsCodeCollection* collection = GetCurrentCodeCollection()) {
      found = collection->FindClass(property->type.classPath);
    }
  }
  *missing = found == nullptr;
  return found;
}

int ReadIntoClassObjectsArray(JsonScanner* tokens, const JsonImportOptions& options,
                              JsClassObjectsArray* array);

int ReadClassArrayMember(JsonScanner* tokens, const JsonImportOptions& options,
                         JsClassObject* object, JsPropertyDeclaration* property,
                         JsClassDeclaration* element_class) {
  BmVariant current;
  if (object->GetProperty(property->name, &current) == 0 && current.kind == kKindObject &&
      current.object != nullptr && current.object->IsClass("JsClassObjectsArray")) {
    int status = ReadIntoClassObjectsArray(tokens, options,
                                           static_cast<JsClassObjectsArray*>(current.object));
    ReleaseValueObject(current);
    return status;
  }
  ReleaseValueObject(current);
  JsClassObjectsArray* array = JsClassObjectsArray::New(element_class);
  if (array == nullptr) return 5;
  int status = ReadIntoClassObjectsArray(tokens, options, array);
  if (status == 0) {
    BmVariant value;
    value.SetObject(array);
    status = object->SetProperty(property->name, value);
  }
  array->Release();
  return status;
}

int ReadObject(JsonScanner* tokens, const JsonImportOptions& options, BmVariant* result);
int ReadArray(JsonScanner* tokens, const JsonImportOptions& options, BmVariant* result);

int ReadValue(JsonScanner* tokens, const JsonImportOptions& options, BmVariant* result) {
  if (tokens->IsPunct('{')) return ReadObject(tokens, options, result);
  if (tokens->IsPunct('[')) return ReadArray(tokens, options, result);
  if (tokens->IsLiteral()) {
    tokens->TakeLiteral(result);
    return tokens->Next();
  }
  if (!tokens->IsMinus()) return kJsonSyntaxError;
  if (int status = tokens->Next()) return status;
  if (!tokens->IsLiteral()) return kJsonSyntaxError;
  const int32_t kind = tokens->LiteralKind();
  if (kind != kKindInteger && kind != kKindReal) return kJsonSyntaxError;
  BmVariant number;
  tokens->TakeLiteral(&number);
  if (kind == kKindInteger) {
    result->SetInteger(-number.integer);
  } else {
    result->SetReal(-number.real);
  }
  return tokens->Next();
}

// At the class-name member's name, right after "{".
int ReadClassObject(JsonScanner* tokens, const JsonImportOptions& options, BmVariant* result) {
  if (int status = tokens->Next()) return status;
  if (!tokens->IsPunct(':')) return RaiseError("':' expected");
  if (int status = tokens->Next()) return status;
  if (!tokens->IsString()) return RaiseError("Class name expected");
  JsClassDeclaration* declaration = FindClassByDottedName(tokens->Text(), tokens->Length());
  if (declaration == nullptr) return RaiseWithName("No such class: ", tokens->TextStr());
  if (int status = tokens->Next()) return status;
  const bool closed = tokens->IsPunct('}');
  if (!closed && !tokens->IsPunct(',')) return RaiseError("',' expected");
  JsClassObject* object = nullptr;
  if (int status = JsClassObject::Create(declaration, &object)) return status;
  int status = tokens->Next();
  if (status == 0 && !closed) status = ReadClassMembers(tokens, options, object);
  if (status != 0) {
    object->Release();
    return status;
  }
  result->SetObject(object);
  return 0;
}

int ReadObject(JsonScanner* tokens, const JsonImportOptions& options, BmVariant* result) {
  NestingLevel level;
  if (level.TooDeep()) return kJsonSyntaxError;
  if (int status = tokens->Next()) return status;
  if (options.classObjects && tokens->IsString() &&
      tokens->TextEquals(kJsonClassNameMember, sizeof kJsonClassNameMember - 1)) {
    return ReadClassObject(tokens, options, result);
  }
  JsObject* object = nullptr;
  if (int status = ReadPlainMembers(tokens, options, &object)) return status;
  result->SetObject(object);
  return 0;
}

// Appends value to the array's elements, taking it over (its text and its
// object reference) without a copy. 0 or 5, the value released.
int AppendTaken(JsArray* array, BmVariant* value) {
  BmObject* held = value->kind == kKindObject ? value->object : nullptr;
  const int status = array->AppendHeld(std::move(*value));
  if (status != 0 && held != nullptr) held->Release();
  value->SetUndefined();
  return status;
}

int ReadArray(JsonScanner* tokens, const JsonImportOptions& options, BmVariant* result) {
  NestingLevel level;
  if (level.TooDeep()) return kJsonSyntaxError;
  if (int status = tokens->Next()) return status;
  JsArray* array = JsArray::New();
  if (array == nullptr) return 5;
  int status = 0;
  while (status == 0) {
    if (tokens->IsPunct(']')) {
      status = tokens->Next();
      break;
    }
    BmVariant value;
    if ((status = ReadValue(tokens, options, &value)) != 0) break;
    status = AppendTaken(array, &value);
    if (status == 0) status = AfterItem(tokens, ']', "']' expected");
  }
  if (status != 0) {
    array->Release();
    return status;
  }
  result->SetObject(array);
  return 0;
}

int ReadIntoClassObject(JsonScanner* tokens, const JsonImportOptions& options,
                        JsClassObject* object) {
  NestingLevel level;
  if (level.TooDeep()) return kJsonSyntaxError;
  if (!tokens->IsPunct('{')) return RaiseError("'{' expected");
  if (int status = tokens->Next()) return status;
  JsonImportOptions untyped;
  untyped.classObjects = true;
  untyped.strictObjects = true;
  for (;;) {
    if (tokens->IsPunct('}')) return tokens->Next();
    if (!tokens->IsString()) return RaiseError("Field name expected");
    uint64_t atom = 0;
    JsPropertyDeclaration* property = nullptr;
    if (ExistingAtom(*tokens, &atom)) property = object->FindPropertyDeclaration(atom);
    if (property == nullptr) return RaiseWithName("Unknown property: ", tokens->TextStr());
    if (int status = ReadColon(tokens)) return status;
    bool missing = false;
    JsClassDeclaration* element_class = ArrayElementClass(object, property, &missing);
    if (missing) {
      return RaiseError(StrConcatText("No such class: ", AtomArrayToStr(property->type.classPath)));
    }
    int status = 0;
    if (element_class != nullptr) {
      status = ReadClassArrayMember(tokens, options, object, property, element_class);
    } else {
      BmVariant value;
      status = ReadValue(tokens, untyped, &value);
      if (status == 0) status = object->SetProperty(atom, value);
      ReleaseValueObject(value);
    }
    if (status == 0) status = AfterItem(tokens, '}', "'}' expected");
    if (status != 0) return status;
  }
}

int ReadIntoClassObjectsArray(JsonScanner* tokens, const JsonImportOptions& options,
                              JsClassObjectsArray* array) {
  NestingLevel level;
  if (level.TooDeep()) return kJsonSyntaxError;
  if (!tokens->IsPunct('[')) return RaiseError("'[' expected");
  for (;;) {
    if (int status = tokens->Next()) return status;
    if (tokens->IsPunct(']')) return tokens->Next();
    JsClassObject* element = nullptr;
    if (int status = JsClassObject::Create(array->elemClass, &element)) return status;
    int status = ReadIntoClassObject(tokens, options, element);
    if (status == 0) status = array->elements.Append(element);
    if (status != 0) {
      element->Release();
      return status;
    }
    if (tokens->IsPunct(']')) return tokens->Next();
    if (!tokens->IsPunct(',')) return RaiseError("']' expected");
  }
}
// The typed and recursive entry points read every token from the caller's
// parser.
template <typename Target>
int OverParser(JsParser* parser, const JsonImportOptions& options, Target target,
               int (*step)(JsonScanner*, const JsonImportOptions&, Target)) {
  JsonScanner tokens(parser);
  return step(&tokens, options, target);
}

}  // namespace

uint64_t JsonByteOrderMarkLength(const BmStr& text) {
  return text.length >= 3 && memcmp(text.data, "\xEF\xBB\xBF", 3) == 0 ? 3 : 0;
}

namespace {

// A failure after the first token: "Invalid JSON." with the position the
// scanner reached.
int RaiseInvalidJson(const JsonScanner& tokens, int status) {
  BmStr message = BmStr::FromText("Invalid JSON.");
  if (tokens.Source() != 0) {
    message = StrConcat(StrConcat(message, BmStr::FromText("\n")),
                        FormatSourcePosition(tokens.Source(), tokens.Line()));
  } else if (tokens.Line() != 0) {
    message = StrConcat(message, StrConcatText("\nLine ", Int64ToStr(tokens.Line())));
  } else if (tokens.Offset() != 0) {
    message = StrConcat(message, StrConcatText("\nOffset: ", UIntToStr(tokens.Offset())));
  }
  if (status == kJsonSyntaxError) return RaiseError(message);
  return RaiseErrorWithInner(message.Text(), status);
}

}  // namespace

int ParseJsonText(const BmStr& text, const JsSourcePos& position, const JsonImportOptions& options,
                  BmVariant* result) {
  // A byte order mark is no part of the value.
  const uint64_t skipped = JsonByteOrderMarkLength(text);
  const char* start = text.Text() + skipped;
  const uint64_t length = text.length - skipped;
  {
    JsonScanner direct(start, length, position);
    BmVariant value;
    if (ReadJsonDirect(&direct, options, &value)) {
      // The direct road refuses at a zero byte itself, so only the rest
      // of the text is searched for one, as below.
      if (memchr(start + direct.Offset(), 0, length - direct.Offset()) != nullptr) {
        ReleaseValueObject(value);
        return kJsonSyntaxError;
      }
      // The token road reads the token after the value too.
      const int status = direct.Next();
      if (status == 0) {
        *result = std::move(value);
        return 0;
      }
      ReleaseValueObject(value);
      return RaiseInvalidJson(direct, status);
    }
  }
  // Refused as the tokenizer refuses it: a zero byte would end the text
  // unseen.
  if (memchr(start, 0, length) != nullptr) return kJsonSyntaxError;
  JsonScanner tokens(start, length, position);
  if (int status = tokens.Next()) return status;
  const int status = ReadValue(&tokens, options, result);
  if (status == 0) return 0;
  return RaiseInvalidJson(tokens, status);
}

int ParseJsonValue(JsParser* parser, const JsonImportOptions& options, BmVariant* result) {
  return OverParser(parser, options, result, ReadValue);
}

int ParseJsonObject(JsParser* parser, const JsonImportOptions& options, BmVariant* result) {
  return OverParser(parser, options, result, ReadObject);
}

int ParseJsonClassObject(JsParser* parser, const JsonImportOptions& options, BmVariant* result) {
  return OverParser(parser, options, result, ReadClassObject);
}

int ParseJsonArray(JsParser* parser, const JsonImportOptions& options, BmVariant* result) {
  return OverParser(parser, options, result, ReadArray);
}

int ParseJsonIntoClassObject(JsParser* parser, const JsonImportOptions& options,
                             JsClassObject* object) {
  return OverParser(parser, options, object, ReadIntoClassObject);
}

int ParseJsonIntoClassObjectsArray(JsParser* parser, const JsonImportOptions& options,
                                   JsClassObjectsArray* array) {
  return OverParser(parser, options, array, ReadIntoClassObjectsArray);
}
