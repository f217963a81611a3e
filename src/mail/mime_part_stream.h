// A reader over one part of a multipart stream: Content-Length bytes when
// the part's headers give a well-formed length, else the bytes up to CR LF
// "--" + boundary, which stays unread for the caller's next delimiter
// search. Streams rather than buffers, so a large part is never held whole.
#pragma once

#include "base/bm_str.h"

class NameValueList;
class TFile;

// *out gets a new reader with one reference, itself holding one on stream.
// 0, or 5 when the reader cannot be allocated.
[[nodiscard]] int OpenMimePartStream(TFile* stream, const BmStr& boundary,
                                     const NameValueList& headers, TFile** out);
