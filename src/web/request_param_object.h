// RequestParamObject: the plain script object of names a client chose (the
// query string, form fields, multipart parts, request headers).
//
// The process-wide member-name table never shrinks, so a name is never
// interned because a client sent it: a member whose name the process
// already knows is an ordinary member under its atom; any other is held
// aside with its text for the life of the object. Page code reaches such a
// member by name all the same (a property read, obj[name], the object's
// methods): the name is interned then, because the page asked for it, and
// the member joins the ordinary ones. Enumeration (for-in, the property
// list, value writers) shows only the ordinary members: a name nothing in
// the process has used cannot be listed without interning it.
//
// Owned by one request thread, like any plain object.
#pragma once

#include <cstdint>
#include <vector>

#include "script/js_object.h"

class RequestParamObject : public JsObject {
 public:
  // A new empty object with one reference; null when memory runs out.
  static RequestParamObject* New();

  // Appends a member named by client text; the value passes over (an
  // object value's reference with it). 0 or 5.
  [[nodiscard]] int AddClientMember(const BmStr& name, BmVariant&& value);
  // The first member whose name equals text, ordinary or held aside; null.
  const BmVariant* FindValueByName(const char* text, uint64_t n) const;
  // Replaces the value of the first member named by client text, or
  // appends one (AddClientMember). 0 or 5.
  [[nodiscard]] int SetClientMember(const BmStr& name, BmVariant&& value);
  // Appends copies of other's members, both kinds (object values gain a
  // reference). 0 or 5.
  [[nodiscard]] int AppendFrom(const RequestParamObject& other);
  // Removes every member of both kinds, releasing their objects.
  void RemoveAll();
  uint64_t HeldAsideCount() const { return pending_.size(); }

  int GetProperty(uint64_t atom, BmVariant* out) override;
  int GetOwnProperty(uint64_t atom, BmVariant* out) override;
  int SetProperty(uint64_t atom, const BmVariant& value) override;
  int CallMethod(uint64_t atom, VariantArray* args, JsEnvironment* env, const JsSourcePos& position,
                 BmVariant* result) override;
  bool HasMember(uint64_t atom, bool* is_method) override;

 protected:
  ~RequestParamObject() override;

 private:
  struct Pending {
    BmStr name;
    BmVariant value;  // an object value holds one reference
  };
  // Moves the members held aside under text into the ordinary ones, under
  // atom; false when there were none.
  bool Promote(const BmStr& text, uint64_t atom);
  bool PromoteByAtom(uint64_t atom);

  std::vector<Pending> pending_;
};
