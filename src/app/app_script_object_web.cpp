// Restricted zones, URL handlers and web sessions from script: what the
// application's start-up code declares for requests, and the end of a
// login's sessions.
#include "app/app_url_handlers.h"
#include "app/current_application.h"
#include "app/restricted_zone.h"
#include "app/xm_application.h"
#include "base/name_atom_table.h"
#include "base/thread_error.h"
#include "doc_def_member_rows.h"
#include "documents/document_hooks.h"
#include "script/js_object.h"

namespace {

// The member of the options object, or null when it has none.
const BmVariant* OptionMember(JsObject* options, const char* name) {
  // Members are found by atom, so the name is interned first. The pointer returned points into the
  // member itself and is good only while the options object keeps that member.
  JsMember* member = options->FindMember(MemberNameTable().InternText(name));
  return member != nullptr ? &member->value : nullptr;
}

// The elements of an optional array member as texts, handed to take one
// by one; a member that is no array fails.
template <typename Take>
int ForEachText(const BmVariant* member, Take take) {
  // A missing member and one set to undefined both mean an empty list. Other values must be a
  // JsArray, so a single string in place of an array is an error.
  if (member == nullptr || member->kind == kKindUndefined) return 0;
  BmObject* array = nullptr;
  if (int status = member->ToObjectOfClass("JsArray", &array)) return status;
  uint64_t count = 0;
  if (int status = array->GetSize(&count)) return status;
  for (uint64_t i = 0; i < count; ++i) {
    BmVariant element;
    if (int status = array->GetElemByIndex(i, &element)) return status;
    // The first nonzero status from take stops the walk, and elements taken before it are not
    // undone.
    if (int status = take(element.ToStr())) return status;
  }
  return 0;
}

// Fills zone step by step, so after a failure it may be half filled. The caller must then drop it,
// as RegisterAppRestrictedZone does.
int ReadZoneOptions(const BmVariant& argument, const JsSourcePos& position, RestrictedZone* zone) {
  BmObject* object = nullptr;
  if (int status = argument.ToObjectOfClass("JsObject", &object)) return status;
  auto* options = static_cast<JsObject*>(object);
  // Without this member the zone keeps the value it was constructed with.
  if (const BmVariant* anonymous = OptionMember(options, "AllowAnonymousAccess")) {
    if (int status = anonymous->ToBool(&zone->allowAnonymousAccess)) return status;
  }
  int status = ForEachText(OptionMember(options, "Catalogs"), [zone](const BmStr& name) {
    const uint64_t atom = MemberNameTable().Intern(name);
    // The zone keeps catalog names as atoms. A name that could not be interned ends the walk with
    // 5 instead of putting kNoAtom in the list.
    return atom == NameAtomTable::kNoAtom ? 5 : zone->catalogs.Append(atom);
  });
  if (status != 0) return status;
  // Relative entries in Urls are resolved against the source of the calling script, not against
  // the application's folder.
  const BmUrl base = BmUrl::FromAtom(position.source);
  return ForEachText(OptionMember(options, "Urls"), [zone, &base](const BmStr& text) {
    BmUrl url;
    if (int parsed = url.Parse(text.Text(), base)) return parsed;
    // The list needs its own copy, since url lives only for this one call of the lambda.
    return AppendUrlCopy(&zone->urls, url);
  });
}

int RegisterAppRestrictedZone(BmObject*, JsArgList* args, JsEnvironment*,
                              const JsSourcePos& position, BmVariant* result) {
  if (LdsClientMode()) return RaiseError("Not allowed on client");
  if (args->count < 2) return 16;
  RestrictedZone zone;
  zone.name = (*args)[0]->ToStr();
  // The exact status is dropped: whatever goes wrong in the options is reported as a fault of the
  // second argument. The zone is registered only after it was read in full.
  if (ReadZoneOptions(*(*args)[1], position, &zone) != 0) return RaiseInvalidArgument(2);
  if (int status = GetCurrentApplication()->RegisterRestrictedZone(zone)) return status;
  result->SetUndefined();
  return 0;
}

int AppRestrictedZoneExists(BmObject*, JsArgList* args, JsEnvironment*, const JsSourcePos&,
                            BmVariant* result) {
  if (LdsClientMode()) return RaiseError("Not allowed on client");
  if (args->count < 1) return 16;
  result->SetBool(GetCurrentApplication()->FindRestrictedZone((*args)[0]->ToStr()) != nullptr);
  return 0;
}

// Takes an absolute path, a handler object and the name of a method on it.
int RegisterWebUrlHandler(BmObject*, JsArgList* args, JsEnvironment*, const JsSourcePos&,
                          BmVariant* result) {
  if (args->count < 3) return 16;
  const BmStr path = (*args)[0]->ToStr();
  // The empty test must come first, so that the first character is read only when there is one.
  if (path.IsEmpty() || path.Text()[0] != '/') return RaiseError("Absolute path is required");
  BmObject* object = nullptr;
  if ((*args)[1]->ToObject(&object) != 0) return RaiseInvalidArgument(2);
  // Only the atom of the method name is kept. Whether the object has such a method is not checked
  // here, so a misspelt name still passes this point.
  const uint64_t method = MemberNameTable().Intern((*args)[2]->ToStr());
  if (method == NameAtomTable::kNoAtom) return 5;
  if (int status = GetCurrentApplication()->webUrlHandlers.Add(path, object, method)) {
    return status;
  }
  result->SetUndefined();
  return 0;
}

int DropWebSessionByLogin(BmObject*, JsArgList* args, JsEnvironment*, const JsSourcePos&,
                          BmVariant* result) {
  if (args->count < 1) return 16;
  (void)GetCurrentApplication()->webSessions.DropByLogin((*args)[0]->ToStr());  // none is fine
  result->SetUndefined();
  return 0;
}

using namespace doc_def_access;
// Only the query AppRestrictedZoneExists is open at kApplication; the rows that register something
// or end sessions need kUnrestricted.
constexpr DocDefMethodRow kWebMethods[] = {
    {"RegisterAppRestrictedZone", RegisterAppRestrictedZone, kUnrestricted},
    {"AppRestrictedZoneExists", AppRestrictedZoneExists, kApplication},
    {"RegisterWebUrlHandler", RegisterWebUrlHandler, kUnrestricted},
    {"DropWebSessionByLogin", DropWebSessionByLogin, kUnrestricted},
};

}  // namespace

// Must be called for a method table before scripts using it can reach these four methods.
void RegisterDocDefWebMethods(JsMethodTable* methods) { InsertDocDefRows(methods, kWebMethods); }
