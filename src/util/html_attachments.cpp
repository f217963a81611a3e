// The attachment records of HtmlTagReader.

#include <cstring>
#include <memory>

#include "base/number_text.h"
#include "base/t_read_buf_file.h"
#include "html_output.h"
#include "platform/thread_random.h"
#include "util/html_tag_reader.h"

namespace {

// a + round(r * (b - a) / 32767) for one draw of the thread's generator.

BmStr WithForwardSlashes(const char* text) {
  BmStr copy = BmStr::FromText(text);
  for (uint64_t i = 0; i < copy.length; ++i) {
    if (copy.data[i] == '\\') copy.data[i] = '/';
  }
  return copy;
}

constexpr uint64_t kMaxAttachmentNumber = 99999;
// Random draws before the numbers are tried in turn.
constexpr int kDraws = 32;

}  // namespace

int HtmlTagReader::AddAttachment(const BmBlock& data, const char* suffix, BmStr* path) {
  // A name that is taken would make the second record unreachable, so a
  // drawn number that collides is drawn again, then counted up from.
  uint64_t number = platform::DrawCoarse(1, kMaxAttachmentNumber);
  BmStr name;
  for (uint64_t tries = 0;; ++tries) {
    name = StrConcatText(FormatUInt(number, 5).Text(), BmStr::FromText(suffix));
    if (FindAttachment(name.Text()) == nullptr) break;
    if (tries >= kMaxAttachmentNumber + kDraws) return 9;
    number = tries < kDraws ? platform::DrawCoarse(1, kMaxAttachmentNumber)
                            : number % kMaxAttachmentNumber + 1;
  }
  auto record = std::make_unique<HtmlAttachment>();
  record->path = name;
  if (data.size != 0) {
    uint64_t count = 0;
    if (int status = record->data.Write(data.data, data.size, &count)) return status;
  }
  if (int status = Attachments.Append(record.get())) return status;
  record.release();
  *path = std::move(name);
  return 0;
}

int HtmlTagReader::AppendAttachment(HtmlAttachment* record) { return Attachments.Append(record); }

HtmlAttachment* HtmlTagReader::FindAttachment(const char* path) {
  const BmStr wanted = WithForwardSlashes(path);
  for (uint64_t i = 0; i < Attachments.count; ++i) {
    const BmStr have = WithForwardSlashes(Attachments.data[i]->path.Text());
    if (have.length == wanted.length && memcmp(have.Text(), wanted.Text(), have.length) == 0) {
      return Attachments.data[i];
    }
  }
  return nullptr;
}

void HtmlTagReader::WriteAttachments(BmBlock* block) const {
  for (uint64_t i = 0; i < Attachments.count; ++i) {
    const HtmlAttachment* record = Attachments.data[i];
    PutText(block, "<compound-attc path=\"");
    WriteHtmlAttrValue(block, record->path.Text());
    PutText(block, "\" data=\"");
    TReadBufFile data(record->data.data, record->data.size);
    // A memory source fails only when the block cannot grow.
    if (int status = data.EncodeBase64To(block, true); status != 0 && block->status == 0) {
      block->status = status;
    }
    PutText(block, "\"/>\r\n");
  }
}

void HtmlTagReader::ClearAttachments() {
  for (uint64_t i = 0; i < Attachments.count; ++i) delete Attachments.data[i];
  Attachments.Free();
}
