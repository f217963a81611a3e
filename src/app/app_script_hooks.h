// What the application's script object reads of parts of the application
// that other code fills: the UI text document (UI texts), the code source
// files the modules declare (modules) and the shared sample screen forms
// (screen forms). Each owner sets its entry once at start-up; tests set
// fakes and restore the table. Read without a lock. Unset entries answer
// as if the part had nothing: no UI texts, empty lists.
#pragma once

#include <cstdint>

class BmObject;
class BmUrl;
class JsArray;
class XmApplication;
class XmElem;

struct AppScriptHooks {
  // The root element of app's UI text document with one reference, or null.
  XmElem* (*ui_text_root)(XmApplication* app) = nullptr;
  // Appends one object per code source file of app ("Url", "ServerOnly").
  int (*list_code_source_files)(XmApplication* app, JsArray* out) = nullptr;
  // Appends one object per shared sample screen form of app ("Url",
  // "SamplesDigest").
  int (*list_sample_screen_forms)(XmApplication* app, JsArray* out) = nullptr;
  // LoadScreenForm of url appended to app's shared sample screen forms
  // (screen forms). Unset: "Screen forms are not available" (8).
  int (*register_sample_screen_form)(XmApplication* app, const BmUrl& url) = nullptr;
  // GetScreenForm: url loaded into the screen-form cache. Unset: the same.
  int (*parse_screen_form)(const BmUrl& url) = nullptr;
  // LoadUiTextDoc: the UI text document at url merged into app's UI texts
  // (UI texts). Unset: "UI texts are not available" (8).
  int (*load_ui_text_doc)(XmApplication* app, const BmUrl& url) = nullptr;
  // A new XmSafeElem over element (one reference of its own); every such
  // wrapper takes one process-wide lock around each access, so two scripts
  // on different wrapped elements also wait for each other (client
  // protocols). Unset: "Safe elements are not available" (8).
  BmObject* (*new_safe_elem)(XmElem* element) = nullptr;
  // Monotonic milliseconds of the keep-alive list of text forms (tests make
  // time pass). Unset: the system tick count.
  uint64_t (*tick_count)() = nullptr;
};

AppScriptHooks& GetAppScriptHooks();
