/*
 * Gives scripts access to an XmTagReader through handler functions entered in its getter and
 * method tables. The handlers keep no state of their own: they move or read the reader they are
 * called on, so each call starts from the token where the previous one left it.
 */
#include "script/xm_tag_reader_members.h"

#include <cstring>

#include "base/bm_block.h"
#include "base/member_handler_table.h"
#include "base/t_read_buf_file.h"
#include "util/xm_tag_reader.h"

namespace {

// The cast relies on the handlers being entered in XmTagReader's own tables, so object is such a
// reader.
XmTagReader* Reader(BmObject* object) { return static_cast<XmTagReader*>(object); }

int TagName(BmObject* object, VariantArray*, JsEnvironment*, BmVariant* result) {
  result->SetText(Reader(object)->TagName);
  return 0;
}

int Init(BmObject* object, VariantArray* args, JsEnvironment*, BmVariant*) {
  if (args == nullptr || args->count < 1) return 16;
  const BmStr text = (*args)[0]->ToStr();
  XmTagReader* reader = Reader(object);
  TReadBufFile stream(text.Text(), text.length);
  if (int status = reader->LoadText(&stream, BmUrl())) return status;
  // Moves to the first token, so a script can use TagName or GetAttr right after Init.
  return reader->NextToken();
}

int ReadNext(BmObject* object, VariantArray*, JsEnvironment*, BmVariant* result) {
  // The end of the text and a read error both give false; the status itself is not passed on.
  result->SetBool(Reader(object)->NextToken() == 0);
  return 0;
}

int GetAttr(BmObject* object, VariantArray* args, JsEnvironment*, BmVariant* result) {
  if (args == nullptr || args->count < 1) return 16;
  const BmStr name = (*args)[0]->ToStr();
  const XmTagAttr* attr = Reader(object)->FindAttr(name.Text());
  // A missing attribute and an empty one look the same to the script.
  result->SetString(attr != nullptr ? attr->value : BmStr());
  return 0;
}

// The current tag through its matching end tag, counted by name only. The
// read after the end tag must succeed too: a group that ends the text fails
// with the end-of-text status.
int ReadTagGroup(BmObject* object, VariantArray*, JsEnvironment*, BmVariant* result) {
  XmTagReader* reader = Reader(object);
  // A copy, because TagName changes with each NextToken.
  const BmStr name = BmStr::FromText(reader->TagName);
  BmBlock group;
  reader->WriteToken(&group);
  uint64_t depth = 0;
  for (;;) {
    if (int status = reader->NextToken()) return status;
    reader->WriteToken(&group);
    const char* current = reader->TagName;
    if (strcmp(current, name.Text()) == 0) {
      // On the outer <b> of <b><b></b></b>, the inner start tag raises depth to 1, the first </b>
      // brings it back to 0 and the second ends the loop.
      ++depth;
    } else if (current[0] == '/' && strcmp(current + 1, name.Text()) == 0) {
      if (depth == 0) break;
      --depth;
    }
  }
  if (int status = reader->NextToken()) return status;
  // The writes in the loop are not tested one by one; a failure among them shows here, before the
  // text is taken.
  if (group.status != 0) return group.status;
  BmStr text;
  group.DetachStr(&text);
  result->SetString(std::move(text));
  return 0;
}

}  // namespace

void RegisterXmTagReaderMembers() {
  MemberHandlerTable::Insert(&XmTagReaderGetterTable, "TagName", &TagName);
  MemberHandlerTable::Insert(&XmTagReaderMethodTable, "Init", &Init);
  MemberHandlerTable::Insert(&XmTagReaderMethodTable, "ReadNext", &ReadNext);
  MemberHandlerTable::Insert(&XmTagReaderMethodTable, "GetAttr", &GetAttr);
  MemberHandlerTable::Insert(&XmTagReaderMethodTable, "ReadTagGroup", &ReadTagGroup);
}
