// The client API's document and large-field methods under "/api/qarso/":
// GetDoc answers a document as XML, PutDoc stores a posted document (by
// the desktop protocol's save path, client_doc_save.h), GetLargeField
// answers the bytes of one large field, PutLargeField and
// PutLargeFieldFromUrl store one. Arguments are query parameters; the
// store methods answer a short JSON object.
//
// Access: GetDoc authenticates the caller itself (an anonymous restricted
// zone reads only the URLs it lists) and checks the read access of the URL
// and of the document's top element; the other four are authenticated by
// the dispatcher, GetLargeField then checks the read access of the
// document's URL and the three stores its save access (403 when refused).
// GetDoc reads only database URLs ("x-local", "x-db-obj", "x-app").
#pragma once

#include <cstdint>

#include "documents/large_field_binding.h"

class BmUrl;
class KvTrans;
class XmStorageProvider;

// 0 outside a restricted zone or for a URL the request's zone lists; else
// "Not allowed in restricted zone" (8). Every protocol that reads a
// document or file for a zone's request asks it.
[[nodiscard]] int CheckRestrictedZoneUrl(KvTrans* trans, const BmUrl& url);

// The large-field rule of every road that serves a client (the data
// service and the client API): the caller's CheckCallerMayReachLargeField
// (app/caller_access.h), after the application's read or write check. A
// field the document does not hold answers 4 to a load (as a missing
// field) and 403 to a store or a delete.
[[nodiscard]] int CheckClientLargeField(KvTrans* trans, const BmUrl& doc_url,
                                        XmStorageProvider* provider, uint64_t id,
                                        LargeFieldUse use);

// Registers the five methods with the client API's dispatcher.
void InstallClientApiDocuments();

// The handlers (client_api_documents.cpp, client_api_large_fields.cpp):
// 0 the reply is ready, 2 answered, others failures.
[[nodiscard]] int ClientApiGetDoc(KvTrans* trans);
[[nodiscard]] int ClientApiPutDoc(KvTrans* trans);
[[nodiscard]] int ClientApiGetLargeField(KvTrans* trans);
[[nodiscard]] int ClientApiPutLargeField(KvTrans* trans);
[[nodiscard]] int ClientApiPutLargeFieldFromUrl(KvTrans* trans);
