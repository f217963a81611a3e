/*
 * Holds an application's registry of UI templates and offers it to scripts as an object.
 * RegisterUiTemplatesClass fills two static tables with the handlers, and GetProperty and
 * CallMethod pick from them by name atom, so it must run before scripts use the object. The
 * template list is shared between threads under lock_: reading takes it shared, changing takes it
 * exclusively, and the methods ending in Locked rely on the caller to hold it. Lookups return
 * counted references, so a template already handed out survives being dropped.
 */
#include "screens/ui_builder.h"

#include <mutex>
#include <string>

#include "app/xm_application.h"
#include "base/name_atom_table.h"
#include "base/thread_error.h"
#include "script/js_array.h"
#include "script/js_environment.h"

// Both tables serve every registry; the handlers receive the instance as their object argument.
MemberHandlerTable UiBuilderGetterTable;
MemberHandlerTable UiBuilderMethodTable;

namespace {

// The position of the call being served: relative URLs resolve against
// the calling script's source.
thread_local const JsSourcePos* t_call_position = nullptr;

UiBuilder* Self(BmObject* object) { return static_cast<UiBuilder*>(object); }

std::string Text(const BmStr& text) { return std::string(text.Text(), text.length); }

// Reads the first argument unchecked: CallMethod has already refused calls without one.
uint64_t NameArg(VariantArray* args) { return MemberNameTable().Intern(args->data[0]->ToStr()); }

int UrlArg(VariantArray* args, BmUrl* url) {
  // Without a call position the base is an empty URL.
  const BmUrl base = t_call_position != nullptr ? BmUrl::FromAtom(t_call_position->source) : BmUrl();
  return url->Parse(args->data[0]->ToStr().Text(), base);
}

void ReturnTemplate(Ref<UiTemplate> tmpl, BmVariant* result) {
  result->SetObject(tmpl.Detach());  // the receiver's reference
}

int UiTemplates(BmObject* object, VariantArray*, JsEnvironment*, BmVariant* result) {
  // Works on a copy of the list, so the registry is not locked while the script array is built.
  const std::vector<Ref<UiTemplate>> list = Self(object)->Templates();
  JsArray* array = JsArray::New();
  if (array == nullptr) return 5;
  for (const Ref<UiTemplate>& tmpl : list) {
    BmVariant value;
    value.SetObject(tmpl.get());
    if (int status = array->AppendCopy(value)) {
      array->Release();
      return status;
    }
  }
  result->SetObject(array);
  return 0;
}

// The loaded template goes to the script only; it enters the registry when the script registers
// it.
int LoadFromFile(BmObject*, VariantArray* args, JsEnvironment*, BmVariant* result) {
  BmUrl url;
  if (int status = UrlArg(args, &url)) return status;
  UiTemplate* tmpl = nullptr;
  if (int status = LoadUiTemplateFromUrl(url, &tmpl)) return status;
  result->SetObject(tmpl);
  return 0;
}

int RegisterFile(BmObject* object, VariantArray* args, JsEnvironment*, BmVariant* result) {
  BmUrl url;
  if (int status = UrlArg(args, &url)) return status;
  result->SetUndefined();
  return LoadUiTemplateFile(Self(object), url);
}

int Create(BmObject*, VariantArray* args, JsEnvironment*, BmVariant* result) {
  Ref<UiTemplate> tmpl = Ref<UiTemplate>::Adopt(UiTemplate::New());
  if (!tmpl) return 5;
  tmpl->name = MemberNameTable().InternText("QARSO-UI-TEMPLATE");
  // Without an argument the default name stays and no ID attribute is written here.
  if (args->count > 0) {
    const BmStr id = args->data[0]->ToStr();
    tmpl->name = MemberNameTable().Intern(id);
    // Keeps the ID attribute equal to the name. An existing pair is reused, so there is no second
    // ID.
    NameValuePair* pair = tmpl->extraAttrs.Find("ID");
    if (pair == nullptr) pair = tmpl->extraAttrs.AppendPair("ID", "");
    if (pair == nullptr) return 5;
    pair->value = id;
  }
  ReturnTemplate(std::move(tmpl), result);
  return 0;
}

int Register(BmObject* object, VariantArray* args, JsEnvironment*, BmVariant* result) {
  BmObject* value = nullptr;
  // The class check must precede the cast, as a script can pass any object.
  if (int status = args->data[0]->ToObjectOfClass("UiTemplate", &value)) return status;
  auto* tmpl = static_cast<UiTemplate*>(value);
  if (tmpl->name == 0) return RaiseError("Empty template ID");
  UiBuilder* registry = Self(object);
  // One exclusive lock spans the check and the append; otherwise two threads could both find the
  // name free and register it twice. Find and Append would take the same lock again, hence the
  // Locked forms.
  std::unique_lock<std::shared_mutex> guard(registry->Lock());
  if (registry->FindLocked(tmpl->name)) {
    const BmStr name = MemberNameTable().GetName(tmpl->name);
    return RaiseError(("UI template already registered: " + Text(name)).c_str());
  }
  result->SetUndefined();
  return registry->AppendLocked(tmpl);
}

// Dropping an unknown name is not an error, and the script is not told whether anything was
// removed.
int Drop(BmObject* object, VariantArray* args, JsEnvironment*, BmVariant* result) {
  (void)Self(object)->Drop(NameArg(args));
  result->SetUndefined();
  return 0;
}

// A missing template gives undefined here, while Get raises an error for it.
int GetOpt(BmObject* object, VariantArray* args, JsEnvironment*, BmVariant* result) {
  Ref<UiTemplate> tmpl = Self(object)->Find(NameArg(args));
  if (!tmpl) {
    result->SetUndefined();
    return 0;
  }
  ReturnTemplate(std::move(tmpl), result);
  return 0;
}

int Get(BmObject* object, VariantArray* args, JsEnvironment*, BmVariant* result) {
  Ref<UiTemplate> tmpl = Self(object)->Find(NameArg(args));
  if (!tmpl) {
    return RaiseError(("UI template is not found: " + Text(args->data[0]->ToStr())).c_str());
  }
  ReturnTemplate(std::move(tmpl), result);
  return 0;
}

}  // namespace

int UiBuilder::GetProperty(uint64_t atom, BmVariant* out) {
  return GetByTable(UiBuilderGetterTable, this, atom, out);
}

int UiBuilder::CallMethod(uint64_t atom, VariantArray* args, JsEnvironment* env,
                          const JsSourcePos& position, BmVariant* result) {
  // The checks run in a fixed order: an unknown method gives 15, a restricted environment 21, a
  // missing argument 16.
  if (UiBuilderMethodTable.Find(atom) == nullptr) return 15;
  if (env != nullptr && env->restricted != 0) return 21;
  const bool takes_none = atom == MemberNameTable().InternText("CreateUiTemplate");
  if (!takes_none && args->count == 0) return 16;
  // The position belongs to the caller and is valid for this call only, so the pointer is cleared
  // afterwards.
  t_call_position = &position;
  const int status = CallByTable(UiBuilderMethodTable, this, atom, args, env, result);
  t_call_position = nullptr;
  return status;
}

bool UiBuilder::HasMember(uint64_t atom, bool* is_method) {
  // The object has no writable properties, so an empty table stands in for the setters.
  static const MemberHandlerTable kNoSetters{};
  return HasInTables(UiBuilderGetterTable, kNoSetters, UiBuilderMethodTable, atom, is_method);
}

Ref<UiTemplate> UiBuilder::Find(uint64_t name) const {
  std::shared_lock<std::shared_mutex> guard(lock_);
  return FindLocked(name);
}

// The caller must hold the lock, shared or exclusive. The result is a reference of its own and
// stays valid after the lock is released.
Ref<UiTemplate> UiBuilder::FindLocked(uint64_t name) const {
  for (const Ref<UiTemplate>& tmpl : templates_) {
    if (tmpl->name == name) return tmpl;
  }
  return Ref<UiTemplate>();
}

int UiBuilder::Append(UiTemplate* tmpl) {
  std::unique_lock<std::shared_mutex> guard(lock_);
  return AppendLocked(tmpl);
}

// Needs the exclusive lock and does not look for duplicates; Register does that itself. Share adds
// a reference, so the caller keeps its own.
int UiBuilder::AppendLocked(UiTemplate* tmpl) {
  try {
    templates_.push_back(Ref<UiTemplate>::Share(tmpl));
  } catch (const std::bad_alloc&) {
    return 5;
  }
  return 0;
}

bool UiBuilder::Drop(uint64_t name) {
  std::unique_lock<std::shared_mutex> guard(lock_);
  for (auto it = templates_.begin(); it != templates_.end(); ++it) {
    if ((*it)->name != name) continue;
    // Erasing invalidates the iterator, so the function returns at once. Only the first template
    // of that name is removed.
    templates_.erase(it);  // the registry's reference goes with it
    return true;
  }
  return false;
}

std::vector<Ref<UiTemplate>> UiBuilder::Templates() const {
  std::shared_lock<std::shared_mutex> guard(lock_);
  return templates_;
}

// Created on first use under the application's lock, so all threads get the same registry. After a
// failed allocation the field stays null and the next call tries again. The pointer is borrowed
// from the application.
UiBuilder* GetUiBuilder(XmApplication* app) {
  std::lock_guard<std::mutex> guard(app->uiBuilderLock);
  if (!app->uiBuilder) app->uiBuilder = Ref<BmObject>::Adopt(new (std::nothrow) UiBuilder());
  return static_cast<UiBuilder*>(app->uiBuilder.get());
}

int RegisterUiTemplatesClass() {
  MemberHandlerTable::Insert(&UiBuilderGetterTable, "UiTemplates", &UiTemplates);
  MemberHandlerTable::Insert(&UiBuilderMethodTable, "LoadUiTemplateFromFile", &LoadFromFile);
  MemberHandlerTable::Insert(&UiBuilderMethodTable, "RegisterUiTemplateFile", &RegisterFile);
  // CallMethod compares against this same name to allow a call without arguments, so the two must
  // change together.
  MemberHandlerTable::Insert(&UiBuilderMethodTable, "CreateUiTemplate", &Create);
  MemberHandlerTable::Insert(&UiBuilderMethodTable, "RegisterUiTemplate", &Register);
  MemberHandlerTable::Insert(&UiBuilderMethodTable, "DropUiTemplate", &Drop);
  MemberHandlerTable::Insert(&UiBuilderMethodTable, "GetOptUiTemplate", &GetOpt);
  MemberHandlerTable::Insert(&UiBuilderMethodTable, "GetUiTemplate", &Get);
  return 0;
}
