// DocLoadOptions and DocOpenParams: how a document is read and set up, and
// how its URL is fetched; ParseLoadOptions reads the option text that
// scripts pass (";"-separated name=value pairs).
//
// Both records are plain values copied by Assign; callers start from the
// defaults below and set what they need.
#pragma once

#include <cstdint>

#include "base/bm_str.h"
#include "util/bm_url.h"
#include "util/name_value_list.h"

// Load-format codes of the "format" option.
enum DocLoadFormat : uint32_t {
  kDocFormatXml = 0,
  kDocFormatCsv = 1,
  kDocFormatSv = 2,
  kDocFormatWinIni = 3,
  kDocFormatExcel = 4,
  kDocFormatSmml = 5,
  kDocFormatSmmlConv = 6,
};

struct DocLoadOptions {
  uint8_t docsCache = 0;          // "use-docs-сache" (Cyrillic es): the document list
  uint8_t separated = 0;          // no form events, no load event, no expression pass
  uint8_t noWait = 0;             // a document another thread loads: 1 at once
  uint8_t lock = 0;               // "lock": ask for the URL lock
  uint8_t reportNotModified = 0;  // "Not modified" fails with 11
  uint8_t digest = 0;             // "digest": no post-load steps
  uint8_t ignoreTopElemName = 0;  // "ignore-top-elem-name"
  uint8_t tolerateErrors = 0;     // keep a partly read document
  uint8_t dropNamespaces = 0;     // "drop-namespaces"
  uint8_t ignoreForm = 0;         // "ignore-form"
  uint8_t noExpressions = 0;      // no expression pass after the load
  uint8_t allowInlineForm = 0;    // accept QARSO-INLINE-FORM
  uint8_t reserved1 = 0;
  uint8_t reserved2 = 0;
  uint8_t uiText = 0;               // "ui-text"
  uint8_t uiTextValues = 0;         // "ui-text-values"
  uint8_t missingAsNotFound = 0;    // a missing stored file answers 4, not 20
  uint8_t modifiedMark = 1;         // elements made by form binding start modified
  uint32_t format = kDocFormatXml;  // "format"
  char delimiter = ',';             // "delim"
  uint8_t headerLine = 0;           // "header-line"
  uint8_t lowerCaseNames = 1;       // "lower-case-names"
  uint8_t bomCharset = 0;           // "bom-charset"
  uint8_t simulateParse = 0;        // "simulate-parse"
  BmUrl formUrl;                    // "form": forced form

  // Copies every field; returns this record.
  DocLoadOptions& Assign(const DocLoadOptions& source);
};

struct DocOpenParams {
  uint8_t flag0 = 0;
  uint8_t cachedRead = 0;   // read through a read cache (a load format is chosen)
  uint8_t conditional = 0;  // the scheme may answer 11 ("Not modified")
  uint8_t reload = 0;       // load a listed document again
  uint8_t flag4 = 0;
  uint8_t flag5 = 0;
  uint8_t tryLock = 0;  // ask for the URL lock
  uint8_t flag7 = 0;
  NameValueList pairs;
  uint8_t byte0 = 0;
  BmStr text;
  int64_t value1 = 0;
  int64_t value2 = 0;
  uint8_t byte1 = 0;
  uint8_t byte2 = 0;
  uint8_t byte3 = 0;
  BmUrl url;

  DocOpenParams() = default;
  DocOpenParams(const DocOpenParams&) = delete;
  DocOpenParams& operator=(const DocOpenParams&) = delete;

  // Copies every field (the pairs pair by pair). 0, or 5 when memory runs
  // out (the pairs then hold a prefix of the copy).
  [[nodiscard]] int Assign(const DocOpenParams& source);
};

// Fills options from text; fields the text does not name keep their values,
// except the flag options, which are written on every call. 0, or 8 with
// "Invalid load options.", "Unknown load format: <value>" or "Invalid load
// form." raised (fields written before the failure keep their new values).
[[nodiscard]] int ParseLoadOptions(DocLoadOptions* options, const BmStr& text,
                                   const BmUrl& base_url);
