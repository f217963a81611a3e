// Which large fields a request may act on through a document's URL.
//
// Storage providers key large fields by their id alone, so a caller who
// may write one document could otherwise name the field of any other.
// Every road that loads, stores or deletes a field for a remote caller (the
// data service and the client API) asks CheckLargeFieldBinding first.
#pragma once

#include <cstdint>

#include "util/bm_url.h"

class XmStorageProvider;

enum class LargeFieldUse : uint8_t { kLoad, kPut, kDelete };

// 0 when the stored document of doc_url may have field id used this way:
// a load or a delete only of an id the stored document refers to; a put
// also of 0 (a new field) or of an id no stored field has. 4 otherwise,
// with no error raised (a load answers as for a missing field, a put or
// a delete is refused by the caller); another status when the document
// cannot be read.
[[nodiscard]] int CheckLargeFieldBinding(const BmUrl& doc_url, XmStorageProvider* provider,
                                         uint64_t id, LargeFieldUse use);
