// Writing script values into items: text lists, texts, numbers and times.
#include <cstring>

#include "base/name_atom_table.h"
#include "base/thread_error.h"
#include "notes/notes_api.h"
#include "notes/notes_objects.h"
#include "util/xml_writer.h"

namespace {

constexpr size_t kIntlLength = 140;
constexpr uint16_t kIntlDateOrderYmd = 0x0080;
constexpr size_t kIntlDateSeparatorAt = 33;
constexpr size_t kIntlTimeSeparatorAt = 38;
constexpr uint16_t kTimeTextMax = 80;

// The first entry creates the item and the others are appended: "a", "b", "c" make one create and
// two appends. An empty array has no entry to create the item with and raises an error.
int WriteTextList(LnNotesDocument* doc, const BmStr& name, BmObject* array) {
  uint64_t count = 0;
  if (int status = array->GetSize(&count)) return status;
  if (count == 0) return RaiseError("Empty array");
  BmStr notes_name;
  if (int status = ToNotesText(name, &notes_name)) return status;
  const NotesEntryPoints& api = NotesApi();
  for (uint64_t i = 0; i < count; ++i) {
    BmVariant element;
    if (int status = array->GetElemByIndex(i, &element)) return status;
    BmStr text;
    int status = ToNotesText(element.ToStr(), &text);
    // Released before the status is checked, so an element that holds an object isn't leaked when
    // its text can't be converted.
    ReleaseValueObject(element);
    if (status != 0) return status;
    const auto length = static_cast<uint16_t>(text.length);
    const NotesStatus failed =
        i == 0
            ? api.NSFItemCreateTextList(doc->note(), notes_name.Text(), text.Text(), length)
            : api.NSFItemAppendTextList(doc->note(), notes_name.Text(), text.Text(), length, true);
    if (failed != 0) return RaiseNotesError(failed);  // the entries before stay
  }
  return 0;
}

// Line feeds become zero bytes, the form ReadItemText turns back: "a", line feed, "b" is stored as
// 3 bytes with a zero in the middle. The length is passed along because such a zero doesn't end
// the text.
int WriteText(LnNotesDocument* doc, const BmStr& name, const BmStr& value) {
  BmStr text = value.ToLf();
  for (uint64_t i = 0; i < text.length; ++i) {
    if (text.data[i] == '\n') text.data[i] = '\0';
  }
  BmStr notes_text;
  if (int status = ToNotesText(text, &notes_text)) return status;
  return NotesApi().NSFItemSetText(doc->note(), name.Text(), notes_text.Text(),
                                   static_cast<uint16_t>(notes_text.length)) != 0
             ? 3
             : 0;
}

// The time from its text "YYYY-MM-DD[ hh:mm:ss]" in a year-month-day
// order with "-" and ":" separators.
int ConvertDate(const DateTime& date, NotesTime* time) {
  BmStr text = FormatXmlDateTime(date, 2, 1);
  // The formatted text has a "T" between date and time, which becomes a blank in place; a text
  // without one is left alone. The length test keeps memchr off an empty text's data.
  char* t = text.length != 0 ? static_cast<char*>(memchr(text.data, 'T', text.length)) : nullptr;
  if (t != nullptr) *t = ' ';
  // Settings not assigned below stay zero. The date order fills the first two bytes, in the
  // machine's byte order.
  uint8_t intl[kIntlLength] = {};
  memcpy(intl, &kIntlDateOrderYmd, sizeof kIntlDateOrderYmd);
  intl[3] = kIntlLength;
  intl[kIntlDateSeparatorAt] = '-';
  intl[kIntlTimeSeparatorAt] = ':';
  const uint8_t format[4] = {0, 0, 0, 2};
  // The library moves this pointer as it reads, so it gets a copy and text.data stays put.
  char* cursor = text.data;
  if (NotesStatus failed =
          NotesApi().ConvertTextToTIMEDATE(intl, format, &cursor, kTimeTextMax, time)) {
    // The error is raised first, as the frame naming the library call is added with its status.
    const int status = RaiseNotesError(failed);
    PushCallStackFrame(status, JsSourcePos(), 3,
                       MemberNameTable().InternText("ConvertTextToTIMEDATE"));
    return status;
  }
  return 0;
}

int WriteDate(LnNotesDocument* doc, const BmStr& name, const DateTime& date) {
  NotesTime time = {};
  // A date that can't be converted returns here, before the item is touched.
  if (int status = ConvertDate(date, &time)) return status;
  if (NotesStatus failed = NotesApi().NSFItemSetTime(doc->note(), name.Text(), &time)) {
    return RaiseNotesError(failed);
  }
  return 0;
}

int ReplaceItemValue(BmObject* object, JsArgList* args, JsEnvironment*, const JsSourcePos&,
                     BmVariant*) {
  if (args == nullptr || args->count < 2) return 16;
  return ValueToNotesItem(static_cast<LnNotesDocument*>(object), (*args)[0]->ToStr(), *(*args)[1]);
}

}  // namespace

int ValueToNotesItem(LnNotesDocument* doc, const BmStr& name, const BmVariant& value) {
  // Arrays are picked out before GetPrimitive, which would reduce them to a single value and lose
  // the entries.
  if (value.kind == kKindObject && value.object != nullptr && value.object->IsClass("JsArray")) {
    return WriteTextList(doc, name, value.object);
  }
  // own may hold an object, released at the end; the cases therefore set status and break instead
  // of returning. Refused texts and numbers answer a plain 3, while lists and times raise the
  // library's error.
  BmVariant own = value.GetPrimitive();
  int status = 0;
  switch (own.kind) {
    case kKindString:
      status = WriteText(doc, name, own.text);
      break;
    case kKindInteger: {
      // Items hold numbers as doubles, so integers beyond 2^53 may be rounded.
      const double number = static_cast<double>(own.integer);
      status = NotesApi().NSFItemSetNumber(doc->note(), name.Text(), &number) != 0 ? 3 : 0;
      break;
    }
    case kKindDate:
      status = WriteDate(doc, name, own.date);
      break;
    default:
      status = RaiseError("Invalid data type");
  }
  ReleaseValueObject(own);
  return status;
}

void RegisterNotesItemWriters() {
  LnNotesDocument::methods.Add("ReplaceItemValue", &ReplaceItemValue);
}
