// Registrations of application start-up code: sub-forms and catalogs,
// automatic documents and form mappings, shared sample forms and screen
// forms, save triggers and UI texts.
#include <mutex>
#include <string_view>

#include "app/app_script_hooks.h"
#include "app/current_application.h"
#include "app/xm_application.h"
#include "base/bm_block.h"
#include "base/name_atom_table.h"
#include "base/thread_error.h"
#include "doc_def_member_rows.h"
#include "elements/xm_elem.h"
#include "forms/form_registry.h"
#include "forms/form_settings.h"
#include "forms/xm_form.h"
#include "forms/xm_form_elem.h"
#include "storage/object_doc_url.h"
#include "storage/xm_db.h"
#include "util/url_scheme_table.h"
#include "util/xm_tag_reader.h"

namespace {

// The URL argument at index resolved, and its form fetched into the list.
int FetchArgumentForm(JsArgList* args, uint64_t index, const JsSourcePos& position, BmUrl* url,
                      Ref<XmForm>* form) {
  // The URL is resolved first and stays in url, so a caller can still change its query once the
  // form has been fetched from the unchanged address. A nonzero status from either step ends the
  // call and is passed on as it is.
  if (int status = ResolveUrlArgument(*(*args)[index], position, url)) return status;
  return FetchForm(*url, nullptr, form);
}

// Answers with the text of the URL that the registered sub-form itself carries, not the one passed
// in, so script gets the address the registry settled on.
int SubFormResult(const BmUrl& url, const XmFormElem* element, BmVariant* result) {
  Ref<XmForm> sub_form;
  if (int status = RegisterSubFormUrl(url, element, &sub_form)) return status;
  return SetTextResult(result, sub_form->url.ToText());
}

// Takes a form URL and the path of an element in that form, and registers the element as a form of
// its own. The sub-form's address is the parent's URL with the query replaced.
int RegisterSubForm(BmObject*, JsArgList* args, JsEnvironment*, const JsSourcePos& position,
                    BmVariant* result) {
  if (args->count < 2) return 16;
  BmUrl url;
  Ref<XmForm> form;
  if (int status = FetchArgumentForm(args, 0, position, &url, &form)) return status;
  const BmStr path = (*args)[1]->ToStr();
  // Set only after the fetch above, which has to see the parent's own address. A query in the
  // argument is overwritten: form.xml?a=1 with the path rows becomes form.xml?array_path=rows.
  url.query = StrConcatText("array_path=", path);
  const XmFormElem* element = FindFormElemByPath(form.get(), View(path));
  if (element == nullptr) return 3;
  return SubFormResult(url, element, result);
}

// A catalog form without a record element cannot give a sub-form.
int RegisterCatalogSubForm(BmObject*, JsArgList* args, JsEnvironment*, const JsSourcePos& position,
                           BmVariant* result) {
  if (args->count < 1) return 16;
  BmUrl url;
  Ref<XmForm> form;
  if (int status = FetchArgumentForm(args, 0, position, &url, &form)) return status;
  // Status 3 tells that the form is no catalog, 4 that it is one but its top element is missing or
  // has no children.
  if (!form->catalog) return 3;
  const XmFormElem* top = form->topElem;
  if (top == nullptr || top->children.count == 0) return 4;
  url.query = BmStr::FromText("catalog_elem=1");
  // The first child of the top element is taken as the record, and further children are not looked
  // at. The count test above is what makes index 0 valid.
  return SubFormResult(url, top->children[0], result);
}

int RegisterCatalog(BmObject*, JsArgList* args, JsEnvironment*, const JsSourcePos& position,
                    BmVariant*) {
  if (ObjectModel) return RaiseError("Object model does not support catalogs");
  if (args->count < 2) return 16;
  BmUrl catalog_url;
  if (int status = ResolveUrlArgument(*(*args)[0], position, &catalog_url)) return status;
  if (!SchemeIs(catalog_url, "x-local")) return 3;
  BmUrl form_url;
  Ref<XmForm> form;  // the catalog takes its own reference
  if (int status = FetchArgumentForm(args, 1, position, &form_url, &form)) return status;
  XmDb* db = nullptr;
  // The database is obtained last, so a bad catalog URL or a form that cannot be fetched ends the
  // call before ObtainDb is reached.
  if (int status = GetCurrentApplication()->ObtainDb(catalog_url.host, &db)) return status;
  XmCatalog* catalog = nullptr;
  // The catalog pointer is received only because the call hands it out; script gets nothing but
  // the status.
  return db->RegisterCatalog(form.get(), catalog_url, &catalog);
}

int RegisterAutoDoc(BmObject*, JsArgList* args, JsEnvironment*, const JsSourcePos& position,
                    BmVariant*) {
  if (args->count < 2) return 16;
  BmUrl doc_url;
  BmUrl form_url;
  if (int status = ResolveUrlArgument(*(*args)[0], position, &doc_url)) return status;
  if (int status = ResolveUrlArgument(*(*args)[1], position, &form_url)) return status;
  // Both addresses are only resolved in this method. Unlike RegisterCatalog, it does not fetch the
  // form itself and passes the URL on.
  return RegisterAutoDocForm(doc_url, form_url, false);
}

int GetOptAutoDocForm(BmObject*, JsArgList* args, JsEnvironment*, const JsSourcePos& position,
                      BmVariant* result) {
  if (args->count < 1) return 16;
  BmUrl url;
  if (int status = ResolveUrlArgument(*(*args)[0], position, &url)) return status;
  XmForm* form = nullptr;
  // A failed lookup and a null form both count as having no form: the call succeeds and leaves
  // result untouched. Clearing the thread's error keeps a failure recorded by the lookup from
  // being taken for an error of this successful call.
  if (FindAutoDocForm(url, &form) != 0 || form == nullptr) {
    ClearThreadError();
    return 0;
  }
  return SetObjectResult(result, form);
}

int RegisterFormMappingMethod(BmObject*, JsArgList* args, JsEnvironment*,
                              const JsSourcePos& position, BmVariant*) {
  if (args->count < 2) return 16;
  BmUrl source;
  BmUrl target;
  if (int status = ResolveUrlArgument(*(*args)[0], position, &source)) return status;
  if (int status = ResolveUrlArgument(*(*args)[1], position, &target)) return status;
  // The order of the arguments matters: the first URL is the source of the mapping, the second its
  // target.
  return RegisterFormMapping(source, target);
}

int DeleteAllFormMappingsMethod(BmObject*, JsArgList*, JsEnvironment*, const JsSourcePos&,
                                BmVariant*) {
  DeleteAllFormMappings();
  return 0;
}

int RegisterSharedSampleForm(BmObject*, JsArgList* args, JsEnvironment*,
                             const JsSourcePos& position, BmVariant* result) {
  if (args->count < 1) return 16;
  BmUrl url;
  Ref<XmForm> form;
  if (int status = FetchArgumentForm(args, 0, position, &url, &form)) return status;
  XmApplication* app = GetCurrentApplication();
  {
    // The form is already loaded here, so the exclusive lock covers only the change of the list.
    // The inner block releases it before the result is built, and an early return releases it too.
    std::unique_lock<std::shared_mutex> guard(app->scriptListsLock);
    if (int status = AddSharedSampleForm(form.get())) return status;
  }
  return SetObjectResult(result, form.get());
}

int ScreenFormsAbsent() { return RaiseError("Screen forms are not available"); }

int RegisterSharedSampleScreenForm(BmObject*, JsArgList* args, JsEnvironment*,
                                   const JsSourcePos& position, BmVariant*) {
  if (args->count < 1) return 16;
  BmUrl url;
  if (int status = ResolveUrlArgument(*(*args)[0], position, &url)) return status;
  // The URL is resolved before the hook is tested, so a bad address gives its own status even
  // where screen forms are absent. A null hook turns into a script error instead of a call through
  // null.
  auto hook = GetAppScriptHooks().register_sample_screen_form;
  return hook != nullptr ? hook(GetCurrentApplication(), url) : ScreenFormsAbsent();
}

int ParseScreenForm(BmObject*, JsArgList* args, JsEnvironment*, const JsSourcePos& position,
                    BmVariant*) {
  if (args->count < 1) return 16;
  BmUrl url;
  if (int status = ResolveUrlArgument(*(*args)[0], position, &url)) return status;
  auto hook = GetAppScriptHooks().parse_screen_form;
  return hook != nullptr ? hook(url) : ScreenFormsAbsent();
}

// The METHOD of the element's form named by args[1], appended to list
// under the application's lock of the script-filled lists.
int RegisterTrigger(JsArgList* args, TArray<XmFormElem*> XmApplication::*list) {
  if (args->count < 2) return 16;
  BmObject* object = nullptr;
  // The class check is what makes the static_cast below valid. The error counts arguments from
  // one, while args is indexed from zero.
  if ((*args)[0]->ToObjectOfClass("XmElem", &object) != 0) return RaiseInvalidArgument(1);
  const BmStr name = (*args)[1]->ToStr();
  XmFormElem* method = static_cast<XmElem*>(object)->FormElem->ChildByName(View(name));
  // A child that exists but is not a method gives the same error as a missing one, so only method
  // elements reach the trigger lists.
  if (method == nullptr || !method->IsMethod()) {
    return RaiseError(StrConcatText("No such method: ", name));
  }
  XmApplication* app = GetCurrentApplication();
  std::unique_lock<std::shared_mutex> guard(app->scriptListsLock);
  // The pointer to member lets one body serve both trigger lists. No earlier entry is searched for
  // here, so a method registered twice is appended twice.
  return (app->*list).Append(method);
}

int RegisterTriggerOnBeforeSaveDoc(BmObject*, JsArgList* args, JsEnvironment*, const JsSourcePos&,
                                   BmVariant*) {
  return RegisterTrigger(args, &XmApplication::beforeSaveTriggers);
}

int RegisterTriggerOnSaveDoc(BmObject*, JsArgList* args, JsEnvironment*, const JsSourcePos&,
                             BmVariant*) {
  return RegisterTrigger(args, &XmApplication::saveTriggers);
}

int RegisterUiTextDoc(BmObject*, JsArgList* args, JsEnvironment*, const JsSourcePos& position,
                      BmVariant*) {
  if (args->count < 1) return 16;
  BmUrl url;
  if (int status = ResolveUrlArgument(*(*args)[0], position, &url)) return status;
  auto hook = GetAppScriptHooks().load_ui_text_doc;
  if (hook == nullptr) return RaiseError("UI texts are not available");
  return hook(GetCurrentApplication(), url);
}

// Loads the XML text at the URL, passes its title attributes through localization and returns the
// whole as text. The output is rebuilt token by token, so whatever is not written back in the loop
// is lost.
int ResolveXmlUiLangDataFromUrl(BmObject*, JsArgList* args, JsEnvironment*,
                                const JsSourcePos& position, BmVariant* result) {
  if (args->count < 1) return 16;
  BmUrl url;
  if (int status = ResolveUrlArgument(*(*args)[0], position, &url)) return status;
  TFile* stream = nullptr;
  if (int status = url.Load(UrlLoadOptions(), &stream, nullptr)) return status;
  XmTagReader reader;
  // Text between tags has to come out as tokens too, or it would be missing from the rebuilt
  // output.
  reader.ReportText = true;
  int status = reader.LoadText(stream, url);
  // Released before the status is tested, so the stream is let go on failure as well as on
  // success.
  stream->Release();
  if (status != 0) return status;
  BmBlock out;
  // The loop has two normal ends: the position reaches the text length, or NextToken answers 7
  // when nothing more follows. Other nonzero statuses abandon the output.
  while (reader.Position() < reader.TextLength()) {
    status = reader.NextToken();
    if (status == 7) break;  // the end of the text
    if (status != 0) return status;
    if (reader.IsTag()) {
      for (const char* name : {"TITLE", "LABEL-TITLE", "COL-TITLE"}) {
        // Called for its effect on the current tag, which WriteToken then writes out, so the
        // returned value is dropped. It must stay ahead of WriteToken. Tags without the attribute
        // are skipped by the test before it.
        if (reader.FindAttr(name) != nullptr) (void)reader.FindLocalizedAttr(name);
      }
    }
    reader.WriteToken(&out);
  }
  // Writing in the loop is not checked token by token; the block keeps a status, and this one test
  // covers all the writes.
  if (out.status != 0) return out.status;
  BmStr text;
  if (int copied = text.AssignBytes(out.data, out.size)) return copied;
  result->SetString(std::move(text));
  return 0;
}

using namespace doc_def_access;
// The first column is the name script calls, which can differ from the function's:
// RegisterFormMapping runs RegisterFormMappingMethod, whose name leaves the plain one to the
// function it calls. Only GetOptAutoDocForm, which just looks a form up, has kApplication.
constexpr DocDefMethodRow kRegistrationsMethods[] = {
    {"RegisterSubForm", RegisterSubForm, kUnrestricted},
    {"RegisterSharedSampleForm", RegisterSharedSampleForm, kUnrestricted},
    {"RegisterCatalogSubForm", RegisterCatalogSubForm, kUnrestricted},
    {"RegisterCatalog", RegisterCatalog, kUnrestricted},
    {"RegisterAutoDoc", RegisterAutoDoc, kUnrestricted},
    {"GetOptAutoDocForm", GetOptAutoDocForm, kApplication},
    {"RegisterFormMapping", RegisterFormMappingMethod, kUnrestricted},
    {"DeleteAllFormMappings", DeleteAllFormMappingsMethod, kUnrestricted},
    {"RegisterTriggerOnBeforeSaveDoc", RegisterTriggerOnBeforeSaveDoc, kUnrestricted},
    {"RegisterTriggerOnSaveDoc", RegisterTriggerOnSaveDoc, kUnrestricted},
    {"RegisterUiTextDoc", RegisterUiTextDoc, kUnrestricted},
    {"ResolveXmlUiLangDataFromUrl", ResolveXmlUiLangDataFromUrl, kUnrestricted},
    {"ParseScreenForm", ParseScreenForm, kUnrestricted},
    {"RegisterSharedSampleScreenForm", RegisterSharedSampleScreenForm, kUnrestricted},
};

}  // namespace

// The way into this file from outside, since the functions and the table are in an unnamed
// namespace. A new method is reachable from script only after it has a row in the table.
void RegisterDocDefRegistrationMethods(JsMethodTable* methods) {
  InsertDocDefRows(methods, kRegistrationsMethods);
}
