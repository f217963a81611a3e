// Sizing and freeing of a mail message's recipient and attachment lists.
// Growing appends empty entries; shrinking destroys the removed ones. 5
// when memory runs out, the list unchanged.
#pragma once

#include <cstdint>
#include <vector>

#include "app/mime_message_record.h"

[[nodiscard]] int ResizeMimeHeaderList(std::vector<MimeRecipient>* list, int32_t count);
void FreeMimeHeaderList(std::vector<MimeRecipient>* list);
[[nodiscard]] int ResizeMimePartList(std::vector<MimeAttachment>* list, int32_t count);
void FreeMimePartList(std::vector<MimeAttachment>* list);
