/*
 * Holds both hook tables as statics built on first use, with fallbacks for an unset list or mode
 * hook.
 */
#include "documents/document_hooks.h"

#include "documents/doc_list.h"

DocumentAppHooks& GetDocumentAppHooks() {
  static DocumentAppHooks hooks;
  return hooks;
}

DocList& CurrentDocList() {
  // Checked on each call, so a hook set later replaces the process list.
  if (auto* fn = GetDocumentAppHooks().current_doc_list) return *fn();
  static DocList* process_list = new DocList();  // lives as long as the process
  return *process_list;
}

bool LdsClientMode() {
  auto* fn = GetDocumentAppHooks().lds_client_mode;
  return fn != nullptr && fn();
}

LdsHooks& GetLdsHooks() {
  static LdsHooks hooks;
  return hooks;
}
