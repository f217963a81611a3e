// The save of a document that a client posted, shared by the desktop
// protocol's PutUrl and the client API's PutDoc: one save at a time for
// documents that are not object documents, a logged failure, the open
// shared copy replaced by the saved one, and the "SAVE" action line.
#pragma once

#include "base/bm_str.h"

class BmUrl;
class KvTrans;
class XmDoc;

// Saves doc (its URL is url). On 0 *listed tells whether the shared
// document list took the caller's reference to doc (the caller then must
// not release it). A failed save is written to the log "tarvo" as "Unable
// to save document <url>. <text>" and its status returned; nothing is
// replaced then. with_address appends the caller's dotted address to the
// action line (the desktop protocol's form of it).
[[nodiscard]] int SaveClientDoc(KvTrans* trans, XmDoc* doc, const BmUrl& url, bool with_address,
                                bool* listed);

// "<action>\t<url>\t<form url>\t<login>" (and "\t<address>" with
// with_address) to the log "actions".
void WriteClientActionLine(KvTrans* trans, const char* action, const BmUrl& url,
                           const BmStr& form_url, bool with_address);
