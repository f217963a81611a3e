#include "scriptlib/js_class_object.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "base/bm_alloc.h"
#include "base/name_atom_table.h"
#include "base/thread_error.h"
#include "script/js_array.h"
#include "script/js_syntax_node.h"
#include "scriptlib/internal/js_class_method_call.h"
#include "scriptlib/js_class_objects_array.h"
#include "scriptlib/js_code_collection.h"
#include "scriptlib/js_code_library.h"
#include "scriptlib/js_declared_call.h"

namespace {

// The classes whose automatic members the calling thread is creating, the
// outermost first. A class met again in this chain would be created
// without end. A constructor body starts a chain of its own.
thread_local std::vector<const JsClassDeclaration*> tAutoCreating;

class AutoCreationScope {
 public:
  explicit AutoCreationScope(const JsClassDeclaration* declaration) {
    tAutoCreating.push_back(declaration);
  }
  AutoCreationScope(const AutoCreationScope&) = delete;
  AutoCreationScope& operator=(const AutoCreationScope&) = delete;
  ~AutoCreationScope() { tAutoCreating.pop_back(); }
};

class ConstructorScope {
 public:
  // An empty chain has nothing to set aside.
  ConstructorScope() : swapped_(!tAutoCreating.empty()) {
    if (swapped_) saved_.swap(tAutoCreating);
  }
  ConstructorScope(const ConstructorScope&) = delete;
  ConstructorScope& operator=(const ConstructorScope&) = delete;
  ~ConstructorScope() {
    if (swapped_) saved_.swap(tAutoCreating);
  }

 private:
  bool swapped_;
  std::vector<const JsClassDeclaration*> saved_;
};

bool IsBeingAutoCreated(const JsClassDeclaration* declaration) {
  return std::find(tAutoCreating.begin(), tAutoCreating.end(), declaration) !=
         tAutoCreating.end();
}

// The methods this thread called last, so that a loop calling a few
// methods does not take the class-method lock for each call. Each entry
// holds one reference of its method; the class is only a key (a class that
// ends moves the epoch, so its address is never matched again). A call
// runs its method on the entry's reference: while any call is running
// (Enter, Leave), a method whose entry is replaced is kept aside and let go
// when the outermost call ends, so no running method loses its last
// reference to the table.
class RecentMethods {
 public:
  RecentMethods() = default;
  RecentMethods(const RecentMethods&) = delete;
  RecentMethods& operator=(const RecentMethods&) = delete;
  ~RecentMethods() {
    for (Entry& entry : entries_) {
      if (entry.method != nullptr) entry.method->Release();
    }
    for (JsMethodDeclaration* method : kept_) method->Release();
    kept_.Free();
  }

  // The method named atom of declaration, or null. Borrowed from the table
  // until the outermost call that runs when it is asked for (or that Enter
  // starts after it) ends; with *owned set, the caller's own reference
  // instead.
  JsMethodDeclaration* Find(const JsClassDeclaration* declaration, uint64_t atom, bool* owned) {
    *owned = false;
    // Read before the lookup: a change in between only makes the next call
    // look again.
    const uint64_t epoch = ClassMethodsEpoch();
    for (Entry& entry : entries_) {
      if (entry.atom == atom && entry.declaration == declaration && entry.epoch == epoch &&
          entry.method != nullptr) {
        return entry.method;
      }
    }
    JsMethodDeclaration* method = declaration->FindMethodRef(atom);
    if (method == nullptr) return nullptr;
    Entry& entry = entries_[next_];
    JsMethodDeclaration* previous = entry.method;
    bool release_previous = previous != nullptr;
    if (previous != nullptr && running_ > 0 && !Keeps(previous)) {
      // Once per method while calls run (kept_ then holds a reference of
      // its own); when it is full, the table stays as it is.
      if (kept_.count >= kMaxKept || kept_.Append(previous) != 0) {
        *owned = true;
        return method;
      }
      release_previous = false;  // the entry's reference moved aside
    }
    next_ = (next_ + 1) % kEntries;
    entry = Entry{declaration, atom, epoch, method};
    // Last: releasing may end the method and whatever its body holds.
    if (release_previous) previous->Release();
    return method;
  }

  void Enter() { ++running_; }
  void Leave() {
    if (--running_ == 0 && kept_.count > 0) ReleaseKept();
  }

 private:
  bool Keeps(const JsMethodDeclaration* method) const {
    for (const JsMethodDeclaration* kept : kept_) {
      if (kept == method) return true;
    }
    return false;
  }
  [[gnu::noinline]] void ReleaseKept() {
    TArray<JsMethodDeclaration*> kept(std::move(kept_));
    for (JsMethodDeclaration* method : kept) method->Release();
    kept.Free();
  }

  // A loop body seldom calls more methods than this in turn.
  static constexpr unsigned kEntries = 4;
  // Methods kept aside while calls run, at most.
  static constexpr uint64_t kMaxKept = 32;
  struct Entry {
    const JsClassDeclaration* declaration = nullptr;
    uint64_t atom = 0;
    uint64_t epoch = 0;
    JsMethodDeclaration* method = nullptr;  // one reference, or null
  };
  Entry entries_[kEntries];
  unsigned next_ = 0;
  uint32_t running_ = 0;                  // calls running on the thread
  TArray<JsMethodDeclaration*> kept_;     // replaced while calls run; one reference each
};

thread_local RecentMethods tRecentMethods;

}  // namespace

JsCodeLibrary* LibraryOfClassRef(const JsClassDeclaration* declaration) {
  if (declaration->library != nullptr) {
    declaration->library->AddRef();
    return declaration->library;
  }
  JsCodeCollection* collection = GetCurrentCodeCollection();
  return collection != nullptr ? collection->FindLibraryHoldingClass(declaration) : nullptr;
}

void JsClassMemberList::Free() {
  if (data != room_) BmFreeBuffer(data);
  data = room_;
  count = 0;
  capacity_ = roomCount_;
}

int JsClassMemberList::Grow() {
  const uint64_t capacity = capacity_ < 8 ? 8 : capacity_ * 2;
  JsClassMember** block = data != room_ ? data : nullptr;
  if (int status = ReallocBuffer(&block, capacity * sizeof(JsClassMember*))) return status;
  if (data == room_ && count > 0) {
    memcpy(static_cast<void*>(block), room_, count * sizeof(JsClassMember*));
  }
  data = block;
  capacity_ = capacity;
  return 0;
}

JsClassObject* JsClassObject::NewUnconstructed(JsClassDeclaration* declaration) {
  // The object, the records of its members and their pointers are one
  // block (the deleting destructor hands the whole block back): a member
  // costs no allocation.
  static_assert(sizeof(JsClassObject) % alignof(JsClassMember) == 0);
  static_assert(sizeof(JsClassMember) % alignof(JsClassMember*) == 0);
  constexpr uint64_t kMaxRoom = 16;
  const uint64_t properties = declaration->properties.count;
  const auto room = static_cast<uint32_t>(properties < kMaxRoom ? properties : kMaxRoom);
  void* block = BmAlloc(sizeof(JsClassObject) +
                        room * (sizeof(JsClassMember) + sizeof(JsClassMember*)));
  if (block == nullptr) return nullptr;
  auto* object = new (block) JsClassObject();
  object->room_ =
      reinterpret_cast<JsClassMember*>(static_cast<char*>(block) + sizeof(JsClassObject));
  object->roomCount_ = room;
  object->members.UseRoom(reinterpret_cast<JsClassMember**>(object->room_ + room), room);
  object->declaration = declaration;
  declaration->AddRef();
  return object;
}

int JsClassObject::Create(JsClassDeclaration* declaration, JsClassObject** out) {
  JsArgList none;
  return CreateWithArgs(declaration, &none, out);
}

int JsClassObject::CreateWithArgs(JsClassDeclaration* declaration, JsArgList* args,
                                  JsClassObject** out) {
  JsClassObject* object = NewUnconstructed(declaration);
  if (object == nullptr) return 5;
  if (int status = object->Construct(args)) {
    object->Release();
    return status;
  }
  *out = object;
  return 0;
}

JsClassObject::~JsClassObject() {
  for (JsClassMember* member : members) {
    ReleaseValueObject(member->value);
    if (member >= room_ && member < room_ + roomUsed_) {
      member->~JsClassMember();
    } else {
      delete member;
    }
  }
  members.Free();
  declaration->Release();
}

int JsClassObject::Construct(JsArgList* args) {
  // Only a class with automatic members enters the chain of classes being
  // created: a class without them creates nothing that could create it.
  const bool auto_members =
      std::any_of(declaration->properties.begin(), declaration->properties.end(),
                  [](const JsPropertyDeclaration* property) { return property->autoCreate != 0; });
  if (auto_members) {
    AutoCreationScope scope(declaration);
    for (JsPropertyDeclaration* property : declaration->properties) {
      if (!property->autoCreate) continue;
      if (int status = CreateMemberValue(property)) return status;
    }
  }
  const uint64_t count = args != nullptr ? args->count : 0;
  if (declaration->constructor == nullptr) {
    if (count != 0) return RaiseError("No constructor available for supplied arguments");
    return 0;
  }
  BmVariant returned;
  int status = 0;
  {
    ConstructorScope scope;
    JsArgList none;
    status = CallClassMethod(this, declaration->constructor, args != nullptr ? args : &none,
                             &returned);
  }
  if (status != 0) return status;
  if (returned.kind != kKindUndefined) {
    ReleaseValueObject(returned);
    return RaiseError("Constructor must not return a value");
  }
  return 0;
}

int JsClassObject::CreateMemberValue(JsPropertyDeclaration* property) {
  const bool class_typed = property->type.type == kKindObject || property->ownClass != nullptr;
  if (!class_typed && !property->type.isArray) return 0;
  JsClassMember* member = AppendMember(property);
  if (member == nullptr) return 5;
  if (!class_typed) {
    JsArray* array = JsArray::New();
    if (array == nullptr) return 5;
    member->value.SetObject(array);
    return 0;
  }
  JsClassDeclaration* member_class = property->ownClass;
  const bool any_object = IsAnyObjectType(property->type);
  if (member_class == nullptr && !any_object) {
    if (JsCodeLibrary* library = LibraryOfClassRef(declaration)) {
      member_class = library->ResolveClassName(property->type.classPath);
      library->Release();
    }
  }
  if (member_class == nullptr) {
    return RaiseError(StrConcatText(
        "No such class: ", any_object ? BmStr() : AtomArrayToStr(property->type.classPath)));
  }
  if (property->type.isArray) {
    JsClassObjectsArray* array = JsClassObjectsArray::New(member_class);
    if (array == nullptr) return 5;
    member->value.SetObject(array);
    return 0;
  }
  if (IsBeingAutoCreated(member_class)) {
    std::string message = "Class '" + std::string(AtomText(member_class->name).Text()) +
                          "' would create itself automatically";
    return RaiseError(message.c_str());
  }
  JsClassObject* value = nullptr;
  JsArgList none;
  if (int status = CreateWithArgs(member_class, &none, &value)) return status;
  member->value.SetObject(value);
  return 0;
}

JsClassMember* JsClassObject::AppendMember(JsPropertyDeclaration* property) {
  const bool in_room = roomUsed_ < roomCount_;
  auto* member =
      in_room ? new (&room_[roomUsed_]) JsClassMember() : new (std::nothrow) JsClassMember();
  if (member == nullptr) return nullptr;
  if (members.Append(member) != 0) {
    if (in_room) {
      member->~JsClassMember();
    } else {
      delete member;
    }
    return nullptr;
  }
  if (in_room) ++roomUsed_;
  member->declaration = property;
  member->name = property->name;
  for (int32_t kind = kKindInteger; kind <= kKindDate; ++kind) {
    if (TakesKindAsIs(kind, property->type)) member->kindsAsIs |= 1u << kind;
  }
  return member;
}

JsPropertyDeclaration* JsClassObject::FindPropertyDeclaration(uint64_t atom) const {
  for (JsPropertyDeclaration* property : declaration->properties) {
    if (property->name == atom) return property;
  }
  return nullptr;
}

BmStr JsClassObject::GetClassName() const { return BmStr::FromText("JsClassObject"); }

int JsClassObject::GetProperty(uint64_t atom, BmVariant* out) {
  if (JsClassMember* member = FindMember(atom)) {
    *out = member->value;
    if (out->kind == kKindObject && out->object != nullptr) out->object->AddRef();
    return 0;
  }
  if (FindPropertyDeclaration(atom) == nullptr) return 15;
  out->SetUndefined();
  return 0;
}

int JsClassObject::SetProperty(uint64_t atom, const BmVariant& value) {
  JsClassMember* member = FindMember(atom);
  if (member == nullptr) {
    JsPropertyDeclaration* property = FindPropertyDeclaration(atom);
    if (property == nullptr) return 15;
    member = AppendMember(property);
    if (member == nullptr) return 5;
  }
  // A number, bool or date that has its declared type replaces a value
  // that holds no object in place: nothing to convert, nothing to release.
  if (value.kind != kKindString && value.kind != kKindObject &&
      member->value.kind != kKindObject && TakesValueAsIs(value, member->declaration->type)) {
    member->value = value;
    return 0;
  }
  BmVariant converted;
  if (value.kind != kKindUndefined) {
    if (int status = ConvertToDeclaredType(value, member->declaration->type, &converted)) {
      return status;
    }
  }
  BmVariant previous = std::move(member->value);
  member->value = std::move(converted);
  ReleaseValueObject(previous);
  return 0;
}

int JsClassObject::CallMethod(uint64_t atom, VariantArray* args, JsEnvironment*,
                              const JsSourcePos& position, BmVariant* result) {
  return CallMethodOf(this, atom, args, position, result);
}

// The body is here rather than in CallMethod: the script's method calls
// come through this registered entry, which then needs no jump of its own.
int JsClassObject::CallMethodOf(BmObject* target, uint64_t atom, JsArgList* args,
                                const JsSourcePos& position, BmVariant* result) {
  auto* self = static_cast<JsClassObject*>(target);  // the class is final
  JsClassDeclaration* declaration = self->declaration;
  if (atom == 0) return 15;
  RecentMethods& recent = tRecentMethods;
  bool owned = false;
  JsMethodDeclaration* method = recent.Find(declaration, atom, &owned);
  if (method == nullptr) return 15;
  const bool reload = RefreshSharedDocs() && position.source != method->BodySource();
  if (owned || reload) {
    // A reload runs scripts of its own, which may replace the entry: the
    // call holds its own reference on this road.
    if (!owned) method->AddRef();
    if (reload) {
      JsMethodDeclaration* current = nullptr;
      int status = JsClassDeclaration::ReloadMethodIfChanged(declaration, method, &current);
      method->Release();
      if (status != 0) return status;
      method = current;
    }
    int status = CallClassMethod(self, method, args, result);
    method->Release();
    return status;
  }
  recent.Enter();
  int status = CallClassMethod(self, method, args, result);
  recent.Leave();
  return status;
}

bool JsClassObject::HasMember(uint64_t, bool*) { return false; }

BmVariant* JsClassObject::FindMemberCell(uint64_t atom, int32_t store_kind) {
  JsClassMember* member = FindMember(atom);
  if (store_kind == 0) return member != nullptr ? &member->value : nullptr;
  if (store_kind < kKindInteger || store_kind > kKindDate) return nullptr;
  if (member != nullptr) {
    // A member that exists answers from the kinds its type takes as they are.
    const bool as_is = (member->kindsAsIs >> store_kind & 1u) != 0;
    return as_is && member->value.kind != kKindObject ? &member->value : nullptr;
  }
  JsPropertyDeclaration* property =
      member != nullptr ? member->declaration : FindPropertyDeclaration(atom);
  if (property == nullptr) return nullptr;
  if (!TakesKindAsIs(store_kind, property->type)) return nullptr;
  if (member == nullptr) member = AppendMember(property);
  if (member == nullptr || member->value.kind == kKindObject) return nullptr;
  return &member->value;
}

BmVariant* JsClassObject::FindMemberCellForUpdate(uint64_t atom, int32_t store_kind,
                                                  bool* store_as_is) {
  JsClassMember* member = FindMember(atom);
  if (member == nullptr) {
    *store_as_is = false;
    return nullptr;
  }
  // What FindMemberCell(atom, store_kind) answers for a member that exists.
  *store_as_is = store_kind >= kKindInteger && store_kind <= kKindDate &&
                 (member->kindsAsIs >> store_kind & 1u) != 0 &&
                 member->value.kind != kKindObject;
  return &member->value;
}

namespace {

// The calling thread's spare reference block, handed back to the heap when
// the thread ends; a reference dropped after that goes to the heap directly.
struct SpareReferenceBlock {
  void* block = nullptr;
  bool ended = false;
  ~SpareReferenceBlock() {
    ::operator delete(block);
    block = nullptr;
    ended = true;
  }
};
thread_local SpareReferenceBlock tSpareReference;

}  // namespace

void* JsClassReference::operator new(std::size_t size, const std::nothrow_t&) noexcept {
  SpareReferenceBlock& spare = tSpareReference;
  if (spare.block != nullptr && size == sizeof(JsClassReference)) {
    return std::exchange(spare.block, nullptr);
  }
  return ::operator new(size, std::nothrow);
}

void JsClassReference::operator delete(void* block, std::size_t size) noexcept {
  SpareReferenceBlock& spare = tSpareReference;
  if (spare.block == nullptr && !spare.ended && size == sizeof(JsClassReference)) {
    spare.block = block;
    return;
  }
  ::operator delete(block);
}

void JsClassReference::operator delete(void* block, const std::nothrow_t&) noexcept {
  ::operator delete(block);
}

JsClassReference* JsClassReference::New(JsCodeLibrary* library, JsClassDeclaration* declaration) {
  auto* reference = new (std::nothrow) JsClassReference();
  if (reference == nullptr) return nullptr;
  reference->library = library;
  reference->declaration = declaration;
  library->AddRef();
  declaration->AddRef();
  return reference;
}

JsClassReference::~JsClassReference() {
  declaration->Release();
  library->Release();
}

BmStr JsClassReference::GetClassName() const { return BmStr::FromText("JsClassReference"); }
