// BmPlainObject: an object of named values in insertion order, the base's
// own stand-in for the script engine's plain object (the default parameter
// object of errors).
//
// An object value stored in a member holds one reference, released when the
// member is replaced or the object dies. Not thread-safe.
#pragma once

#include <cstdint>

#include "base/bm_object.h"
#include "base/t_array.h"

class BmPlainObject : public BmObject {
 public:
  struct Member {
    uint64_t atom;
    BmVariant value;
  };

  TArray<Member*> members;

  BmStr GetClassName() const override;
  // A copy of the member's value, an object with a reference added; 15.
  int GetProperty(uint64_t atom, BmVariant* out) override;
  // Adds or replaces; 5 when memory runs out.
  int SetProperty(uint64_t atom, const BmVariant& value) override;
  bool HasMember(uint64_t atom, bool* is_method) override;

 protected:
  ~BmPlainObject() override;

 private:
  Member* Find(uint64_t atom) const;
};
