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
    member->name = atom;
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
      if (member->name != kEmpty) Insert(member->name);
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

// Moves a value as bytes into place, which holds no text, and leaves the
// source an empty value without freeing what the target now owns: a
// value's text and object pointers do not depend on where the value lies.
void Relocate(BmVariant* from, BmVariant* to) {
  memcpy(static_cast<void*>(to), from, sizeof(BmVariant));
  new (from) BmVariant();
}

// Members read but not yet stored, of the plain objects this thread is
// reading, the innermost last. An object is made once its members are
// known, with room for all of them in its own block, so that a small
// object costs one allocation. Records are moved as bytes: a value's text
// and object pointers do not depend on where the value lies.
class PendingMembers {
 public:
  PendingMembers() = default;
  PendingMembers(const PendingMembers&) = delete;
  PendingMembers& operator=(const PendingMembers&) = delete;
  ~PendingMembers() { BmFreeBuffer(data_); }

  uint64_t Count() const { return count_; }
  JsMember& operator[](uint64_t i) { return data_[i]; }

  // Takes value over (its text and its object reference). 0, or 5 with
  // value released.
  int Push(uint64_t atom, BmVariant* value) {
    if (count_ == capacity_ && !Grow()) {
      ReleaseValueObject(*value);
      return 5;
    }
    JsMember* member = &data_[count_++];
    member->name = atom;
    Relocate(value, &member->value);
    return 0;
  }
  // A new entry named atom, its value undefined, for the caller to read
  // into in place; null when memory runs out. Only for a value that adds
  // no entry itself (the block may move when one is added).
  JsMember* PushEmpty(uint64_t atom) {
    if (count_ == capacity_ && !Grow()) return nullptr;
    JsMember* member = new (&data_[count_++]) JsMember();
    member->name = atom;
    return member;
  }
  // Ends the entries from base on (their values moved out or released).
  void PopTo(uint64_t base) {
    for (uint64_t i = base; i < count_; ++i) data_[i].~JsMember();
    Forget(base);
  }
  // Drops the entries from base on without ending them: their bytes were
  // moved elsewhere.
  void Forget(uint64_t base) {
    count_ = base;
    // A huge object's block is not kept for the rest of the thread's life.
    if (count_ == 0 && capacity_ > kKept) {
      BmFreeBuffer(data_);
      data_ = nullptr;
      capacity_ = 0;
    }
  }
  // Releases the objects of the entries from base on and ends them.
  void DropFrom(uint64_t base) {
    for (uint64_t i = base; i < count_; ++i) ReleaseValueObject(data_[i].value);
    PopTo(base);
  }

 private:
  static constexpr uint64_t kKept = 1024;

  bool Grow() {
    uint64_t capacity = capacity_ < 64 ? 64 : capacity_ * 2;
    if (capacity > kMaxArrayCount) return false;
    void* block = data_;
    if (ReallocBuffer(&block, capacity * sizeof(JsMember)) != 0) return false;
    data_ = static_cast<JsMember*>(block);
    capacity_ = capacity;
    return true;
  }

  JsMember* data_ = nullptr;
  uint64_t count_ = 0;
  uint64_t capacity_ = 0;
};

thread_local PendingMembers tPending;

// Elements read on the direct road but not yet stored, each already an
// array element of its own, of the arrays this thread is reading, the
// innermost last: an array's element list is then allocated once at its
// size, where appending one by one would grow a long list in small steps
// and copy it at each.
class PendingElements {
 public:
  PendingElements() = default;
  PendingElements(const PendingElements&) = delete;
  PendingElements& operator=(const PendingElements&) = delete;
  ~PendingElements() { BmFreeBuffer(data_); }

  uint64_t Count() const { return count_; }

  // Takes value over (its text and its object reference). 0, or 5 with
  // value released.
  int Push(BmVariant* value) {
    BmObject* held = value->kind == kKindObject ? value->object : nullptr;
    if ((count_ < capacity_ || Grow()) &&
        JsArrayElem::MakeHeld(std::move(*value), &data_[count_]) == 0) {
      ++count_;
      return 0;
    }
    if (held != nullptr) held->Release();
    return 5;
  }
  // Gives the entries from base on to array. False when memory runs out
  // (the entries unchanged).
  bool GiveFrom(uint64_t base, JsArray* array) {
    if (array->AppendElems(data_ + base, count_ - base) != 0) return false;
    Forget(base);
    return true;
  }
  // Drops the entries from base on, which an array took over.
  void Forget(uint64_t base) {
    count_ = base;
    // A huge array's list is not kept for the rest of the thread's life.
    if (count_ == 0 && capacity_ > kKept) {
      BmFreeBuffer(data_);
      data_ = nullptr;
      capacity_ = 0;
    }
  }
  // Releases and frees the entries from base on.
  void DropFrom(uint64_t base) {
    for (uint64_t i = base; i < count_; ++i) data_[i].Free();
    Forget(base);
  }

 private:
  static constexpr uint64_t kKept = 4096;

  bool Grow() {
    const uint64_t capacity = capacity_ < 256 ? 256 : capacity_ * 2;
    if (capacity > kMaxArrayCount) return false;
    if (ReallocBuffer(&data_, capacity * sizeof(JsArrayElem)) != 0) return false;
    capacity_ = capacity;
    return true;
  }

  JsArrayElem* data_ = nullptr;
  uint64_t count_ = 0;
  uint64_t capacity_ = 0;
};

thread_local PendingElements tPendingElements;

// The most members a read object holds in its own block; the rest are
// records of their own.
constexpr uint64_t kMaxRoom = 1 << 16;

// False when the pending members from base on surely have distinct names
// (a small object whose atoms hash to distinct bits of a 256-bit set):
// they can then be appended without looking.
bool MayRepeat(PendingMembers& pending, uint64_t base) {
  const uint64_t end = pending.Count();
  if (end - base > 32) return true;
  uint64_t seen[4] = {0, 0, 0, 0};
  for (uint64_t i = base; i < end; ++i) {
    const uint64_t hash = (pending[i].name * 0x9E3779B97F4A7C15ULL) >> 56;
    const uint64_t bit = uint64_t{1} << (hash & 63);
    if ((seen[hash >> 6] & bit) != 0) return true;
    seen[hash >> 6] |= bit;
  }
  return false;
}

// Makes the plain object of the pending members from base on, moving their
// values in, and ends those entries; distinct says the caller knows their
// names differ. 0 or 5 (the values released).
int MakePlainObject(uint64_t base, const JsonImportOptions& options, JsObject** out,
                    bool distinct = false) {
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
    for (; i < end && status == 0; ++i) status = store.Store(pending[i].name, &pending[i].value);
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

// Plain JSON read straight from the text (JsonScanner's direct road): no
// tokens, no dispatch on their kinds. It reads only what it can read
// exactly as the token road would (quoted names, the scanner's strings,
// numbers and words, a minus before a number, trailing commas) and builds
// the same values (objects by MakePlainObject, elements held as
// AppendTaken holds them, in a list allocated once at its size); at
// anything else (a class-name member, a name without quotes, a comment,
// any other token, a nesting too deep, a lack of memory) it answers false,
// every value it made released, and the whole text is read again on the
// token road, which reads it as before and raises what it raises. So a
// text costs at most two readings, and the direct road never decides what
// a text means.
class DirectReader {
  // The member names of the last object read at each of the first levels,
  // as the text had them: objects of one shape (the records of a list)
  // then find each name by one comparison, without scanning or hashing it.
  struct KnownName {
    uint64_t atom;
    uint32_t length;  // of raw; 0: none yet
    char raw[24];     // quotes included
  };
  static constexpr uint64_t kKnownLevels = 8;
  static constexpr uint64_t kKnownMembers = 16;

 public:
  DirectReader(JsonScanner* text, const JsonImportOptions& options)
      : text_(text),
        options_(options),
        pending_(tPending),
        elements_(tPendingElements),
        startDepth_(tNesting),
        depth_(tNesting) {
    for (KnownName& name : known_) name.length = 0;
    for (uint64_t& count : distinct_) count = 0;
  }
  DirectReader(const DirectReader&) = delete;
  DirectReader& operator=(const DirectReader&) = delete;

  // At the first byte of a value (blanks skipped); reads up to its end.
  bool Value(char c, BmVariant* out) {
    switch (c) {
      case '{':
        return Made(Object(), out);
      case '[':
        return Made(Array(), out);
      case '"':
      case '\'':
        return text_->ScanString(c) && text_->TakeStringValue(out);
      case '-':
        return Negative(out);
      case 't':
        return Word("true", 4, out);
      case 'f':
        return Word("false", 5, out);
      case 'n':
        return Word("null", 4, out);
      default:
        if (c < '0' || c > '9' || !text_->ScanNumber()) return false;
        text_->TakeLiteral(out);
        return true;
    }
  }

 private:
  // Value, with a string or a plain number read in place: most members
  // and elements are one, and the call and dispatch cost as much as
  // reading them.
  bool Item(char c, BmVariant* out) {
    if (c == '"') return text_->ScanString(c) && text_->TakeStringValue(out);
    if (c >= '0' && c <= '9') {
      if (!text_->ScanNumber()) return false;
      text_->TakeLiteral(out);
      return true;
    }
    return Value(c, out);
  }

  bool Word(const char* word, uint64_t n, BmVariant* out) {
    if (!text_->ScanWord(word, n)) return false;
    text_->TakeLiteral(out);
    return true;
  }

  // As ReadValue negates the number token after a minus token.
  bool Negative(BmVariant* out) {
    text_->Step();
    const char c = text_->SkipBlanks();
    if (c < '0' || c > '9' || !text_->ScanNumber()) return false;
    BmVariant number;
    text_->TakeLiteral(&number);
    if (number.kind == kKindInteger) {
      out->SetInteger(-number.integer);
    } else {
      out->SetReal(-number.real);
    }
    return true;
  }

  // Deeper than the token road would go: left to it, so that it refuses.
  bool Enter() { return ++depth_ <= kMaxJsonNesting; }

  static bool Made(BmObject* made, BmVariant* out) {
    if (made == nullptr) return false;
    out->SetObject(made);
    return true;
  }

  // The object or array from its opening bracket past its closing one,
  // with one reference; null when the direct road cannot read it.
  JsObject* Object() {
    const bool entered = Enter();
    const uint64_t base = pending_.Count();
    JsObject* object = nullptr;
    bool all_known = false;
    const bool read = entered && Members(base, &all_known) &&
                      MakePlainObject(base, options_, &object, Distinct(base, all_known)) == 0;
    --depth_;
    if (!read) {
      pending_.DropFrom(base);
      return nullptr;
    }
    return object;
  }

  // Whether the pending members from base on surely have distinct names.
  // When every name was found among the remembered ones of its level, in
  // its place, the answer for those places is kept until one of them is
  // remembered anew, so that records of one shape are checked once.
  bool Distinct(uint64_t base, bool all_known) {
    const uint64_t level = depth_ - startDepth_ - 1;
    if (!all_known || level >= kKnownLevels) return false;
    const uint64_t count = pending_.Count() - base;
    if (count <= distinct_[level]) return true;
    if (MayRepeat(pending_, base)) return false;
    distinct_[level] = count;
    return true;
  }

  // The members up to and past the closing brace, pending from base on;
  // *all_known says every name was a remembered one in its place.
  bool Members(uint64_t base, bool* all_known) {
    text_->Step();
    const uint64_t level = depth_ - startDepth_ - 1;  // the outermost object: 0
    *all_known = level < kKnownLevels;
    // The remembered names of this level, the next member's place in them.
    KnownName* const row = level < kKnownLevels ? &known_[level * kKnownMembers] : nullptr;
    uint64_t index = 0;  // members pending so far
    char c = text_->SkipBlanks();
    for (; c != '}'; ++index) {
      KnownName* known = row != nullptr && index < kKnownMembers ? row + index : nullptr;
      uint64_t atom = NameAtomTable::kNoAtom;
      if (known != nullptr && known->length != 0 && text_->SkipExact(known->raw, known->length)) {
        atom = known->atom;
      } else {
        *all_known = false;
        if (!Name(c, base, known, &atom)) return false;
      }
      if (text_->SkipBlanks() != ':') return false;
      text_->Step();
      // Values are read in place: one built on the stack and then moved
      // as a block would be loaded right after its fields were stored,
      // which the processor cannot forward and waits for. A nested one
      // adds entries (the block may move), so its place is found again.
      const char first = text_->SkipBlanks();
      const uint64_t place = pending_.Count();
      JsMember* member = pending_.PushEmpty(atom);
      if (member == nullptr) return false;
      if (first == '{' || first == '[') {
        BmObject* nested = first == '{' ? static_cast<BmObject*>(Object()) : Array();
        if (nested == nullptr) return false;
        pending_[place].value.SetObject(nested);
      } else if (!Item(first, &member->value)) {
        return false;
      }
      c = text_->SkipBlanks();
      if (c == ',') {
        text_->Step();
        c = text_->SkipBlanks();
      } else if (c != '}') {
        return false;
      }
    }
    text_->Step();
    return true;
  }

  // A member name at its quote c, read by the scanner. A short name without
  // line feeds (which the reading counts) is remembered as the text had it,
  // escapes and all, for the member at the same place of the next object at
  // the same level: the same bytes there are the same name.
  bool Name(char c, uint64_t base, KnownName* known, uint64_t* atom) {
    const uint64_t start = text_->Offset();
    const int64_t line = text_->Line();
    if ((c != '"' && c != '\'') || !text_->ScanString(c)) return false;
    // The class-name member (first of an object) is the token road's.
    if (pending_.Count() == base && options_.classObjects &&
        text_->TextEquals(kJsonClassNameMember, sizeof kJsonClassNameMember - 1)) {
      return false;
    }
    *atom = text_->InternText();
    if (*atom == NameAtomTable::kNoAtom) return false;
    const uint64_t raw = text_->Offset() - start;
    if (known != nullptr && raw <= sizeof known->raw && text_->Line() == line) {
      // The places from this one on are no longer known to be distinct.
      const uint64_t place = static_cast<uint64_t>(known - known_);
      uint64_t& distinct = distinct_[place / kKnownMembers];
      if (distinct > place % kKnownMembers) distinct = place % kKnownMembers;
      known->atom = *atom;
      known->length = static_cast<uint32_t>(raw);
      text_->CopyBefore(known->raw, raw);
    }
    return true;
  }

  JsArray* Array() {
    const bool entered = Enter();
    JsArray* array = entered ? JsArray::New() : nullptr;
    const uint64_t base = elements_.Count();
    bool read = array != nullptr;
    if (read) {
      text_->Step();
      char c = text_->SkipBlanks();
      while (read && c != ']') {
        BmVariant value;
        read = Item(c, &value) && elements_.Push(&value) == 0;
        c = text_->SkipBlanks();
        if (c == ',') {
          text_->Step();
          c = text_->SkipBlanks();
        } else if (c != ']') {
          read = false;
        }
      }
    }
    --depth_;
    if (!read || !elements_.GiveFrom(base, array)) {
      elements_.DropFrom(base);
      if (array != nullptr) array->Release();
      return nullptr;
    }
    text_->Step();
    return array;
  }

  JsonScanner* text_;
  const JsonImportOptions& options_;
  PendingMembers& pending_;
  PendingElements& elements_;
  const uint64_t startDepth_;
  uint64_t depth_;  // as tNesting would count
  KnownName known_[kKnownLevels * kKnownMembers];
  // Per level: the leading remembered names known to differ from each other.
  uint64_t distinct_[kKnownLevels];
};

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
    if (DirectReader(&direct, options).Value(direct.SkipBlanks(), &value)) {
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
