// Which large fields a request or a save may act on through a document.
//
// A large field belongs to the document it was stored under, and a
// provider that records owners (XmStorageProvider::GetLargeFieldOwner)
// keeps that beside the field. A caller who may write one document could
// otherwise name the field of any other: in a request's field id, or in an
// EXT-OBJECT-ID of the document it stores. Every road that loads, stores
// or deletes a field for a remote caller (the data service and the client
// API) asks CheckLargeFieldBinding first; every save of an object document
// asks CheckDocOwnsLargeFields before anything is stored.
//
// A field stored before owners were recorded counts as the document's when
// the document as stored names it; the load road records the first stored
// document loaded that names such a field as its owner
// (ClaimLargeFieldsOfTree). A provider that records no owners at all is
// left to that rule alone.
#pragma once

#include <cstdint>

#include "util/bm_url.h"

class XmDoc;
class XmElem;
class XmStorageProvider;

enum class LargeFieldUse : uint8_t { kLoad, kPut, kDelete };

// 0 when the document of doc_url may have field id used this way: a field
// it owns, or one without an owner record or lost that its stored copy
// names; a put also of 0 (a new field), and where the provider records no
// owners of an id no stored field has.
// 4 otherwise, with no error raised (a load answers as for a missing
// field, a put or a delete is refused by the caller); another status when
// the owner or the stored document cannot be read.
[[nodiscard]] int CheckLargeFieldBinding(const BmUrl& doc_url, XmStorageProvider* provider,
                                         uint64_t id, LargeFieldUse use);

// 0 when every large-field id that doc's tree names (EXT-OBJECT-ID) may
// stay in it: a field doc owns; one stored before owners were recorded
// that the stored document of doc's URL names (then claimed for doc); an
// id no stored field has, where missing_allowed (a copy that comes before
// its fields) or the stored document names it (a field lost since); any id
// of a provider that records no owners. 4 with no error raised otherwise;
// another status when an owner or the stored document cannot be read.
// *refused (may be null) receives the refused id.
[[nodiscard]] int CheckDocOwnsLargeFields(XmDoc* doc, XmStorageProvider* provider,
                                          bool missing_allowed, uint64_t* refused);

// Records doc_url as the owner of each field that element's subtree names
// and that has no owner recorded. A claim that fails is left for the next
// load; nothing is raised.
void ClaimLargeFieldsOfTree(const BmUrl& doc_url, XmStorageProvider* provider, XmElem* element);

// Raises "Large field 0x<16 hex digits> does not belong to this document"
// and answers its status (8): the refusal of a save or a provider's store,
// load or deletion through a document that does not own the field.
[[nodiscard]] int RaiseForeignLargeField(uint64_t id);
