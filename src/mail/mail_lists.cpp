// Recipient and attachment lists of a mail message.
#include "mail/mail_lists.h"

#include <new>

namespace {

template <typename Entry>
int ResizeList(std::vector<Entry>* list, int32_t count) {
  if (count < 0) count = 0;
  try {
    list->resize(static_cast<size_t>(count));
  } catch (const std::bad_alloc&) {
    return 5;  // vector::resize leaves the list as it was
  } catch (const std::length_error&) {
    return 5;
  }
  return 0;
}

template <typename Entry>
void FreeList(std::vector<Entry>* list) {
  std::vector<Entry>().swap(*list);  // the storage too, not only the entries
}

}  // namespace

int ResizeMimeHeaderList(std::vector<MimeRecipient>* list, int32_t count) {
  return ResizeList(list, count);
}
void FreeMimeHeaderList(std::vector<MimeRecipient>* list) { FreeList(list); }
int ResizeMimePartList(std::vector<MimeAttachment>* list, int32_t count) {
  return ResizeList(list, count);
}
void FreeMimePartList(std::vector<MimeAttachment>* list) { FreeList(list); }
