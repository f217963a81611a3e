// ScreenForm: one parsed screen form (".xms", root "QARSO-SCREEN"), the
// process-wide cache that parses each URL once, and the light scan of the
// shared sample forms that modules register.
//
// The cache holds counted records: a thread that waited on a parse that
// then failed still holds the record, sees its failed state and reports the
// failure itself. Records that parsed stay cached for the process's life.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "base/bm_str.h"
#include "screens/fa_form_item.h"
#include "util/bm_url.h"

class TFile;
class XmTagReader;

enum ScreenFormScript : uint32_t {
  kScreenInitAction,
  kScreenBeforeInitAction,
  kScreenCloseAction,
  kScreenBeforeSaveAction,
  kScreenSaveAction,
  kScreenOkAction,
  kScreenExitAction,
  kScreenIsDocChangedExpr,
  kScreenScriptCount,
};

struct ScreenForm {
  ScreenForm() = default;
  ScreenForm(const ScreenForm&) = delete;
  ScreenForm& operator=(const ScreenForm&) = delete;
  ~ScreenForm();

  BmUrl url;
  FaScript scripts[kScreenScriptCount];
  BmUrl windowIconUrl;
  FaScript windowIconExpr;
  uint8_t caption = 0;
  uint8_t resize = 0;
  uint8_t maximized = 0;
  uint8_t customFrame = 0;
  uint8_t useContentSize = 0;
  uint8_t owned = 0;
  uint8_t dlgButtons = 0;
  uint8_t printForm = 0;
  uint8_t frequentUpdate = 0;
  uint8_t hasPages = 0;
  uint8_t pageLayout = 0;
  BmUrl layoutUrl;
  BmStr titleBarType;
  std::vector<std::pair<BmStr, BmStr>> extraAttrs;  // the "x-" attributes
  FaFormItem* root = nullptr;                       // owned
  uint32_t itemCounter = 0;
  std::vector<ScreenForm*> usedForms;  // cached records, not owned
  std::vector<uint64_t> sampleNames;   // filled by the light scan
  // Forms made from FORM-DATA-EXPR texts: items copied from them may keep
  // pointers into them, so they live as long as this form.
  std::vector<std::shared_ptr<ScreenForm>> dataForms;

  // Held by the thread that parses the form; re-entrant so that a form
  // that refers to itself gets its partly built record.
  std::recursive_mutex lock;
  // Set under lock when the parse ends; a failed record carries the
  // message its parse raised so that waiters can report it too.
  enum State : uint8_t { kParsing, kParsed, kFailed };
  State state = kParsing;
  int failedStatus = 0;
  BmStr failedMessage;
};

// The cached, fully parsed form of url (not owned by the caller).
[[nodiscard]] int GetScreenForm(const BmUrl& url, ScreenForm** out);
// A new light record of url (sample names only) that the caller owns.
[[nodiscard]] int LoadScreenForm(const BmUrl& url, std::unique_ptr<ScreenForm>* out);

// The full parse of stream into an empty record.
[[nodiscard]] int ParseScreenFormElem(ScreenForm* form, TFile* stream, const BmUrl& source_url);
// The same over a text in memory (a form built from text has the empty URL).
[[nodiscard]] int ParseScreenFormText(ScreenForm* form, const BmStr& text,
                                      const BmUrl& source_url);
// The light scan: the names of the SAMPLE="1" children of the root.
[[nodiscard]] int ScanSampleScreenForm(ScreenForm* form, TFile* stream);

// The item element the reader stands on, under parent; 4 when the tag
// makes no item.
[[nodiscard]] int ParseFaItemElem(XmTagReader* reader, ScreenForm* form, FaFormItem* parent,
                                  FaFormItem** out);
// The item's attributes, then its body.
[[nodiscard]] int ParseTypeAttrs(FaFormItem* item, XmTagReader* reader);
// The children loop of an item body; for the root it stops on the end tag.
[[nodiscard]] int ParseSpecialChild(FaFormItem* item, XmTagReader* reader);

// The sample a reference names: in form, in the forms it uses, then in
// the current application's shared sample forms.
const FaFormItem* FindSampleItem(const ScreenForm& form, const BmStr& reference);
const FaFormItem* FindSharedSampleItem(const BmStr& reference);
// form to add and the forms it uses, each once, into form's used forms.
[[nodiscard]] int AddUsedForm(ScreenForm* form, ScreenForm* added);
// The ITEM element, and an element whose tag is no item tag.
[[nodiscard]] int ParseSampleItem(XmTagReader* reader, ScreenForm* form, FaFormItem* parent,
                                  FaFormItem** out);
[[nodiscard]] int ParseSampleTagItem(XmTagReader* reader, ScreenForm* form, FaFormItem* parent,
                                     FaFormItem** out);
// INHERIT and USE in an item body.
[[nodiscard]] int InheritSample(FaFormItem* item, XmTagReader* reader);
[[nodiscard]] int UseForm(FaFormItem* item, XmTagReader* reader);

// How many times a screen-form file was read since start (for tests and
// benchmarks of the cache).
uint64_t ScreenFormReadCount();
