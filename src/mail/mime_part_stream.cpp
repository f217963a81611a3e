// Part readers over a multipart stream.
#include "mail/mime_part_stream.h"

#include <new>
#include <string>

#include "base/bm_delim_read_stream.h"
#include "base/t_fixed_reader.h"
#include "util/name_value_list.h"

int OpenMimePartStream(TFile* stream, const BmStr& boundary, const NameValueList& headers,
                       TFile** out) {
  int64_t length = 0;
  TFile* reader = nullptr;
  // A negative length would turn into a huge unsigned count in the cast, so it falls back to the
  // delimiter. Zero is accepted and gives an empty part.
  if (headers.GetInt("Content-Length", &length) == 0 && length >= 0) {
    reader = new (std::nothrow) TFixedReader(stream, static_cast<uint64_t>(length));
  } else {
    // For boundary "b1" this is CR LF "--b1"; the line break belongs to the delimiter, not to the
    // part.
    std::string delimiter = "\r\n--";
    delimiter.append(boundary.Text(), boundary.length);
    BmStr text;
    if (text.AssignBytes(delimiter.data(), delimiter.size()) != 0) return 5;
    reader = new (std::nothrow) BmDelimReadStream(stream, text, false);
  }
  if (reader == nullptr) return 5;
  *out = reader;
  return 0;
}
