// AppModule: one module of a modular application, a design database named
// after the module that holds its description document
// ("/<base>_module.xml", form x-app://app/qa_module.xml) and its code file
// ("/<base>_module.js", its functions the module's event functions); the
// base name is the module name without one leading "module_" or "conn_".
//
// Owned by the application's module list, in load order, never removed.
// CodeSourceFile: one code file a module registered, listed under the
// application's code-source lock.
#pragma once

#include <cstdint>

#include "base/bm_str.h"
#include "util/bm_url.h"

class XmDoc;

struct AppModule {
  BmStr name;
  XmDoc* descriptionDoc = nullptr;  // one reference, released after init
  XmDoc* moduleObject = nullptr;    // one reference, kept
  BmStr clientStartLib;
  BmStr clientStartMethod;
  bool skipForRestrictedZones = false;

  AppModule() = default;
  AppModule(const AppModule&) = delete;
  AppModule& operator=(const AppModule&) = delete;
  ~AppModule();
};

struct CodeSourceFile {
  BmUrl url;
  uint64_t libraryNamespace = 0;  // 0: not registered
  bool serverOnly = false;
  bool clientOnly = false;
  bool nativeOnly = false;
};

// The module name without one leading "module_" or "conn_".
BmStr ModuleBaseName(const BmStr& name);
