// MIME parts of multipart messages.
#include "clientapi/mime_part_reader.h"

#include <cstring>
#include <new>
#include <string>

#include "base/bm_alloc.h"
#include "base/t_file.h"
#include "base/t_read_buf_file.h"
#include "util/name_value_list.h"

namespace {

constexpr uint64_t kChunk = 16384;

// Reads until the delimiter; the bytes before it go to before (when
// given), the bytes after it that came with the last read are pushed back.
int ReadUntilDelimiter(TFile* stream, const std::string& delimiter, std::string* before) {
  std::string buffer;
  char chunk[kChunk];
  for (;;) {
    uint64_t count = 0;
    if (int status = stream->Read(chunk, sizeof chunk, &count)) return status;
    const size_t searched_from =
        buffer.size() >= delimiter.size() ? buffer.size() - delimiter.size() + 1 : 0;
    buffer.append(chunk, count);
    const size_t at = buffer.find(delimiter, searched_from);
    if (at != std::string::npos) {
      const size_t rest = at + delimiter.size();
      if (rest < buffer.size()) {
        if (int status = stream->PushBack(buffer.data() + rest, buffer.size() - rest))
          return status;
      }
      if (before != nullptr) before->append(buffer, 0, at);
      return 0;
    }
    // Keep only what may still begin the delimiter unless the bytes matter.
    if (before == nullptr && buffer.size() > delimiter.size()) {
      buffer.erase(0, buffer.size() - delimiter.size());
    }
  }
}

// Exactly length bytes of the part, taken in chunks as they arrive: the
// declared length is the client's word, so nothing is reserved for it
// beforehand, and a part that claims more than the message still holds is
// a malformed message (13), not an allocation of the claimed size.
int ReadDeclaredLength(TFile* stream, uint64_t length, std::string* content) {
  char chunk[kChunk];
  while (content->size() < length) {
    const uint64_t left = length - content->size();
    uint64_t count = 0;
    int status = stream->Read(chunk, left < sizeof chunk ? left : sizeof chunk, &count);
    if (status == 7) return 13;
    if (status != 0) return status;
    content->append(chunk, count);
  }
  return 0;
}

int DefaultOpenMimePartReader(TFile* stream, const BmStr& boundary, const NameValueList& headers,
                              TFile** out) {
  std::string content;
  int64_t length = 0;
  if (headers.GetInt("Content-Length", &length) == 0 && length >= 0) {
    if (int status = ReadDeclaredLength(stream, static_cast<uint64_t>(length), &content)) {
      return status;
    }
  } else {
    const std::string delimiter = std::string("\r\n--") + boundary.Text();
    if (int status = ReadUntilDelimiter(stream, delimiter, &content)) return status;
    // The delimiter stays for the caller's next search.
    if (int status = stream->PushBack(delimiter.data(), delimiter.size())) return status;
  }
  uint8_t* bytes = nullptr;
  if (!content.empty()) {
    if (int status = ReallocBuffer(&bytes, content.size())) return status;
    memcpy(bytes, content.data(), content.size());
  }
  auto* reader = new (std::nothrow) TReadBufFile(bytes, content.size(), true);
  if (reader == nullptr) {
    BmFreeBuffer(bytes);
    return 5;
  }
  *out = reader;
  return 0;
}

OpenMimePartReaderFn& Hook() {
  static OpenMimePartReaderFn hook = DefaultOpenMimePartReader;
  return hook;
}

}  // namespace

int SkipPastMimeDelimiter(TFile* stream, const BmStr& delimiter) {
  return ReadUntilDelimiter(stream, std::string(delimiter.Text(), delimiter.length), nullptr);
}

void SetOpenMimePartReaderHook(OpenMimePartReaderFn hook) {
  Hook() = hook != nullptr ? hook : DefaultOpenMimePartReader;
}

int OpenMimePartReader(TFile* stream, const BmStr& boundary, const NameValueList& headers,
                       TFile** out) {
  return Hook()(stream, boundary, headers, out);
}
