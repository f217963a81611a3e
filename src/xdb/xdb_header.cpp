// Block 0: the header text.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "base/bm_block.h"
#include "base/raise_error.h"
#include "base/str_view.h"
#include "base/t_file.h"
#include "host/app_charset_name.h"
#include "util/name_value_list.h"
#include "xdb/xdb_format.h"
#include "xdb/xdb_storage.h"

namespace {

constexpr uint64_t kMinBlockSize = 1024;
// The data map keeps used sizes in 16 bits, so a block may not hold more.
constexpr uint64_t kMaxBlockSize = 64512;

int AppendText(BmBlock* out, std::string_view text) {
  uint64_t written = 0;
  return out->Write(text.data(), text.size(), &written);
}

int AppendLine(BmBlock* out, const char* name, std::string_view value) {
  if (int status = AppendText(out, name)) return status;
  if (int status = AppendText(out, value)) return status;
  return AppendText(out, "\n");
}

int AppendDecimal(BmBlock* out, const char* name, uint64_t value) {
  char text[24];
  snprintf(text, sizeof(text), "%" PRIu64, value);
  return AppendLine(out, name, text);
}

int AppendChainId(BmBlock* out, const char* name, uint64_t value) {
  char text[24];
  snprintf(text, sizeof(text), "0x%016" PRIX64, value);
  return AppendLine(out, name, text);
}

// Charset names are ASCII; the file holds them in lower case so that a
// reader comparing with "utf-8" finds it whatever case the setting used.
BmStr AsciiLower(const BmStr& text) {
  BmStr lower = text;
  for (uint64_t i = 0; i < lower.length; ++i) {
    if (lower.data[i] >= 'A' && lower.data[i] <= 'Z') lower.data[i] += 'a' - 'A';
  }
  return lower;
}

bool IsUtf8Name(const char* name) { return name != nullptr && strcasecmp(name, "utf-8") == 0; }

int GetCount(const NameValueList& header, const char* name, uint64_t* out) {
  int64_t value = 0;
  if (int status = header.GetInt(name, &value)) return status;
  *out = static_cast<uint64_t>(value);
  return 0;
}

}  // namespace

int XdbStorage::WriteHeader() {
  BmBlock text;
  BmStr charset = AsciiLower(GetAppCharsetName());
  int status = AppendLine(&text, "FORMAT: ", "XMDB");
  if (status == 0) status = AppendLine(&text, "VERSION: ", "3");
  if (status == 0 && !charset.IsEmpty()) status = AppendLine(&text, "CHARSET: ", View(charset));
  if (status == 0) status = AppendDecimal(&text, "BLOCK-SIZE: ", block_size);
  if (status == 0) status = AppendDecimal(&text, "BLOCKS-NUM: ", block_table.count);
  if (status == 0) status = AppendLine(&text, "FORM: ", View(form_url.ToText()));
  if (status == 0) status = AppendDecimal(&text, "RECORDS-NUM: ", record_count);
  if (status == 0) status = AppendChainId(&text, "DM-BID: ", data_map_id);
  if (status == 0) status = AppendChainId(&text, "FR-BID: ", free_list_id);
  if (status == 0) status = AppendChainId(&text, "NS-BID: ", names_id);
  if (status == 0) status = AppendChainId(&text, "NS2-BID: ", names_copy_id);
  if (status == 0) status = AppendChainId(&text, "IND-BID: ", index_directory_id);
  if (status == 0) status = AppendText(&text, "\n");
  if (status != 0) return status;
  // A reader looks at the first 2048 bytes only, and the block holds B: a
  // longer text (a long form URL) would make the file unreadable.
  if (text.size > kXdbHeaderReadSize || text.size > block_size) return 3;
  if ((status = PreserveBlock(0)) != 0) return status;
  if ((status = FlushBlockJournal()) != 0) return status;
  uint64_t used = text.size;
  if ((status = text.SetSize(block_size)) != 0) return status;
  memset(text.data + used, 0, block_size - used);
  if ((status = WriteBlock(0, text.data)) != 0) return status;
  header_dirty = 0;
  return 0;
}

int XdbStorage::ReadHeader() {
  uint64_t file_size = 0;
  if (int status = file->GetStreamSize(&file_size)) return status;
  char head[kXdbHeaderReadSize];
  header_never_written = 0;
  if (int status = file->SetIOPos(0, 0)) return status;
  if (int status = file->ReadExact(head, sizeof(head))) return status;
  // A flush writes the header as a whole, after the blocks it names, and
  // the block journal (restored before this) gives back one that a later
  // flush cut off: a header of zero bytes was never written.
  header_never_written = std::all_of(head, head + sizeof(head), [](char c) { return c == 0; });
  const void* zero = memchr(head, 0, sizeof(head));
  std::string_view text(head,
                        zero == nullptr ? sizeof(head) : static_cast<const char*>(zero) - head);
  // The header ends at an empty line within the bytes read.
  if (text.find("\n\n") == std::string_view::npos) return 13;
  NameValueList header;
  if (int status = header.ReadHeaderText(text, false, false)) return status;

  const char* format = header.GetValue("FORMAT");
  const char* version = header.GetValue("VERSION");
  if (format == nullptr || strcmp(format, "XMDB") != 0) return 13;
  if (version == nullptr || strcmp(version, "3") != 0) return 13;
  // Only UTF-8 is told apart from the other code pages; the name's case
  // does not matter (settings accept "UTF-8").
  if (IsUtf8Name(header.GetValue("CHARSET")) != Utf8Mode) return RaiseError("Charset mismatch");

  uint64_t size = 0;
  if (int status = GetCount(header, "BLOCK-SIZE", &size)) return status;
  if (size < kMinBlockSize || size > kMaxBlockSize || size % kMinBlockSize != 0) return 3;
  uint64_t blocks = 0;
  if (int status = GetCount(header, "BLOCKS-NUM", &blocks)) return status;
  if (blocks < 2 || file_size % size != 0 || file_size / size != blocks) return 3;

  const char* form = header.GetValue("FORM");
  BmStr form_text = form_url.ToText();
  if (View(form_text) != std::string_view(form == nullptr ? "" : form)) return 3;

  uint64_t records = 0;
  uint64_t ids[5] = {};
  const char* id_names[5] = {"DM-BID", "FR-BID", "NS-BID", "NS2-BID", "IND-BID"};
  if (int status = GetCount(header, "RECORDS-NUM", &records)) return status;
  for (int i = 0; i < 5; ++i) {
    if (int status = GetCount(header, id_names[i], &ids[i])) return status;
  }
  block_table.Free();
  if (int status = block_table.SetCountZeroed(blocks)) return status;
  block_size = size;
  record_count = records;
  data_map_id = ids[0];
  free_list_id = ids[1];
  names_id = ids[2];
  names_copy_id = ids[3];
  index_directory_id = ids[4];
  header_dirty = 0;
  return 0;
}
