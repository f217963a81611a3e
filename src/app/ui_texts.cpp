/*
 * Builds the tree of UI texts that the current application shows and answers look-ups in it.
 * InitUiTexts has to run first: it fixes the attribute atom of the UI language and makes the empty
 * root into which language, module and main documents are merged. Each source is opened as a
 * private document and merged recursively by element name, and the language file's document is
 * also kept for translating texts by their wording. The runtime reaches all this through hooks
 * that ask for the current application on each call, so one set of hooks serves every tenant.
 */
#include "app/ui_texts.h"

#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "app/current_application.h"
#include "app/xm_application.h"
#include "base/name_atom_table.h"
#include "base/ref.h"
#include "base/runtime_hooks.h"
#include "base/t_read_buf_file.h"
#include "base/ui_text.h"
#include "documents/doc_load_options.h"
#include "documents/xm_doc.h"
#include "elements/doc_load_options.h"
#include "elements/elem_dynamic.h"
#include "elements/xm_elem.h"
#include "forms/form_load_env.h"
#include "forms/xm_form.h"
#include "forms/xm_form_elem.h"
#include "host/disk_files.h"
#include "storage/xm_db_spec.h"
#include "util/file_access.h"
#include "util/file_path.h"
#include "util/ui_language_hooks.h"
#include "util/url_scheme_table.h"

namespace {

uint64_t Atom(const char* name) { return MemberNameTable().InternText(name); }

// The text of the element's XML attribute of that name atom.
bool FindAttr(XmElem* elem, uint64_t atom, BmStr* out) {
  XmFormElem* form_elem = elem->FormElem;
  // Held for the whole scan, because the attribute list belongs to the form definition and not to
  // the element.
  std::shared_lock<std::shared_mutex> guard(FormDefinitionLock(form_elem));
  for (const FormAttr* attr : form_elem->dynAttrs) {
    if (attr->name == atom) {
      *out = attr->value;
      return true;
    }
  }
  return false;
}

// The private document at url (one reference for the caller).
int OpenPrivate(const BmUrl& url, TFile* stream, XmDoc** out) {
  DocOpenParams params;
  DocLoadOptions options;
  return FetchDoc(url, stream, params, options, out);
}

// Replaces from left to right and goes on after the inserted text, so a replacement is never
// searched again: "a|||b" with "||" gives "a", CR LF, "|b". from must not be empty, or the loop
// would not end. When the result cannot be stored the text comes back unchanged.
BmStr ReplaceAll(const BmStr& text, const char* from, const char* to) {
  std::string out(text.Text(), text.length);
  const size_t from_length = std::strlen(from);
  const size_t to_length = std::strlen(to);
  for (size_t at = out.find(from); at != std::string::npos; at = out.find(from, at + to_length)) {
    out.replace(at, from_length, to);
  }
  BmStr result;
  if (result.AssignBytes(out.data(), out.size()) != 0) return text;
  return result;
}

// Merges source into target (MergeUiTextElem): the text of the source, in
// the language chosen at start-up, replaces the target's unless a language
// file gave it one already; children are matched by name and made when
// missing.
int MergeUiTextElem(XmApplication* app, XmElem* target, XmElem* source) {
  // With the switch on, the first value given to an element stays, and the merge of that branch
  // ends here, children included. With it off, a later document overwrites an earlier one.
  if (app->uiTextSwitch) {
    std::shared_lock<std::shared_mutex> guard(app->uiTextsLock);
    if (target->HasValue()) return 0;
  }
  BmStr text;
  // The first attribute present wins. For "de" the order is "lang-de:VALUE", "lang-en:VALUE",
  // "VALUE"; for "ru", where the switch is off, the English one is passed over.
  const bool found = FindAttr(source, app->uiLangValueAtom, &text) ||
                     (app->uiTextSwitch && FindAttr(source, Atom("lang-en:VALUE"), &text)) ||
                     FindAttr(source, Atom("VALUE"), &text);
  if (found) {
    BmStr expanded;
    // The code runs outside the lock: it may read UI texts itself.
    if (int status = ExpandHashCodeExprs(text, JsSourcePos(), &expanded)) return status;
    // Runs after the expansion, so line breaks and names in the output of "##" code are treated
    // too. With the switch off the text is stored as expanded.
    if (app->uiTextSwitch) expanded = FinishUiText(expanded);
    std::unique_lock<std::shared_mutex> guard(app->uiTextsLock);
    if (int status = target->SetValueFromText(expanded)) return status;
  }
  for (uint64_t i = 0; i < source->Children.count; ++i) {
    XmElem* source_child = source->Children[i];
    const uint64_t name = source_child->NameAtom();
    XmElem* target_child = nullptr;
    {
      // Look-up and creation share one exclusive hold, so two merges cannot both add a child of
      // the same name. The lock ends before the recursion, which takes it again and would deadlock
      // on this non-recursive mutex.
      std::unique_lock<std::shared_mutex> guard(app->uiTextsLock);
      target_child = target->FindChildByName(name);
      if (target_child == nullptr) {
        target_child = NewDynamicElem(target, name, source_child->FormElem->type);
        if (target_child == nullptr) return 5;
        if (int status = target->AppendChild(target_child)) {
          target_child->Release();
          return status;
        }
      }
    }
    if (int status = MergeUiTextElem(app, target_child, source_child)) return status;
  }
  return 0;
}

int MergeIntoUiTexts(XmApplication* app, XmDoc* source) {
  if (app->uiTexts == nullptr || source->TopElem() == nullptr) return 0;
  return MergeUiTextElem(app, app->uiTexts->TopElem(), source->TopElem());
}

int LoadUiLanguageFile(XmApplication* app) {
  // Set ahead of the merge below, which reads it to allow the English fallback and to finish the
  // texts.
  app->uiTextSwitch = true;
  const BmStr program_dir = GetAppDirectoryPath();
  const BmStr misc = JoinPath(program_dir, BmStr::FromText("misc"));
  const BmStr name =
      StrConcat(StrConcatText("ui_text_", app->uiLanguage.Get()), BmStr::FromText(".xml"));
  // For "de" this gives "misc/ui_lang/ui_text_de.xml" under the program folder when "misc" exists
  // there, else "ui_text_de.xml" in the program folder itself. Only the folder is tested; a
  // missing file shows up as the failure to open it.
  const BmStr path = IsDirectoryPath(misc.Text())
                         ? JoinPath(misc, StrConcat(BmStr::FromText("ui_lang/"), name))
                         : JoinPath(program_dir, name);
  XmDoc* doc = nullptr;
  if (int status = OpenPrivate(FilePathToFileUrl(path.Text()), nullptr, &doc)) return status;
  if (app->uiLangDoc != nullptr) app->uiLangDoc->Release();
  // The reference from the load passes to the application, since FindUiTextValue searches this
  // document long after the merge.
  app->uiLangDoc = doc;
  return MergeIntoUiTexts(app, doc);
}

// The runtime's view of an application's UI text document.
class AppUiTextView : public UiTextDocument {
 public:
  Node Root() const override {
    XmApplication* app = GetCurrentApplication();
    return app->uiTexts != nullptr ? app->uiTexts->TopElem() : nullptr;
  }
  Node FindChild(Node node, std::string_view name) const override {
    if (node == nullptr) return nullptr;
    // Identifiers come from callers and outside input: looked up, never
    // interned.
    uint64_t atom = 0;
    if (!MemberNameTable().FindAtom(name.data(), name.size(), &atom)) return nullptr;
    std::shared_lock<std::shared_mutex> guard(GetCurrentApplication()->uiTextsLock);
    return static_cast<const XmElem*>(node)->FindChildByName(atom);
  }
  BmStr GetValueText(Node node) const override {
    BmStr text;
    if (node == nullptr) return text;
    // Keeps merges from replacing the value while it is read. The cast is needed because the view
    // hands out const nodes and the element's getter is not const.
    std::shared_lock<std::shared_mutex> guard(GetCurrentApplication()->uiTextsLock);
    const_cast<XmElem*>(static_cast<const XmElem*>(node))->GetValueText(&text);
    return text;
  }
};

}  // namespace

int InitUiTexts() {
  XmApplication* app = GetCurrentApplication();
  // Must come before any merge, which looks up the language's own text by this atom.
  app->uiLangValueAtom = Atom(
      StrConcat(StrConcatText("lang-", app->uiLanguage.Get()), BmStr::FromText(":VALUE")).Text());
  static const char kEmptyUiText[] = "<UiText></UiText>";
  // The size leaves out the terminating zero, which is no part of the XML.
  TReadBufFile stream(kEmptyUiText, sizeof(kEmptyUiText) - 1);
  XmDoc* doc = nullptr;
  if (int status = OpenPrivate(BmUrl(), &stream, &doc)) return status;
  {
    std::unique_lock<std::shared_mutex> guard(app->uiTextsLock);
    if (app->uiTexts != nullptr) app->uiTexts->Release();
    app->uiTexts = doc;
  }
  const BmStr language = app->uiLanguage.Get();
  const char* id = language.Text();
  if (std::strcmp(id, "en") == 0 || std::strcmp(id, "ru") == 0 || std::strcmp(id, "ua") == 0) {
    // For these languages the switch is not turned on and no language document is loaded, so texts
    // come from the merged documents alone.
    return 0;
  }
  return LoadUiLanguageFile(app);
}

int LoadUiTextDoc(const BmUrl& url) {
  XmDoc* doc = nullptr;
  if (int status = OpenPrivate(url, nullptr, &doc)) return status;
  const int status = MergeIntoUiTexts(GetCurrentApplication(), doc);
  // Unlike the language file, this document is needed only during the merge, so its reference is
  // given back whether or not the merge succeeded.
  doc->Release();
  return status;
}

int LoadMainUiTextDoc() {
  XmApplication* app = GetCurrentApplication();
  XmDbSpec* spec = app->ObtainDbSpec(BmStr::FromText("app"));
  if (spec == nullptr) return 5;
  const BmStr path =
      JoinPath(spec->GetStorageDirectory(app->databases), BmStr::FromText("qa_ui_text.xml"));
  if (!PathExists(path.Text())) return 0;
  // Until the database URL schemes are registered the design file is read
  // as the file it is.
  if (FindUrlScheme(BmStr::FromText("x-app")) == nullptr) {
    return LoadUiTextDoc(FilePathToFileUrl(path.Text()));
  }
  BmUrl url;
  if (int status = url.Parse("x-app://app/qa_ui_text.xml", BmUrl::Empty())) return status;
  return LoadUiTextDoc(url);
}

bool FindUiTextValue(const BmStr& ru_text, const BmStr& en_text, BmStr* out) {
  XmApplication* app = GetCurrentApplication();
  if (app->uiLangDoc == nullptr || app->uiLangDoc->TopElem() == nullptr) return false;
  XmElem* other = app->uiLangDoc->TopElem()->FindChildByName(Atom("OTHER"));
  if (other == nullptr) return false;
  const uint64_t ru_atom = Atom("lang-ru:VALUE");
  const uint64_t en_atom = Atom("lang-en:VALUE");
  XmElem* ru_only = nullptr;
  XmElem* en_only = nullptr;
  XmElem* chosen = nullptr;
  for (XmElem* entry : other->Children) {
    BmStr text;
    // Length and bytes are compared, so case and spaces count and a zero inside a text does not
    // cut the comparison short.
    const bool ru = FindAttr(entry, ru_atom, &text) && text.length == ru_text.length &&
                    std::memcmp(text.Text(), ru_text.Text(), text.length) == 0;
    const bool en = !en_text.IsEmpty() && FindAttr(entry, en_atom, &text) &&
                    text.length == en_text.length &&
                    std::memcmp(text.Text(), en_text.Text(), text.length) == 0;
    // A match on both texts ends the search even after single matches: with entry 1 matching the
    // Russian text and entry 2 both, entry 2 is chosen.
    if (ru && en) {
      chosen = entry;
      break;
    }
    if (ru && ru_only == nullptr) ru_only = entry;
    if (en && en_only == nullptr) en_only = entry;
  }
  if (chosen == nullptr) chosen = ru_only != nullptr ? ru_only : en_only;
  BmStr value;
  // A chosen entry without "VALUE" answers false with the output untouched; the other candidate is
  // not tried.
  if (chosen == nullptr || !FindAttr(chosen, Atom("VALUE"), &value)) return false;
  *out = FinishUiText(value);
  return true;
}

BmStr FinishUiText(const BmStr& text) {
  return SubstituteProductName(ReplaceAll(text, "||", "\r\n"));
}

BmStr SubstituteProductName(const BmStr& text) {
  if (std::strcmp(GetCurrentApplication()->appId.Text(), "Brenmoor") != 0) return text;
  return ReplaceAll(text, "Olvane", "Brenmoor");
}

void InstallUiTextHooks() {
  // The view has no state of its own, so one instance can stand for the texts of whichever
  // application is current.
  static AppUiTextView view;
  GetRuntimeHooks().ui_text_document = []() -> const UiTextDocument* {
    // Null until InitUiTexts has made the document, which tells the runtime that there are no
    // texts to search.
    return GetCurrentApplication()->uiTexts != nullptr ? &view : nullptr;
  };
  GetRuntimeHooks().ui_language = [] { return GetCurrentApplication()->uiLanguage.Get(); };
  UiLanguageHooks& hooks = GetUiLanguageHooks();
  hooks.ui_language = [] { return GetCurrentApplication()->uiLanguage.Get(); };
  hooks.ui_texts_loaded = [] { return GetCurrentApplication()->uiTextSwitch; };
  hooks.find_ui_text_value = &FindUiTextValue;
}
