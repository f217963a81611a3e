// MIME parts of multipart messages (MTOM packages): the delimiter search
// and the reader over one part's content.
//
// OpenMimePartReader is a hook that the mail layer completes; its default
// (least form) reads the part into memory: Content-Length bytes when the
// part's headers give one, else everything up to the next "\r\n--" +
// boundary, which is pushed back into the stream for the caller's next
// delimiter search. Set once at start-up; read without a lock.
#pragma once

#include "base/bm_str.h"

class NameValueList;
class TFile;

// Reads past the next occurrence of delimiter; 7 when the stream ends
// first, or the stream's failure.
[[nodiscard]] int SkipPastMimeDelimiter(TFile* stream, const BmStr& delimiter);

// stream stands at the start of the part's content; *out receives a new
// stream over it with one reference. 0 or a status (7: the part is cut).
using OpenMimePartReaderFn = int (*)(TFile* stream, const BmStr& boundary,
                                     const NameValueList& headers, TFile** out);
void SetOpenMimePartReaderHook(OpenMimePartReaderFn hook);
[[nodiscard]] int OpenMimePartReader(TFile* stream, const BmStr& boundary,
                                     const NameValueList& headers, TFile** out);
