/*
 * Gives scripts a view of a mail text they pass in. Load decodes the text into the mail record and
 * then reads its header pairs, while LoadHeader reads the pairs alone. Header, Sender and
 * Recipients build new script objects from those pairs on each read; Subject and BodyText come
 * from the record. RegisterMimeMessageMembers fills the static member tables shared by all
 * instances, and the class's lookups search them by atom, so it has to run before a script uses a
 * member.
 */
#include "mail/mime_message_class.h"

#include <new>
#include <string_view>

#include "base/name_atom_table.h"
#include "elements/elem_xml.h"
#include "mail/mail_decode.h"
#include "script/js_array.h"
#include "script/js_object.h"

namespace {

// The cast is unchecked: the handlers below sit in BmMimeMessage's own tables, which are searched
// with this as the object.
BmMimeMessage* Self(BmObject* object) { return static_cast<BmMimeMessage*>(object); }

// InternText is for the fixed names of this file; names taken from a message go through
// InternDataElemName, as in HeaderGetter.
void AddText(JsObject* object, const char* name, const BmStr& text) {
  BmVariant value;
  value.SetString(text);
  object->AddProperty(MemberNameTable().InternText(name), value);
}

// {Name, Address} of one address header value; 13 for "...>" without "<".
int AddressObject(std::string_view value, BmVariant* out) {
  BmStr name, address;
  // Parsing comes before the allocation, so a malformed address returns with nothing to release.
  if (int status = ParseMailAddress(value, &name, &address)) return status;
  JsObject* object = JsObject::New();
  if (object == nullptr) return 5;
  AddText(object, "Name", name);
  AddText(object, "Address", address);
  out->SetObject(object);
  return 0;
}

int HeaderGetter(BmObject* object, BmVariant* out) {
  JsObject* result = JsObject::New();
  if (result == nullptr) return 5;
  for (const NameValuePair* pair : Self(object)->headers.pairs) {
    uint64_t atom = 0;
    if (int status = InternDataElemName(pair->name.Text(), pair->name.length, &atom)) {
      // One refused name fails the whole property, and the half-built object is released here
      // because out has not taken it yet.
      result->Release();
      return status;
    }
    BmVariant value;
    value.SetString(pair->value);
    result->AddProperty(atom, value);
  }
  out->SetObject(result);
  return 0;
}

int SenderGetter(BmObject* object, BmVariant* out) {
  const char* from = Self(object)->headers.GetValue("From");
  // GetValue gives null when there is no From pair, and a string_view must not be built from null,
  // so an empty value is parsed instead.
  return AddressObject(from != nullptr ? from : "", out);
}

int RecipientsGetter(BmObject* object, BmVariant* out) {
  JsArray* list = JsArray::New();
  if (list == nullptr) return 5;
  for (const NameValuePair* pair : Self(object)->headers.pairs) {
    if (std::string_view(pair->name.Text(), pair->name.length) != "To") continue;
    BmVariant entry;
    int status = AddressObject(std::string_view(pair->value.Text(), pair->value.length), &entry);
    if (status == 0) status = list->AppendCopy(entry);
    // The array holds its own reference after AppendCopy, so this one is dropped whether or not
    // the append succeeded. When AddressObject failed there is no object to drop.
    if (entry.IsObject()) entry.object->Release();
    if (status != 0) {
      list->Release();
      return status;
    }
  }
  out->SetObject(list);
  return 0;
}

int SubjectGetter(BmObject* object, BmVariant* out) {
  out->SetString(Self(object)->mail.subject);
  return 0;
}

int BodyTextGetter(BmObject* object, BmVariant* out) {
  out->SetString(Self(object)->mail.body);
  return 0;
}

int ReadHeaders(BmMimeMessage* self, const BmStr& text) {
  return self->headers.ReadMailHeaderText(std::string_view(text.Text(), text.length));
}

int Load(BmObject* object, JsArgList* args, JsEnvironment*, const JsSourcePos&, BmVariant*) {
  if (args == nullptr || args->count < 1) return 16;
  BmStr text = (*args)[0]->ToStr();
  // Decoding comes first: if it fails, the header pairs of an earlier load stay as they were.
  if (int status = DecodeMailMessageBytes(text.Text(), text.length, true, &Self(object)->mail)) {
    return status;
  }
  return ReadHeaders(Self(object), text);
}

// Leaves the mail record alone, so Subject and BodyText still answer from the last Load.
int LoadHeader(BmObject* object, JsArgList* args, JsEnvironment*, const JsSourcePos&, BmVariant*) {
  if (args == nullptr || args->count < 1) return 16;
  return ReadHeaders(Self(object), (*args)[0]->ToStr());
}

}  // namespace

JsGetterTable BmMimeMessage::getters;
JsMethodTable BmMimeMessage::methods;

int BmMimeMessage::GetProperty(uint64_t atom, BmVariant* out) {
  return GetPropertyFromTable(getters, this, atom, out);
}

int BmMimeMessage::CallMethod(uint64_t atom, VariantArray* args, JsEnvironment* env,
                              const JsSourcePos& position, BmVariant* result) {
  return CallMethodFromTable(methods, this, atom, args, env, position, result);
}

bool BmMimeMessage::HasMember(uint64_t atom, bool* is_method) {
  return HasMemberInTables(getters, methods, atom, is_method);
}

int MimeMessageFunction(uint64_t, JsArgList*, JsEnvironment*, const JsSourcePos&,
                        BmVariant* result) {
  auto* message = new (std::nothrow) BmMimeMessage();
  if (message == nullptr) return 5;
  result->SetObject(message);
  return 0;
}

void RegisterMimeMessageMembers() {
  // LoadHeader is the last member added below, so finding it means the whole set is already
  // registered.
  if (BmMimeMessage::methods.Lookup(MemberNameTable().InternText("LoadHeader")) != nullptr) return;
  BmMimeMessage::getters.Add("Header", &HeaderGetter);
  BmMimeMessage::getters.Add("Sender", &SenderGetter);
  BmMimeMessage::getters.Add("Recipients", &RecipientsGetter);
  BmMimeMessage::getters.Add("Subject", &SubjectGetter);
  BmMimeMessage::getters.Add("BodyText", &BodyTextGetter);
  BmMimeMessage::methods.Add("Load", &Load);
  BmMimeMessage::methods.Add("LoadHeader", &LoadHeader);
}
