/*
 * Forwards each element XML call to its hook, read from the table at the time of the call, or
 * refuses it when none is set.
 */
#include "sql/sql_elem_xml.h"

#include "base/raise_error.h"

namespace {

// RaiseError's own status is dropped so that callers see 3, not supported.
int NotAvailable() {
  (void)RaiseError("Element XML is not available");
  return 3;
}

}  // namespace

SqlElemXmlHooks& GetSqlElemXmlHooks() {
  static SqlElemXmlHooks hooks;
  return hooks;
}

int WriteElemXml(XmElem* element, BmBlock* block) {
  auto* hook = GetSqlElemXmlHooks().writeXml;
  return hook != nullptr ? hook(element, block) : NotAvailable();
}

int ReadElemXmlText(XmElem* element, const BmStr& text) {
  auto* hook = GetSqlElemXmlHooks().readXmlText;
  return hook != nullptr ? hook(element, text) : NotAvailable();
}

int ReadElemXml(XmElem* element, XmTagReader* reader) {
  auto* hook = GetSqlElemXmlHooks().readElemXml;
  return hook != nullptr ? hook(element, reader) : NotAvailable();
}
