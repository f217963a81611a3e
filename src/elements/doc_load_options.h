// DocLoadOptions: how a document (or an element) is read from XML and set
// up.
//
// The record belongs to the documents folder, which fills it (from the
// option text of scripts, ParseLoadOptions) and reads most of it; it is
// kept here because the element reader below the documents reads four of
// its flags (DropNamespaces, UiText, UiTextValues, SimulateParse). A
// value-initialised record is the plain load of XML text.
#pragma once

#include <cstdint>

#include "util/bm_url.h"

struct DocLoadOptions {
  uint8_t DocsCache = 0;          // open through the application's document list
  uint8_t Separated = 0;          // no form events at binding, no load event, no expressions
  uint8_t NoWait = 0;             // a document another thread loads: 1 at once
  uint8_t Lock = 0;               // ask for the URL lock
  uint8_t ReportNotModified = 0;  // "Not modified" fails with 11
  uint8_t Digest = 0;             // no post-load steps; free form keeps its root tag only
  uint8_t IgnoreTopElemName = 0;  // read the root tag even when its name differs
  uint8_t TolerateErrors = 0;     // keep a partly read document
  // Child tag names are matched without their namespace prefix.
  uint8_t DropNamespaces = 0;
  uint8_t IgnoreForm = 0;       // no form looked for in the XML
  uint8_t NoExpressions = 0;    // no expression pass after the load
  uint8_t AllowInlineForm = 0;  // accept a document that begins with an inline form
  uint8_t Reserved1 = 0;
  uint8_t Reserved2 = 0;
  // The VALUE attribute of string elements (for the user's language) gives
  // the value; "##" code in it is run.
  uint8_t UiText = 0;
  // "##" code in the text of string elements is run.
  uint8_t UiTextValues = 0;
  uint8_t MissingAsNotFound = 0;  // a missing stored file answers 4, not 20
  uint8_t ModifiedMark = 1;       // elements made by form binding start modified
  uint32_t Format = 0;            // load format: 0 XML, 1 csv ... 6 smml-conv
  char Delimiter = ',';           // field separator of delimited text
  uint8_t HeaderLine = 0;         // the first line holds column names
  uint8_t LowerCaseNames = 1;     // column names are lower-cased
  uint8_t BomCharset = 0;         // text without a byte-order mark in the default charset
  // Attributes of a tag are not applied to same-named children.
  uint8_t SimulateParse = 0;
  BmUrl FormUrl;  // force this form instead of the one the XML names

  // Copies every field; returns this record.
  DocLoadOptions& Assign(const DocLoadOptions& source) {
    if (this != &source) *this = source;
    return *this;
  }
};
