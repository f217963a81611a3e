// Forms made and loaded by scripts: form elements, forms outside the form
// list (from URLs or text), forms fetched into it, fragments, and the
// list's entries dropped by pattern.
#include <mutex>
#include <string_view>

#include "app/app_script_hooks.h"
#include "app/text_form_keep_list.h"
#include "base/name_atom_table.h"
#include "base/t_read_buf_file.h"
#include "base/thread_error.h"
#include "doc_def_member_rows.h"
#include "forms/form_registry.h"
#include "forms/xm_form.h"
#include "forms/xm_form_elem.h"
#include "platform/tick_clock.h"

namespace {

// The second argument, when given, decides the type through ParseFormElemType. Without it the name
// does: "UI:Panel" gives kFormElemUiItem and "Panel" keeps kFormElemRecord. An explicit type wins,
// since the prefix is tested only when that argument is absent.
int CreateFormElem(BmObject*, JsArgList* args, JsEnvironment*, const JsSourcePos&,
                   BmVariant* result) {
  if (args->count < 1) return 16;
  const BmStr name = (*args)[0]->ToStr();
  int32_t type = kFormElemRecord;
  if (args->count >= 2) {
    if (int status = ParseFormElemType(View((*args)[1]->ToStr()), &type)) return status;
  } else if (View(name).substr(0, 3) == "UI:") {
    type = kFormElemUiItem;
  }
  // Interning comes before the element is made, so a failure here returns 5 with nothing to
  // release.
  const uint64_t atom = MemberNameTable().Intern(name);
  if (atom == NameAtomTable::kNoAtom) return 5;
  XmFormElem* element = XmFormElem::New(type, nullptr);
  if (element == nullptr) return 5;
  element->name = atom;
  result->SetObject(element);
  return 0;
}

// A new form outside the form list, read from url (and stream when given).
int LoadNewForm(const BmUrl& url, TFile* stream, bool mixed, XmForm** out) {
  XmForm* form = XmForm::New();
  if (form == nullptr) return 5;
  // Both flags go on before Load, so they are already in place while the source is read.
  if (mixed) {
    form->uiTemplate = true;
    form->mixedForm = true;
  }
  // On failure the form's one reference is dropped here and *out stays untouched, so callers may
  // read it only after a status of 0.
  if (int status = form->Load(url, stream)) {
    form->Release();
    return status;
  }
  *out = form;
  return 0;
}

// Shared body of LoadForm and LoadMixedForm, which differ only in the flag they pass. The form is
// new on every call, and its single reference passes to the script.
int LoadUrlForm(JsArgList* args, const JsSourcePos& position, bool mixed, BmVariant* result) {
  if (args->count < 1) return 16;
  BmUrl url;
  if (int status = ResolveUrlArgument(*(*args)[0], position, &url)) return status;
  XmForm* form = nullptr;
  if (int status = LoadNewForm(url, nullptr, mixed, &form)) return status;
  result->SetObject(form);
  return 0;
}

int LoadForm(BmObject*, JsArgList* args, JsEnvironment*, const JsSourcePos& position,
             BmVariant* result) {
  return LoadUrlForm(args, position, false, result);
}

int LoadMixedForm(BmObject*, JsArgList* args, JsEnvironment*, const JsSourcePos& position,
                  BmVariant* result) {
  return LoadUrlForm(args, position, true, result);
}

// The call with three arguments below goes to the other FetchForm, an overload, and not back to
// this method.
int FetchForm(BmObject*, JsArgList* args, JsEnvironment*, const JsSourcePos& position,
              BmVariant* result) {
  if (args->count < 1) return 16;
  BmUrl url;
  if (int status = ResolveUrlArgument(*(*args)[0], position, &url)) return status;
  Ref<XmForm> form;
  if (int status = FetchForm(url, nullptr, &form)) return status;
  // The local Ref gives up its reference on return, so the result needs one of its own, which is
  // why this is not a plain SetObject.
  return SetObjectResult(result, form.get());
}

int GetOptCachedForm(BmObject*, JsArgList* args, JsEnvironment*, const JsSourcePos& position,
                     BmVariant* result) {
  if (args->count < 1) return 16;
  BmUrl url;
  if (int status = ResolveUrlArgument(*(*args)[0], position, &url)) return status;
  Ref<XmForm> form = FindCachedFormRef(url);
  // A form that is not in the list is no error: the method succeeds and leaves the result as it
  // was passed in.
  if (!form) return 0;
  return SetObjectResult(result, form.get());
}

// An installed tick_count hook replaces the platform clock for the tick that CreateFormFromStr
// passes to KeepTextForm.
uint64_t Now() {
  auto hook = GetAppScriptHooks().tick_count;
  return hook != nullptr ? hook() : platform::GetTickCount64();
}

// The form is loaded with an empty URL, as its text has no address, and is then given to
// KeepTextForm. Both steps must succeed before the script gets the form.
int CreateFormFromStr(BmObject*, JsArgList* args, JsEnvironment*, const JsSourcePos&,
                      BmVariant* result) {
  if (args->count < 1) return 16;
  const BmStr text = (*args)[0]->ToStr();
  // text is declared before the stream and outlives its release below. Keep that order, as the
  // stream is built on the string's own characters.
  auto* stream = new TReadBufFile(text.Text(), text.length);
  XmForm* form = nullptr;
  const int status = LoadNewForm(BmUrl::Empty(), stream, false, &form);
  // Released before the status is looked at, so a failed load frees the stream too.
  stream->Release();
  if (status != 0) return status;
  // A nonzero status means the form was not kept. It is then released and the status returned, so
  // the script does not receive a form that KeepTextForm refused.
  if (int kept = KeepTextForm(form, Now())) {
    form->Release();
    return kept;
  }
  result->SetObject(form);
  return 0;
}

// A URL that is already in the list is an error here and not a replacement: the listed form stays
// as it is and the new text is not parsed.
int RegisterFormFromStr(BmObject*, JsArgList* args, JsEnvironment*, const JsSourcePos& position,
                        BmVariant* result) {
  if (args->count < 2) return 16;
  BmUrl url;
  if (int status = ResolveUrlArgument(*(*args)[0], position, &url)) return status;
  const BmStr text = (*args)[1]->ToStr();
  FormRegistry& registry = CurrentFormRegistry();
  {
    std::lock_guard<std::recursive_mutex> guard(registry.formsLock);
    for (XmForm* form : registry.forms) {
      if (!form->url.Equals(url)) continue;
      // For a URL whose text is "a/b.xml" the script sees "Form a/b.xml is already in cache".
      const BmStr message = StrConcatText("Form ", url.ToText());
      return RaiseError(StrConcat(message, BmStr::FromText(" is already in cache")));
    }
  }
  auto* stream = new TReadBufFile(text.Text(), text.length);
  Ref<XmForm> form;
  // The same fetch as in the FetchForm method, but with the script's text as the stream where that
  // one passes null.
  const int status = FetchForm(url, stream, &form);
  stream->Release();
  if (status != 0) return status;
  return SetObjectResult(result, form.get());
}

// Takes only the fragment's text and no URL. When ParseFormFragment fails, its status is returned
// and the result is not set.
int RegisterFormFragment(BmObject*, JsArgList* args, JsEnvironment*, const JsSourcePos&,
                         BmVariant* result) {
  if (args->count < 1) return 16;
  XmForm* form = nullptr;
  if (int status = ParseFormFragment((*args)[0]->ToStr(), &form)) return status;
  return SetObjectResult(result, form);
}

int DropFormsCache(BmObject*, JsArgList* args, JsEnvironment*, const JsSourcePos&, BmVariant*) {
  if (args->count < 1) return 16;
  // The temporary string behind the view lives until the end of this statement, so the view must
  // not be kept beyond the call. The method returns 0 however many forms the pattern matched.
  DropCachedForms(View((*args)[0]->ToStr()));
  return 0;
}

using namespace doc_def_access;
// Each row ties a script name to its function and access class. DropFormsCache stands behind two
// names, so a change to it shows under DropDbPackage as well.
constexpr DocDefMethodRow kFormsMethods[] = {
    {"CreateFormElem", CreateFormElem, kApplication},
    {"LoadForm", LoadForm, kUnrestricted},
    {"LoadMixedForm", LoadMixedForm, kUnrestricted},
    {"FetchForm", FetchForm, kUnrestricted},
    {"GetOptCachedForm", GetOptCachedForm, kApplication},
    {"CreateFormFromStr", CreateFormFromStr, kApplication},
    {"RegisterFormFromStr", RegisterFormFromStr, kUnrestricted},
    {"RegisterFormFragment", RegisterFormFragment, kUnrestricted},
    {"DropFormsCache", DropFormsCache, kUnrestricted},
    {"DropDbPackage", DropFormsCache, kUnrestricted},
};

}  // namespace

// The one function here visible outside the file; the methods above reach scripts through the rows
// it inserts.
void RegisterDocDefFormMethods(JsMethodTable* methods) { InsertDocDefRows(methods, kFormsMethods); }
