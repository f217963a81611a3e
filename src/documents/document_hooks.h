// What documents ask of the application (subsystem 10) and of the remote
// data service (subsystem 19), both above this folder.
//
// The application sets DocumentAppHooks once at start-up (its
// XmApplication holds a DocList per application, tenants included); the
// remote data client sets LdsHooks when it is present. Tests set fakes and
// restore them. Read without a lock. The object model switch is the one of
// the form reader (`ObjectModel`, forms/form_settings.h).
#pragma once

#include "util/bm_url.h"

class DocList;

struct DocumentAppHooks {
  // The calling thread's application's document list. Unset: one
  // process-wide list.
  DocList* (*current_doc_list)() = nullptr;
  // LDS client mode: a remote data server serves the shared databases.
  // Unset: off.
  bool (*lds_client_mode)() = nullptr;
};

DocumentAppHooks& GetDocumentAppHooks();
DocList& CurrentDocList();
bool LdsClientMode();

struct LdsHooks {
  // Gives a URL lock back to the remote data server. Unset: nothing.
  void (*unlock_url)(const BmUrl& url) = nullptr;
};

LdsHooks& GetLdsHooks();
