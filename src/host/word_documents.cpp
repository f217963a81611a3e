// The document conversions of Word automation (word_automation.h).
#include <strings.h>

#include <chrono>
#include <cstring>
#include <initializer_list>
#include <thread>

#include "base/bm_block.h"
#include "base/ole_value.h"
#include "base/runtime_hooks.h"
#include "base/t_file.h"
#include "base/t_read_buf_file.h"
#include "host/disk_files.h"
#include "host/ole_call.h"
#include "host/session_items.h"
#include "host/word_automation.h"
#include "util/compound_html.h"
#include "util/directory_tree.h"
#include "util/file_access.h"
#include "util/file_path.h"
#include "util/temp_file_name.h"

namespace {

constexpr int32_t kFormatHtml = 8;
constexpr int32_t kFormatText = 2;
constexpr int32_t kEndOfStory = 6;  // Selection.EndKey unit
constexpr int32_t kDoNotSaveChanges = 0;
constexpr uint64_t kCopyPiece = 8192;

// One reference, released when it goes or is replaced.
class DispatchRef {
 public:
  DispatchRef() = default;
  DispatchRef(const DispatchRef&) = delete;
  DispatchRef& operator=(const DispatchRef&) = delete;
  ~DispatchRef() { Reset(); }

  IDispatch* get() const { return object_; }
  IDispatch** Out() {
    Reset();
    return &object_;
  }
  void Reset() {
    if (object_ != nullptr) object_->Release();
    object_ = nullptr;
  }

 private:
  IDispatch* object_ = nullptr;
};

// A text argument, freed when it goes.
class TextArg {
 public:
  explicit TextArg(const BmStr& text) : value(OleText(text.Text())) {}
  TextArg(const TextArg&) = delete;
  TextArg& operator=(const TextArg&) = delete;
  ~TextArg() { VariantClear(&value); }
  VARIANT value;
};

// Calls a member that answers an object; 3 when the answer is no object.
int GetObjectMember(IDispatch* object, const char16_t* name, uint16_t flags, DispatchRef* out,
                    std::initializer_list<VARIANT> args = {}) {
  VARIANT result;
  int status = InvokeOleMember(object, name, flags, &result, args);
  if (status == 0) {
    if (result.vt == VT_DISPATCH && result.pdispVal != nullptr) {
      *out->Out() = result.pdispVal;
      result.vt = VT_EMPTY;  // the reference moved to out
    } else {
      status = 3;
    }
  }
  VariantClear(&result);
  return status;
}

int CallMember(IDispatch* object, const char16_t* name, std::initializer_list<VARIANT> args = {}) {
  return InvokeOleMember(object, name, DISPATCH_METHOD, nullptr, args);
}

bool WordDebugMarkerExists() {
  BmStr marker = JoinPath(GetAppDirectoryPath(), BmStr::FromText("_word_debug"));
  return PathExists(marker.Text());
}

// Word for one operation: started with alerts off and, when asked and the
// marker exists, visible. Unless Quit was called or the session is left to
// the user, Word is quit (no arguments) when the session goes.
class WordSession {
 public:
  WordSession() = default;
  WordSession(const WordSession&) = delete;
  WordSession& operator=(const WordSession&) = delete;
  ~WordSession() {
    if (app_.get() != nullptr && !quit_ && !leave_open_) Quit({});
  }

  [[nodiscard]] int Start(bool debug_visibility) {
    if (int status = StartWordApplication(app_.Out())) return status;
    if (debug_visibility && WordDebugMarkerExists()) {
      if (int status = MakeVisible()) return status;
    }
    (void)InvokeOleMember(app(), u"DisplayAlerts", DISPATCH_PROPERTYPUT, nullptr, {OleInt(0)});
    return 0;
  }
  [[nodiscard]] int MakeVisible() {
    return InvokeOleMember(app(), u"Visible", DISPATCH_PROPERTYPUT, nullptr, {OleInt(1)});
  }
  void Quit(std::initializer_list<VARIANT> args) {
    quit_ = true;
    (void)CallMember(app(), u"Quit", args);
  }
  void LeaveOpen() { leave_open_ = true; }
  IDispatch* app() const { return app_.get(); }

 private:
  DispatchRef app_;
  bool quit_ = false;
  bool leave_open_ = false;
};

// A fresh folder in the program's temporary folder.
int MakeTempFolder(BmStr* dir) {
  if (int status = MakeTempFileName(dir, "")) return status;
  return MakeDirectory(dir->Text());
}

// Deletes the folder, or leaves it to a later run when that fails.
void RemoveTempFolder(const BmStr& dir) {
  if (DeleteDirectoryTree(dir) != 0) (void)RegisterSessionTempItem(dir);
}

// The folder is removed when the scope ends, unless kept.
class TempFolder {
 public:
  TempFolder() = default;
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder() {
    if (made_ && !kept_) RemoveTempFolder(dir_);
  }
  [[nodiscard]] int Make(const char* file_name) {
    if (int status = MakeTempFolder(&dir_)) return status;
    made_ = true;
    file_ = JoinPath(dir_, BmStr::FromText(file_name));
    return 0;
  }
  void Remove() {
    if (made_ && !kept_) RemoveTempFolder(dir_);
    made_ = false;
  }
  // Leaves the folder to the clean-up of a later run.
  void LeaveToLaterRun() {
    kept_ = true;
    (void)RegisterSessionTempItem(dir_);  // only the record can fail; the folder stays
  }
  const BmStr& file() const { return file_; }

 private:
  BmStr dir_;
  BmStr file_;
  bool made_ = false;
  bool kept_ = false;
};

// Word 97 keeps its HTML export in a converter; its save format, 3 when it
// is not an integer. Running out of converters tells the user that the web
// authoring component is missing.
int FindHtmlConverterFormat(IDispatch* app, int32_t* format) {
  DispatchRef converters;
  if (int status = GetObjectMember(app, u"FileConverters", DISPATCH_PROPERTYGET, &converters)) {
    return status;
  }
  for (int32_t n = 1;; ++n) {
    DispatchRef converter;
    if (int status =
            GetObjectMember(converters.get(), u"Item", DISPATCH_METHOD | DISPATCH_PROPERTYGET,
                            &converter, {OleInt(n)})) {
      WriteHostMessage("Web authoring component of Microsoft Word is not installed");
      return status;
    }
    VARIANT class_name;
    if (InvokeOleMember(converter.get(), u"ClassName", DISPATCH_PROPERTYGET, &class_name) == 0 &&
        class_name.vt == VT_BSTR && strcasecmp(BstrToStr(class_name.bstrVal).Text(), "HTML") == 0) {
      VariantClear(&class_name);
      VARIANT save_format;
      int status =
          InvokeOleMember(converter.get(), u"SaveFormat", DISPATCH_PROPERTYGET, &save_format);
      if (status == 0 && save_format.vt != VT_I4) status = 3;
      if (status == 0) *format = save_format.lVal;
      VariantClear(&save_format);
      return status;
    }
    VariantClear(&class_name);
  }
}

// Word 97 saves frames badly: they go, the last first, until one refuses.
void DeleteFrames(IDispatch* document) {
  DispatchRef frames;
  if (GetObjectMember(document, u"Frames", DISPATCH_PROPERTYGET, &frames) != 0) return;
  VARIANT count;
  if (InvokeOleMember(frames.get(), u"Count", DISPATCH_PROPERTYGET, &count) != 0 ||
      count.vt != VT_I4) {
    VariantClear(&count);
    return;
  }
  for (int32_t n = count.lVal; n >= 1; --n) {
    DispatchRef frame;
    if (GetObjectMember(frames.get(), u"Item", DISPATCH_METHOD | DISPATCH_PROPERTYGET, &frame,
                        {OleInt(n)}) != 0 ||
        CallMember(frame.get(), u"Delete") != 0) {
      return;
    }
  }
}

// The application's version text begins with "8." for Word 97.
int IsWord97(IDispatch* app, bool* word97) {
  VARIANT version;
  int status = InvokeOleMember(app, u"Version", DISPATCH_PROPERTYGET, &version);
  if (status == 0) {
    BmVariant value;
    VariantToValue(version, &value);
    BmStr text = value.ToStr();
    *word97 = strncmp(text.Text(), "8.", 2) == 0;
  }
  VariantClear(&version);
  return status;
}

// Documents.Add, on the template when one is given; a refusal is 3.
int AddDocument(IDispatch* app, const BmStr& template_path, DispatchRef* document) {
  DispatchRef documents;
  if (int status = GetObjectMember(app, u"Documents", DISPATCH_PROPERTYGET, &documents)) {
    return status;
  }
  if (template_path.IsEmpty()) {
    if (GetObjectMember(documents.get(), u"Add", DISPATCH_METHOD, document) != 0) return 3;
  } else {
    TextArg path(template_path);
    if (GetObjectMember(documents.get(), u"Add", DISPATCH_METHOD, document, {path.value}) != 0) {
      return 3;
    }
  }
  return 0;
}

// Documents.Open(path, no conversion prompt, read-only). A refused Open is
// 13, or with keep_raised a raised error (8) as it stands.
int OpenDocument(IDispatch* app, const BmStr& path, bool keep_raised, DispatchRef* document) {
  DispatchRef documents;
  if (int status = GetObjectMember(app, u"Documents", DISPATCH_PROPERTYGET, &documents)) {
    return status;
  }
  TextArg name(path);
  int status = GetObjectMember(documents.get(), u"Open", DISPATCH_METHOD, document,
                               {name.value, OleBool(false), OleBool(true)});
  if (status == 0 || (keep_raised && status == 8)) return status;
  return 13;
}

// Writes the file to out in pieces; each write's status is kept as out's.
int CopyFileToStream(const BmStr& path, TFile* out) {
  TFile* in = nullptr;
  if (int status = OpenFileStream(path, &in, kFileModeRead, kFileOpenExisting)) return status;
  uint8_t piece[kCopyPiece];
  int status = 0;
  for (;;) {
    uint64_t count = 0;
    status = in->Read(piece, sizeof piece, &count);
    if (status == 7) {
      status = 0;
      break;
    }
    if (status != 0) break;
    uint64_t written = 0;
    status = out->Write(piece, count, &written);
    out->status = status;
    if (status != 0) break;
  }
  (void)in->Close();  // a reading stream has nothing left to lose
  return status;
}

// Writes content into the folder's file: compound HTML unpacked with its
// attachments, anything else as it stands.
int WriteContentFile(const BmStr& content, bool compound, const BmStr& file) {
  if (!compound) return WriteStringToFile(file, content);
  TReadBufFile in(content.Text(), content.length);
  return ExtractCompoundHtmlToDir(&in, file);
}

void Sleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace

int ConvertWordToHtml(const BmStr& path, TFile* out) {
  WordSession word;
  if (int status = word.Start(true)) return status;
  bool word97 = false;
  if (int status = IsWord97(word.app(), &word97)) return status;
  int32_t format = kFormatHtml;
  if (word97) {
    if (int status = FindHtmlConverterFormat(word.app(), &format)) return status;
  }
  DispatchRef document;
  if (int status = OpenDocument(word.app(), path, true, &document)) return status;
  if (word97) DeleteFrames(document.get());

  TempFolder folder;
  if (int status = folder.Make("1.htm")) return status;
  TextArg file(folder.file());
  if (CallMember(document.get(), u"SaveAs", {file.value, OleInt(format)}) != 0) return 13;
  (void)CallMember(document.get(), u"Close", {OleInt(kDoNotSaveChanges)});
  document.Reset();
  word.Quit({OleInt(0)});
  if (word97) Sleep(600);  // Word 97 finishes writing after it answers

  BmBlock html;
  int status = BuildCompoundHtmlFromFile(folder.file(), &html);
  if (status == 0 && html.size > 0) {
    uint64_t written = 0;
    status = out->Write(html.data, html.size, &written);
    out->status = status;
  }
  return status;
}

int GetWordPlainText(const BmStr& path, TFile* out) {
  WordSession word;
  if (int status = word.Start(false)) return status;
  DispatchRef document;
  if (int status = OpenDocument(word.app(), path, false, &document)) return status;
  TempFolder folder;
  if (int status = folder.Make("1.txt")) return status;
  TextArg file(folder.file());
  if (CallMember(document.get(), u"SaveAs", {file.value, OleInt(kFormatText)}) != 0) return 13;
  (void)CallMember(document.get(), u"Close");
  document.Reset();
  word.Quit({});
  return CopyFileToStream(folder.file(), out);
}

int ConvertHtmlToWord(const BmStr& destination, const BmStr& html, const BmStr& template_path) {
  WordSession word;
  if (int status = word.Start(true)) return status;
  DispatchRef document;
  if (int status = AddDocument(word.app(), template_path, &document)) return status;
  DispatchRef selection;
  if (int status = GetObjectMember(word.app(), u"Selection", DISPATCH_PROPERTYGET, &selection)) {
    return status;
  }
  TempFolder folder;
  if (int status = folder.Make("1.htm")) return status;
  if (int status = WriteContentFile(html, true, folder.file())) return status;
  if (!template_path.IsEmpty()) {
    (void)CallMember(selection.get(), u"EndKey", {OleInt(kEndOfStory)});
  }
  TextArg file(folder.file());
  (void)CallMember(selection.get(), u"InsertFile", {file.value});  // Word reports its own trouble
  TextArg target(destination);
  int status = CallMember(document.get(), u"SaveAs", {target.value}) == 0 ? 0 : 3;
  folder.Remove();
  (void)CallMember(document.get(), u"Close", {OleInt(kDoNotSaveChanges)});
  return status;
}

int RunWordExecute(const BmStr& action, const BmStr& content, const BmStr& content_type,
                   const BmStr& template_path) {
  WordSession word;
  if (int status = word.Start(true)) return status;
  DispatchRef document;
  if (int status = AddDocument(word.app(), template_path, &document)) return status;
  DispatchRef selection;
  if (int status = GetObjectMember(word.app(), u"Selection", DISPATCH_PROPERTYGET, &selection)) {
    return status;
  }
  const char* type = content_type.Text();
  const char* name = strcasecmp(type, "text/plain") == 0 ? "1.txt"
                     : strcasecmp(type, "text/rtf") == 0 ? "1.rtf"
                                                         : "1.htm";
  TempFolder folder;
  if (int status = folder.Make(name)) return status;
  bool compound = strcasecmp(type, "text/html") == 0;
  if (int status = WriteContentFile(content, compound, folder.file())) return status;
  if (!template_path.IsEmpty()) {
    (void)CallMember(selection.get(), u"EndKey", {OleInt(kEndOfStory)});
  }
  TextArg file(folder.file());
  (void)CallMember(selection.get(), u"InsertFile", {file.value});
  bool print = strcmp(action.Text(), "print") == 0;
  if (print) {
    (void)CallMember(document.get(), u"PrintOut");
    Sleep(1000);  // the print job is handed over before Word quits
  } else if (int status = word.MakeVisible()) {
    return status;
  }
  // Word may still read the file (printing, or the user's open document).
  folder.LeaveToLaterRun();
  if (print) {
    (void)CallMember(document.get(), u"Close", {OleInt(kDoNotSaveChanges)});
  } else {
    word.LeaveOpen();
  }
  return 0;
}
