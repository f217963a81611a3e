// The data service's URL operations: LoadUrl (the bytes behind a URL as
// Base64 text, an MTOM part or the raw answer body, optionally locked for
// the caller's session), PutUrl, DeleteUrl and UnlockUrl. They share the
// desktop protocol's content copy and write check.
//
// A load that fails after TryLock took the lock gives it back. DeleteUrl
// tells the access handler that it deletes. LoadUrl with TryLock and no
// session answers LockFailed: no lock is taken without an owner.
#pragma once

#include <cstdint>

#include "base/bm_str.h"

class BmUrl;
class KvTrans;
class TFile;
struct LdsOpCall;

// The head of an answer that is the bytes alone: direct writing (refused
// under deflate), 200, the length and the type ("application/binary"
// when empty).
[[nodiscard]] int LdsBeginRawAnswer(KvTrans* trans, uint64_t size, const BmStr& content_type);

// Reads what must follow the data before it may replace anything (the
// rest of the request), so that a cut upload fails; 0 when all is there.
using LdsDataEndCheck = int (*)(void* context);

// PutUrl's store: outside the object model a URL with a file path is
// written through the layered file access (mounted folders included), its
// folders made first, and replaced whole: the new bytes go to a temporary
// file renamed over the old one only once data ended and end_check (when
// given) passed, so a failed or cut upload leaves the old file and no
// temporary. Otherwise through the URL's scheme, end_check after it.
[[nodiscard]] int LdsStoreUrlData(const BmUrl& url, TFile* data,
                                  LdsDataEndCheck end_check = nullptr, void* end_context = nullptr);

[[nodiscard]] int LdsLoadUrl(const LdsOpCall& call);
[[nodiscard]] int LdsPutUrl(const LdsOpCall& call);
[[nodiscard]] int LdsDeleteUrl(const LdsOpCall& call);
[[nodiscard]] int LdsUnlockUrl(const LdsOpCall& call);
