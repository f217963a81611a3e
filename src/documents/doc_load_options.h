// DocLoadOptions (declared with the element reader, elements/
// doc_load_options.h) and DocOpenParams: how a document is read and set up,
// and how its URL is fetched; ParseLoadOptions reads the option text that
// scripts pass (";"-separated name=value pairs).
//
// Both records are plain values copied by Assign; callers start from their
// defaults and set what they need.
#pragma once

#include <cstdint>

#include "base/bm_str.h"
#include "elements/doc_load_options.h"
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
