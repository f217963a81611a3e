// The script view of error objects: eight read-only properties.
#include "base/bm_error_info.h"

namespace {

// The cast is unchecked, so the handlers below rely on being called with a BmErrorInfo only; they
// are entered in no table but BmErrorInfo::getters.
BmErrorInfo* ErrorInfoOf(BmObject* object) { return static_cast<BmErrorInfo*>(object); }

int CoreDesc(BmObject* self, VariantArray*, JsEnvironment*, BmVariant* result) {
  result->SetString(ErrorInfoOf(self)->GetMessageText());
  return 0;
}

int UserDesc(BmObject* self, VariantArray*, JsEnvironment*, BmVariant* result) {
  result->SetString(ErrorInfoOf(self)->GetUserDesc());
  return 0;
}

int CallStackDesc(BmObject* self, VariantArray*, JsEnvironment*, BmVariant* result) {
  result->SetString(ErrorInfoOf(self)->GetCallStackDesc());
  return 0;
}

int Params(BmObject* self, VariantArray*, JsEnvironment*, BmVariant* result) {
  BmObject* params = ErrorInfoOf(self)->GetParams();
  // A missing parameter object ends the read with status 5, unlike a missing inner error, which is
  // an ordinary undefined value.
  if (params == nullptr) return 5;
  // The result needs a reference of its own, so it is added before the pointer is stored there.
  params->AddRef();
  result->SetObject(params);
  return 0;
}

int InnerError(BmObject* self, VariantArray*, JsEnvironment*, BmVariant* result) {
  BmErrorInfo* inner = ErrorInfoOf(self)->inner;
  // The last error of a chain answers undefined with success, so a script can follow InnerError
  // until it ends.
  if (inner == nullptr) {
    result->SetUndefined();
    return 0;
  }
  inner->AddRef();
  result->SetObject(inner);
  return 0;
}

int Number(BmObject* self, VariantArray*, JsEnvironment*, BmVariant* result) {
  // The code is widened first, so the sum is formed in 64 bits; code 5 reads as 1005.
  result->SetInteger(static_cast<int64_t>(ErrorInfoOf(self)->code) + 1000);
  return 0;
}

struct ErrorMember {
  const char* name;
  NativeMemberHandler getter;
};

// "description" and "message" share the CoreDesc handler, so the three names give the same text.
constexpr ErrorMember kErrorMembers[] = {
    {"CoreDesc", &CoreDesc}, {"UserDesc", &UserDesc},     {"CallStackDesc", &CallStackDesc},
    {"Params", &Params},     {"InnerError", &InnerError}, {"description", &CoreDesc},
    {"message", &CoreDesc},  {"number", &Number},
};

}  // namespace

void RegisterErrorInfoMembers() {
  for (const ErrorMember& member : kErrorMembers) {
    MemberHandlerTable::Insert(&BmErrorInfo::getters, member.name, member.getter);
  }
}
