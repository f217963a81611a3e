// The data service's large-field operations: LoadLargeField (an MTOM part
// or the raw answer body), PutLargeField and DeleteLargeField, each on an
// object document's "x-db-obj" URL through its storage provider.
//
// A field is read only by a caller who may read its document (the checks
// of LoadDoc) and stored or deleted only by one who may store there, save
// or delete at the URL and does not meet another session's URL lock (the
// checks of PutDoc).
#pragma once

#include <cstdint>

#include "base/bm_block.h"
#include "base/bm_str.h"

struct LdsOpCall;

[[nodiscard]] int LdsLoadLargeField(const LdsOpCall& call);
[[nodiscard]] int LdsPutLargeField(const LdsOpCall& call);
[[nodiscard]] int LdsDeleteLargeField(const LdsOpCall& call);

// The raw answer's recoding: in UTF-8 mode, unless "LANGUAGE" is English,
// an HTML field without a byte-order mark or a declared charset that is
// not valid UTF-8 is read in the default text-file charset. False when
// the bytes stay as they are.
bool RecodeLargeFieldHtml(const BmBlock& data, const BmStr& content_type, BmStr* out);
