// JsClassObject: an instance of a declared class; JsClassReference: the
// script value that names one class of a code library (new on it makes a
// class object).
//
// A class object's members are exactly its class's declared properties and
// methods. A member exists once its property was assigned or created
// automatically; values assigned are converted to the declared type. A
// class object belongs to the script that made it and has no lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

#include "base/bm_object.h"
#include "base/t_array.h"
#include "script/js_class_declaration.h"

class JsCodeLibrary;

struct JsClassMember {
  // Borrowed: the class holds its properties for its life (its list only
  // grows while it is loaded), and the object holds its class.
  JsPropertyDeclaration* declaration = nullptr;
  uint64_t name = 0;  // the declaration's, read by every lookup
  // Bit k set: the declared type takes a value of kind k as it is
  // (TakesKindAsIs), for the number, bool and date kinds.
  uint32_t kindsAsIs = 0;
  BmVariant value;  // an object holds one reference
};

// The members of a class object in creation order: their pointers live in
// the object's own block while they fit (one per declared property, up to
// a bound), then in a heap block.
class JsClassMemberList {
 public:
  JsClassMember** data = nullptr;
  uint64_t count = 0;

  JsClassMemberList() = default;
  JsClassMemberList(const JsClassMemberList&) = delete;
  JsClassMemberList& operator=(const JsClassMemberList&) = delete;
  ~JsClassMemberList() { Free(); }

  JsClassMember** begin() const { return data; }
  JsClassMember** end() const { return data + count; }
  uint64_t Count() const { return count; }
  JsClassMember* operator[](uint64_t i) const { return data[i]; }

  // Takes n pointers at region (outliving the list) while the list is empty.
  void UseRoom(JsClassMember** region, uint32_t n) {
    data = room_ = region;
    capacity_ = roomCount_ = n;
  }
  // 0, or 5 with nothing appended.
  [[nodiscard]] int Append(JsClassMember* member) {
    if (count == capacity_) {
      if (int status = Grow()) return status;
    }
    data[count++] = member;
    return 0;
  }
  // Forgets the pointers (the caller frees the records) and a heap block.
  void Free();

 private:
  [[nodiscard]] int Grow();
  JsClassMember** room_ = nullptr;
  uint64_t capacity_ = 0;
  uint64_t roomCount_ = 0;
};

class JsClassObject final : public BmObject {
 public:
  JsClassDeclaration* declaration = nullptr;  // one reference
  JsClassMemberList members;                  // owned, creation order

  // A new object of the class, not constructed (no automatic members, no
  // constructor); null when memory runs out.
  static JsClassObject* NewUnconstructed(JsClassDeclaration* declaration);
  // A new object constructed with no arguments (Create) or with args.
  // On failure the object is released and *out stays untouched.
  [[nodiscard]] static int Create(JsClassDeclaration* declaration, JsClassObject** out);
  [[nodiscard]] static int CreateWithArgs(JsClassDeclaration* declaration, JsArgList* args,
                                          JsClassObject** out);
  // Creates the automatic members, then runs the constructor with args
  // ("Constructor must not return a value"); without constructor any
  // argument is refused ("No constructor available for supplied
  // arguments"). A class whose automatic members would create the class
  // again inside its own creation is refused, with the class's name.
  [[nodiscard]] int Construct(JsArgList* args);
  // The initial value of one property: an object of its class, an empty
  // class-object array, or an empty array for other array properties.
  [[nodiscard]] int CreateMemberValue(JsPropertyDeclaration* property);

  // Inline: compiled member reads and stores ask it on every step.
  JsClassMember* FindMember(uint64_t atom) const {
    for (JsClassMember* member : members) {
      if (member->name == atom) return member;
    }
    return nullptr;
  }
  JsPropertyDeclaration* FindPropertyDeclaration(uint64_t atom) const;

  BmStr GetClassName() const override;
  int GetProperty(uint64_t atom, BmVariant* out) override;
  int SetProperty(uint64_t atom, const BmVariant& value) override;
  int CallMethod(uint64_t atom, VariantArray* args, JsEnvironment* env, const JsSourcePos& position,
                 BmVariant* result) override;
  bool HasMember(uint64_t atom, bool* is_method) override;
  // CallMethod of object, a JsClassObject, without the virtual dispatch
  // (the call that compiled code makes, SetClassObjectType).
  static int CallMethodOf(BmObject* object, uint64_t atom, JsArgList* args,
                          const JsSourcePos& position, BmVariant* result);
  // A member's value is its cell: read as it is, and overwritten by a
  // number, bool or date that has the member's declared type (what
  // SetProperty does without converting) while it holds no object.
  BmVariant* FindMemberCell(uint64_t atom, int32_t store_kind) override;
  BmVariant* FindMemberCellForUpdate(uint64_t atom, int32_t store_kind, bool* store_as_is) override;

 protected:
  ~JsClassObject() override;

 private:
  // A new member of the property, undefined, appended; null when memory
  // runs out.
  JsClassMember* AppendMember(JsPropertyDeclaration* property);

  // Records for the first members, in the object's own block (one per
  // declared property, up to a bound); members past them are heap records.
  JsClassMember* room_ = nullptr;
  uint32_t roomCount_ = 0;
  uint32_t roomUsed_ = 0;
};

class JsClassReference : public BmObject {
 public:
  JsCodeLibrary* library = nullptr;           // one reference
  JsClassDeclaration* declaration = nullptr;  // one reference

  // Both gain a reference; null when memory runs out.
  static JsClassReference* New(JsCodeLibrary* library, JsClassDeclaration* declaration);

  BmStr GetClassName() const override;

  // Every `new` of a class name read from its library makes a reference and
  // drops it straight after, so each thread keeps one freed block to reuse.
  static void* operator new(std::size_t size, const std::nothrow_t&) noexcept;
  static void operator delete(void* block, std::size_t size) noexcept;
  static void operator delete(void* block, const std::nothrow_t&) noexcept;

 protected:
  ~JsClassReference() override;
};

// The library that a class belongs to, with one reference: its owning
// library, else the current collection's library that lists it; null for
// a class of no library.
JsCodeLibrary* LibraryOfClassRef(const JsClassDeclaration* declaration);
