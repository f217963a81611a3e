// What the application's script object reads of parts of the application
// that other code fills: the UI text document (UI texts), the code source
// files the modules declare (modules) and the shared sample screen forms
// (screen forms). Each owner sets its entry once at start-up; tests set
// fakes and restore the table. Read without a lock. Unset entries answer
// as if the part had nothing: no UI texts, empty lists.
#pragma once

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
};

AppScriptHooks& GetAppScriptHooks();
