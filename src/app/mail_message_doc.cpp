/*
 * Converts between mail message documents and MimeMessageRecord by looking up elements by path.
 * Incoming MIME text is decoded through a hook into a record, a new document is made from the mail
 * form, and the record is then written into it by the hooked filler or the default one. The
 * opposite direction reads the document back into a record. Tenants share the main application's
 * form when they have none, and the functions that make a document hand the caller a counted
 * reference to its top element.
 */
#include "app/mail_message_doc.h"

#include "app/current_application.h"
#include "app/xm_application.h"
#include "base/bm_block.h"
#include "base/bm_variant.h"
#include "base/local_time.h"
#include "base/raise_error.h"
#include "base/thread_error.h"
#include "documents/xm_doc.h"
#include "elements/elem_factory.h"
#include "elements/elem_path.h"
#include "elements/xm_elem.h"
#include "forms/form_registry.h"
#include "forms/xm_form.h"
#include "util/bm_url.h"
#include "util/file_access.h"

namespace {

MailHooks hooks;

// The value text of the element at path; empty when there is none.
BmStr PathText(XmElem* element, const char* path) {
  BmStr text;
  // The status of GetValueText is not looked at; callers get whatever text it left, which starts
  // out empty.
  if (XmElem* found = GetElemByPath(element, path)) found->GetValueText(&text);
  return text;
}

DateTime CurrentDate() {
  return hooks.current_date != nullptr ? hooks.current_date() : GetCurDate();
}

DateTime DateOf(XmElem* top) {
  XmElem* element = GetElemByPath(top, "date");
  BmVariant value;
  DateTime date;
  // A missing element, an unreadable value and a value that is no date all end in the current
  // date, so the record gets a date in each case.
  if (element == nullptr || element->GetValue(&value) != 0 || value.ToDate(&date) != 0) {
    return CurrentDate();
  }
  return date;
}

// The children of the list element at path; none when it is missing.
const TArray<XmElem*>* ListChildren(XmElem* top, const char* path) {
  // The shared empty array lets callers dereference the result and loop without a null test.
  static const TArray<XmElem*> none;
  XmElem* list = GetElemByPath(top, path);
  return list != nullptr ? &list->Children : &none;
}

BmStr DataText(XmElem* attachment) {
  XmElem* data = GetElemByPath(attachment, "data");
  BmVariant value;
  if (data == nullptr || data->GetValue(&value) != 0) return BmStr();
  return value.ToStr();
}

// A new child of the list element at path, instance of its item form
// element, appended; null when the form has no such list.
XmElem* AppendItem(XmElem* top, const char* path) {
  XmElem* list = GetElemByPath(top, path);
  if (list == nullptr) return nullptr;
  // The child is built from the list's own item form, so it has the fields the form declares for
  // one entry.
  XmFormElem* item_form = ArrayItemFormOf(list->FormElem);
  if (item_form == nullptr) return nullptr;
  XmElem* item = Instantiate(item_form, list, 1);
  if (item == nullptr || list->AppendChild(item) != 0) return nullptr;
  return item;
}

}  // namespace

MailHooks& GetMailHooks() { return hooks; }

int BmDecodeMimeMessage(const BmBlock& mime, bool html_body, MimeMessageRecord* out) {
  // Decoding exists only when a hook is installed; without one the caller gets a raised error, not
  // an empty record.
  if (hooks.decode == nullptr) return RaiseError("Mail is not available");
  return hooks.decode(mime, html_body, out);
}

int MailMessageToDoc(const MimeMessageRecord& record, XmElem* top) {
  if (hooks.fill_doc != nullptr) return hooks.fill_doc(record, top);
  return FillMailMessageDoc(record, top);
}

int MailDocToMimeMessage(XmElem* top, MimeMessageRecord* record) {
  record->senderAddress = PathText(top, "sender.address");
  record->senderName = PathText(top, "sender.name");
  record->date = DateOf(top);
  const TArray<XmElem*>& recipients = *ListChildren(top, "recipients");
  // The resize also drops leftovers in a reused record: three old recipients and a document with
  // one leave one.
  record->recipients.resize(recipients.count);
  for (uint64_t i = 0; i < recipients.count; ++i) {
    record->recipients[i].address = PathText(recipients[i], "address");
    record->recipients[i].name = PathText(recipients[i], "name");
  }
  record->subject = PathText(top, "subject");
  record->body = PathText(top, "body");
  record->htmlBody = PathText(top, "html_body");
  const TArray<XmElem*>& attachments = *ListChildren(top, "attachments");
  record->attachments.resize(attachments.count);
  for (uint64_t i = 0; i < attachments.count; ++i) {
    MimeAttachment& entry = record->attachments[i];
    entry.name = PathText(attachments[i], "name");
    entry.contentId = PathText(attachments[i], "cid");
    // The text becomes a body held in memory, whatever its size; the temporary file form is not
    // used in this direction.
    entry.content = DataText(attachments[i]);
  }
  return 0;
}

// List entries are appended to what top already holds, so it is meant for a fresh document:
// filling the same one twice would list each recipient twice.
int FillMailMessageDoc(const MimeMessageRecord& record, XmElem* top) {
  SetElemTextByPath(top, "sender.address", record.senderAddress);
  SetElemTextByPath(top, "sender.name", record.senderName);
  if (XmElem* date = GetElemByPath(top, "date")) {
    BmVariant value;
    value.SetDate(record.date);
    (void)date->SetValue(value);  // a form whose date is no date keeps it empty
  }
  for (const MimeRecipient& recipient : record.recipients) {
    XmElem* item = AppendItem(top, "recipients");
    // If one child cannot be made the rest of the list is given up, but the other fields are still
    // filled and the result stays 0.
    if (item == nullptr) break;
    SetElemTextByPath(item, "address", recipient.address);
    SetElemTextByPath(item, "name", recipient.name);
  }
  SetElemTextByPath(top, "subject", record.subject);
  SetElemTextByPath(top, "body", record.body);
  SetElemTextByPath(top, "html_body", record.htmlBody);
  for (const MimeAttachment& attachment : record.attachments) {
    XmElem* item = AppendItem(top, "attachments");
    if (item == nullptr) break;
    SetElemTextByPath(item, "name", attachment.name);
    SetElemTextByPath(item, "cid", attachment.contentId);
    BmStr data;
    // An attachment kept in a file is read whole into memory here. On failure the document is left
    // partly filled, and NewMailMessageDoc then releases it.
    if (int status = attachment.content.ReadAll(&data)) return status;
    SetElemTextByPath(item, "data", data);
  }
  return 0;
}

namespace {

// The form from the application's own "app" database; a tenant whose
// folders hold none gets the main application's.
int FetchMailMessageForm(Ref<XmForm>* form) {
  BmUrl form_url;
  if (int status = form_url.Parse(kMailMessageFormUrl, BmUrl::Empty())) return status;
  XmApplication* app = GetCurrentApplication();
  // The main application has nothing to fall back to, so its fetch result is returned directly.
  if (app == GlobalApplication()) return FetchForm(form_url, nullptr, form);
  BmStr path;
  const int mapped = form_url.ToFilePath(&path);
  if (mapped != 0) ClearThreadError();  // no folder of its own: the main's form
  // The tenant's own form wins only if its file exists. If it exists but fails to load, that
  // failure is returned and the main form is not tried.
  if (mapped == 0 && PathExists(path.Text())) return FetchForm(form_url, nullptr, form);
  PushCurrentApplication(GlobalApplication());
  // The status is held until after the pop, so a failed fetch cannot leave the main application
  // current for the tenant's thread.
  const int status = FetchForm(form_url, nullptr, form);
  PopCurrentApplication();
  return status;
}

}  // namespace

int NewMailMessageTop(XmElem** out) {
  Ref<XmForm> form;  // the document, then its top element, hold the form
  if (int status = FetchMailMessageForm(&form)) return status;
  XmDoc* doc = nullptr;
  if (int status = CreateNewDoc(form.get(), &doc, false, BmUrl::Empty())) return status;
  XmElem* top = doc->TopElem();
  if (top == nullptr) {
    doc->Release();
    return RaiseError("Mail message form has no top element");
  }
  // The caller's reference must be taken before the document is released, since that release may
  // drop the last other hold on the element.
  top->AddRef();
  doc->Release();  // the element outlives its document
  *out = top;
  return 0;
}

int NewMailMessageDoc(const MimeMessageRecord& record, XmElem** out) {
  XmElem* top = nullptr;
  if (int status = NewMailMessageTop(&top)) return status;
  // On failure the reference from NewMailMessageTop is given back here and *out is left untouched.
  if (int status = MailMessageToDoc(record, top)) {
    top->Release();
    return status;
  }
  *out = top;
  return 0;
}

int MailMessageFromMime(const BmStr& mime, XmElem** out) {
  BmBlock block;
  block.AssignStr(mime);
  // A block shorter than the text means the copy failed for lack of memory; decoding it would
  // yield a truncated message.
  if (block.size != mime.length) return 5;
  MimeMessageRecord record;
  if (int status = BmDecodeMimeMessage(block, true, &record)) return status;
  return NewMailMessageDoc(record, out);
}
