// Reading items into script values: by their data type, as text, number,
// time or HTML.
#include <cstring>
#include <string>

#include "base/thread_error.h"
#include "notes/notes_api.h"
#include "notes/notes_member_helpers.h"
#include "notes/notes_objects.h"
#include "script/js_array.h"
#include "util/date_text.h"

namespace {

constexpr uint16_t kTypeNumber = 768;
constexpr uint16_t kTypeTime = 1024;
constexpr uint16_t kTypeText = 1280;
constexpr uint16_t kTypeTextList = 1281;
constexpr uint16_t kItemTextRoom = 32767;

// Works in place and keeps the length, so the text's line count and offsets stay as they were.
void ReplaceZeros(BmStr* text, char with) {
  for (uint64_t i = 0; i < text->length; ++i) {
    if (text->data[i] == '\0') text->data[i] = with;
  }
}

// The item's text, its zero bytes as line feeds; empty without the item.
int ReadItemText(NotesHandle note, const BmStr& name, BmStr* text) {
  // The buffer has one byte more than the room told to the library, so a zero byte remains after
  // the longest text. A reported length over 32767 is cut to the room.
  std::string buffer(kItemTextRoom + 1, '\0');
  uint16_t length = NotesApi().NSFItemGetText(note, name.Text(), buffer.data(), kItemTextRoom);
  if (length > kItemTextRoom) length = kItemTextRoom;
  if (int status = FromNotesText(buffer.data(), length, text)) return status;
  // Zero bytes part the lines of an item's text: "a", zero, "b" becomes two lines. WriteText does
  // the reverse.
  ReplaceZeros(text, '\n');
  return 0;
}

// The library's text of a time, unconverted; 3 when it gives none.
int TimeText(const NotesTime& time, std::string* text) {
  // The library is told of 79 bytes, which leaves the last one zero.
  char buffer[80] = {};
  uint16_t length = 0;
  if (NotesApi().ConvertTIMEDATEToText(nullptr, nullptr, &time, buffer, sizeof buffer - 1,
                                       &length) != 0) {
    return 3;
  }
  // A reported length of 80 or more is cut to 79, and the text then ends at its first zero byte:
  // length 10 with a zero at index 8 leaves 8 characters.
  text->assign(buffer, length < sizeof buffer ? length : sizeof buffer - 1);
  text->resize(strnlen(text->c_str(), text->size()));
  return 0;
}

// 4 without the time item.
int ReadItemTime(NotesHandle note, const BmStr& name, NotesTime* time) {
  // A name that can't be converted returns its own status, so callers can tell that failure from
  // the 4 of an absent item.
  BmStr notes_name;
  if (int status = ToNotesText(name, &notes_name)) return status;
  return NotesApi().NSFItemGetTime(note, notes_name.Text(), time) ? 0 : 4;
}

// The time goes through text: the library writes it out and ParseDateTimeText reads that back. The
// status is 4 without the item, 3 without a text, otherwise the parser's.
int ReadItemDate(NotesHandle note, const BmStr& name, DateTime* date) {
  NotesTime time = {};
  if (int status = ReadItemTime(note, name, &time)) return status;
  std::string text;
  if (int status = TimeText(time, &text)) return status;
  return ParseDateTimeText(text.c_str(), date);
}

// Walks the items of a name: visit(type, value, length) per item, in order.
template <typename Visit>
int ForEachItem(NotesHandle note, const BmStr& name, Visit visit) {
  // A nonzero status from visit stops the walk and is returned. A nonzero status from the library
  // just ends it with 0, so a name without items succeeds with no visit at all.
  const NotesEntryPoints& api = NotesApi();
  const auto name_length = static_cast<uint16_t>(name.length);
  NotesBlockId item = {}, value = {};
  uint16_t type = 0;
  uint32_t length = 0;
  NotesStatus found =
      api.NSFItemInfo(note, name.Text(), name_length, &item, &type, &value, &length);
  while (found == 0) {
    if (int status = visit(type, value, length)) return status;
    // Copied because the call writes the next item's ID into item while it still needs the current
    // one.
    const NotesBlockId previous = item;
    found = api.NSFItemInfoNext(note, previous, name.Text(), name_length, &item, &type, &value,
                                &length);
  }
  return 0;
}

// Appends the entries of one text list value to array. The pool stays locked while list and the
// entry texts are read, so the loop ends by break or status and never returns past the unlock.
int AppendListEntries(const NotesBlockId& value, JsArray* array) {
  const NotesEntryPoints& api = NotesApi();
  const auto* pool = static_cast<const uint8_t*>(api.OSLockObject(value.pool));
  const uint8_t* list = pool + value.offset + 2;  // past the data type
  // The count is copied out bytewise, as list need not be aligned for a 16-bit read.
  uint16_t count = 0;
  memcpy(&count, list, sizeof count);
  int status = 0;
  for (uint16_t i = 0; i < count && status == 0; ++i) {
    char* text = nullptr;
    uint16_t length = 0;
    // The false says that list starts after the data type. An entry the library refuses ends the
    // list quietly: status stays 0 and the entries before it are kept.
    if (api.ListGetText(list, false, i, &text, &length) != 0) break;
    BmStr entry;
    status = FromNotesText(text, length, &entry);
    BmVariant element;
    element.SetString(entry);
    if (status == 0) status = array->AppendCopy(element);
  }
  (void)api.OSUnlockObject(value.pool);
  return status;
}

// Gathers the text lists of all items with the name into one array: lists of 2 and 3 entries give
// 5 elements. Items of other types add nothing, so a lone number item or an absent name gives an
// empty array.
int GetItemValue(BmObject* object, JsArgList* args, JsEnvironment*, const JsSourcePos&,
                 BmVariant* result) {
  if (Missing(args, 1)) return 16;
  JsArray* array = JsArray::New();
  if (array == nullptr) return 5;
  int status = ForEachItem(Doc(object)->note(), Arg(args, 0),
                           [&](uint16_t type, const NotesBlockId& value, uint32_t) {
                             return type == kTypeTextList ? AppendListEntries(value, array) : 0;
                           });
  // The array is handed to result only on success; until then this function must release it.
  if (status != 0) {
    array->Release();
    return status;
  }
  result->SetObject(array);
  return 0;
}

// The type of the first item with the name decides which kind of value the script gets.
int GetItemOptValue(BmObject* object, JsArgList* args, JsEnvironment*, const JsSourcePos&,
                    BmVariant* result) {
  if (Missing(args, 1)) return 16;
  const NotesHandle note = Doc(object)->note();
  const BmStr name = Arg(args, 0);
  NotesBlockId item = {}, value = {};
  uint16_t type = 0;
  uint32_t length = 0;
  // An absent item is no error: the status is 0 and result stays as the caller passed it.
  if (NotesApi().NSFItemInfo(note, name.Text(), static_cast<uint16_t>(name.length), &item, &type,
                             &value, &length) != 0) {
    return 0;
  }
  switch (type) {
    case kTypeNumber: {
      double number = 0;
      if (!NotesApi().NSFItemGetNumber(note, name.Text(), &number)) return 3;
      result->SetReal(number);
      return 0;
    }
    case kTypeTime: {
      DateTime date;
      if (int status = ReadItemDate(note, name, &date)) return status;
      result->SetDate(date);
      return 0;
    }
    case kTypeText:
    case kTypeTextList: {
      BmStr text;
      if (int status = ReadItemText(note, name, &text)) return status;
      result->SetString(text);
      return 0;
    }
    default:
      return RaiseError(("Unsupported item type: " + std::to_string(type)).c_str());
  }
}

int HasItem(BmObject* object, JsArgList* args, JsEnvironment*, const JsSourcePos&,
            BmVariant* result) {
  if (Missing(args, 1)) return 16;
  const BmStr name = Arg(args, 0);
  NotesBlockId item = {}, value = {};
  uint16_t type = 0;
  uint32_t length = 0;
  // Any refusal by the library counts as no item, not just an absent name.
  result->SetBool(NotesApi().NSFItemInfo(Doc(object)->note(), name.Text(),
                                         static_cast<uint16_t>(name.length), &item, &type, &value,
                                         &length) == 0);
  return 0;
}

// Asks for text whatever the item's type, and an absent item gives an empty string, where
// GetItemOptValue leaves result alone.
int GetItemStrValue(BmObject* object, JsArgList* args, JsEnvironment*, const JsSourcePos&,
                    BmVariant* result) {
  if (Missing(args, 1)) return 16;
  BmStr text;
  if (int status = ReadItemText(Doc(object)->note(), Arg(args, 0), &text)) return status;
  result->SetString(text);
  return 0;
}

// One item as text; 1 when the library cannot convert it.
int AppendItemText(const NotesBlockId& value, uint32_t length, std::string* gathered) {
  const NotesEntryPoints& api = NotesApi();
  NotesHandle handle = 0;
  uint32_t text_length = 0;
  // The library returns the text in a memory block of its own, which this function has to free.
  // Entries are parted by CR LF.
  if (api.ConvertItemToText(value, length, "\r\n", 0xFFFF, &handle, &text_length, false) != 0) {
    return 1;
  }
  BmStr text;
  // The status is held back so that the block is unlocked and freed even when the text can't be
  // converted.
  const int status =
      FromNotesText(static_cast<const char*>(api.OSLockObject(handle)), text_length, &text);
  (void)api.OSUnlockObject(handle);
  (void)api.OSMemFree(handle);
  if (status == 0) gathered->append(text.Text(), text.length);
  return status;
}

int GetItemTextValue(BmObject* object, JsArgList* args, JsEnvironment*, const JsSourcePos&,
                     BmVariant* result) {
  if (Missing(args, 1)) return 16;
  std::string gathered;
  // Texts of several items with the name are joined with nothing between them: "ab" and "cd" give
  // "abcd".
  int status = ForEachItem(Doc(object)->note(), Arg(args, 0),
                           [&](uint16_t, const NotesBlockId& value, uint32_t length) {
                             return AppendItemText(value, length, &gathered);
                           });
  if (status == 1)
    gathered.clear();  // one unconvertible item empties the whole
  else if (status != 0)
    return status;
  BmStr text;
  // The gathered bytes went through FromNotesText item by item, so they are taken here without a
  // second conversion.
  if (int failed = text.AssignBytes(gathered.data(), gathered.size())) return failed;
  result->SetString(text);
  return 0;
}

int GetItemIntValue(BmObject* object, JsArgList* args, JsEnvironment*, const JsSourcePos&,
                    BmVariant* result) {
  if (Missing(args, 1)) return 16;
  double number = 0;
  // The cast drops the fraction towards zero: 3.9 gives 3 and -3.9 gives -3.
  if (NotesApi().NSFItemGetNumber(Doc(object)->note(), Arg(args, 0).Text(), &number)) {
    result->SetInteger(static_cast<int64_t>(number));
    return 0;
  }
  // Without a number to read, the second argument serves as the default; without that argument the
  // answer is 3.
  if (args->count < 2) return 3;
  *result = (*args)[1]->GetPrimitive();
  return 0;
}

// Every failure to read the date, be it an absent item or a text that doesn't parse, gives null
// with status 0.
int GetItemDateValue(BmObject* object, JsArgList* args, JsEnvironment*, const JsSourcePos&,
                     BmVariant* result) {
  if (Missing(args, 1)) return 16;
  DateTime date;
  if (ReadItemDate(Doc(object)->note(), Arg(args, 0), &date) == 0) {
    result->SetDate(date);
  } else {
    result->SetNull();
  }
  return 0;
}

int GetItemDateStrValue(BmObject* object, JsArgList* args, JsEnvironment*, const JsSourcePos&,
                        BmVariant* result) {
  if (Missing(args, 1)) return 16;
  NotesTime time = {};
  std::string text;
  // Only the absent item (4) is tolerated, and it leaves text empty. The script gets the library's
  // own text of the time, never parsed, so its form is not that of GetItemDateValue.
  const int found = ReadItemTime(Doc(object)->note(), Arg(args, 0), &time);
  if (found != 0 && found != 4) return found;
  if (found == 0) {
    if (int status = TimeText(time, &text)) return status;
  }
  result->SetString(BmStr::FromText(text.c_str()));
  return 0;
}

}  // namespace

void RegisterNotesItemReaders() {
  LnNotesDocument::methods.Add("GetItemValue", &GetItemValue);
  LnNotesDocument::methods.Add("GetItemOptValue", &GetItemOptValue);
  LnNotesDocument::methods.Add("HasItem", &HasItem);
  LnNotesDocument::methods.Add("GetItemStrValue", &GetItemStrValue);
  LnNotesDocument::methods.Add("GetItemTextValue", &GetItemTextValue);
  LnNotesDocument::methods.Add("GetItemIntValue", &GetItemIntValue);
  LnNotesDocument::methods.Add("GetItemDateValue", &GetItemDateValue);
  LnNotesDocument::methods.Add("GetItemDateStrValue", &GetItemDateStrValue);
  // The HTML members join the same method table here, so registering the readers is enough to have
  // both.
  RegisterNotesItemHtml();
}
