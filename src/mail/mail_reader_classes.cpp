/*
 * Gives scripts two mail objects: a mailbox reader that works over POP3 or IMAP, and a lower-level
 * POP3 client. The reader's current points at whichever of its two protocol members was opened
 * last; ReadNextMessage fetches through it and builds a document, which the getters and the mark
 * and delete methods then rely on through hasMessage. The POP3 client is steered by its state,
 * checked by CheckPop before each command. Script calls arrive through static member tables, which
 * RegisterMailReaderMembers must have filled first.
 */
#include "mail/mail_reader_classes.h"

#include <strings.h>

#include <new>
#include <string_view>

#include "app/mail_message_doc.h"
#include "base/bm_block.h"
#include "base/name_atom_table.h"
#include "base/thread_error.h"
#include "host/bm_thread.h"
#include "mail/mail_decode.h"
#include "mail/mail_util.h"
#include "script/js_array.h"
#include "util/name_value_list.h"

namespace {

// The casts are unchecked: the functions below are reached through each class's own tables, which
// are handed that class's this.
XmMailboxReader* Reader(BmObject* object) { return static_cast<XmMailboxReader*>(object); }
XmPopClient* Pop(BmObject* object) { return static_cast<XmPopClient*>(object); }

// A switch is on when present with "true", "1" or nothing.
bool SwitchOption(const NameValueList& options, const char* name) {
  const char* value = options.GetValue(name);
  // The comparison is case-sensitive: "True" or "yes" leaves the switch off, as does a missing
  // option.
  return value != nullptr && (strcmp(value, "true") == 0 || strcmp(value, "1") == 0 || *value == 0);
}

// A missing option becomes an empty text, so Connect gets a text in every case.
BmStr TextOption(const NameValueList& options, const char* name) {
  return BmStr::FromText(options.GetValue(name) != nullptr ? options.GetValue(name) : "");
}

// MailboxReader

int MessageGetter(BmObject* object, BmVariant* out) {
  XmMailboxReader* self = Reader(object);
  if (!self->hasMessage || !self->messageRoot) return 3;
  // The variant takes over a reference, so one is added for it and messageRoot keeps its own. The
  // script may hold the document after the next message has replaced it here.
  self->messageRoot->AddRef();
  out->SetObject(self->messageRoot.get());
  return 0;
}

int FolderPathGetter(BmObject* object, BmVariant* out) {
  XmMailboxReader* self = Reader(object);
  if (!self->hasMessage || !self->messageRoot || self->current == nullptr) return 3;
  // The path is an empty text for both mailbox types; without a current message the answer is 3.
  out->SetString(BmStr());
  return 0;
}

int TotalCountGetter(BmObject* object, BmVariant* out) {
  if (Reader(object)->current == nullptr) return 3;
  // An open mailbox answers null instead of a number; only a closed one fails.
  out->SetNull();
  return 0;
}

// Connects the member chosen by the type text, in any letter case, and makes it current. If the
// connect fails, current and hasMessage stay as they were.
int OpenMailbox(BmObject* object, JsArgList* args, JsEnvironment*, const JsSourcePos&, BmVariant*) {
  if (MissingArgs(args, 1)) return 16;
  XmMailboxReader* self = Reader(object);
  NameValueList options;
  if (args->count >= 2) {
    BmStr text = (*args)[1]->ToStr();
    // In "useTLS=1;mark-read=true" both switches come out on, while useTLSPort, not named, is off.
    if (options.ParsePairs(std::string_view(text.Text(), text.length), ';', '=', true, false) !=
        0) {
      return RaiseError("Invalid connect options.");
    }
  }
  BmStr type = (*args)[0]->ToStr();
  BmMailboxReader* reader = nullptr;
  if (strcasecmp(type.Text(), "pop") == 0) {
    self->pop3.useTls = SwitchOption(options, "useTLS");
    self->pop3.useTlsPort = SwitchOption(options, "useTLSPort");
    if (int status = self->pop3.Connect(TextOption(options, "server"), TextOption(options, "login"),
                                        TextOption(options, "password"))) {
      return status;
    }
    reader = &self->pop3;
  } else if (strcasecmp(type.Text(), "imap") == 0) {
    self->imap.useTls = SwitchOption(options, "useTLS");
    self->imap.useTlsPort = SwitchOption(options, "useTLSPort");
    if (int status =
            self->imap.Connect(TextOption(options, "server"), TextOption(options, "login"),
                               TextOption(options, "password"), TextOption(options, "folder"),
                               SwitchOption(options, "unread-only"))) {
      return status;
    }
    reader = &self->imap;
  } else if (self->current != nullptr) {
    // Any other type text lands here while a mailbox is open; server, login and folder are not
    // looked at and no new connection is made.
    reader = self->current;  // the switches below apply to the open mailbox
  } else {
    return RaiseError("Unknown mailbox type");
  }
  self->current = reader;
  // Both switches are set on each call, so one left out of the options is turned off, even on a
  // mailbox that was already open.
  reader->detectHtmlBody = SwitchOption(options, "detect-html-body");
  reader->markRead = SwitchOption(options, "mark-read");
  // The message read before no longer counts: ReadNextMessage must succeed before Message,
  // MarkMessageAsRead or DeleteMessage works again.
  self->hasMessage = false;
  return 0;
}

int ReadNextMessage(BmObject* object, JsArgList*, JsEnvironment*, const JsSourcePos&,
                    BmVariant* result) {
  XmMailboxReader* self = Reader(object);
  if (self->current == nullptr) return 3;
  // Asked before the network is touched, so a thread told to stop does not begin another fetch.
  if (IsStopRequested()) return 2;
  int status = self->current->ReadMessage();
  // 4 means that there is no further message. It becomes a false result, so a script can loop
  // until false; other failures are passed on.
  if (status == 4) {
    self->hasMessage = false;
    result->SetBool(false);
    return 0;
  }
  if (status != 0) {
    self->hasMessage = false;
    return status;
  }
  // Set before the document is built. If building fails, messageRoot is empty and Message answers
  // 3, but the fetched message can still be marked or deleted.
  self->hasMessage = true;
  self->messageRoot.Reset();
  XmElem* root = nullptr;
  if (int made = NewMailMessageDoc(self->current->currentMessage, &root)) return made;
  self->messageRoot = Ref<XmElem>::Adopt(root);
  result->SetBool(true);
  return 0;
}

int MarkMessageAsRead(BmObject* object, JsArgList*, JsEnvironment*, const JsSourcePos&,
                      BmVariant*) {
  XmMailboxReader* self = Reader(object);
  if (!self->hasMessage || self->current == nullptr) return 3;
  return self->current->SetReadFlag();
}

int DeleteCurrentMessage(BmObject* object, JsArgList*, JsEnvironment*, const JsSourcePos&,
                         BmVariant*) {
  XmMailboxReader* self = Reader(object);
  if (!self->hasMessage || self->current == nullptr) return 3;
  return self->current->DeleteMessage();
}

int CloseMailbox(BmObject* object, JsArgList*, JsEnvironment*, const JsSourcePos&, BmVariant*) {
  XmMailboxReader* self = Reader(object);
  if (self->current == nullptr) return 3;
  int status = self->current->Close();
  // Cleared even when Close failed, so that the destructor does not close the same reader again.
  self->current = nullptr;
  self->hasMessage = false;
  return status;
}

// PopClient

int CheckPop(BmObject* object, JsArgList* args, uint64_t arguments, bool opening) {
  if (MissingArgs(args, arguments)) return 16;
  uint8_t state = Pop(object)->state;
  if (opening) return state == 0 ? 0 : RaiseError("Already connected");
  return state == 3 ? 0 : RaiseError("Not connected");
}

int PopOpenSession(BmObject* object, JsArgList* args, JsEnvironment*, const JsSourcePos&,
                   BmVariant*) {
  if (int status = CheckPop(object, args, 1, true)) return status;
  XmPopClient* self = Pop(object);
  self->state = 2;
  // Port 110 serves when the host text names none; the connection starts without TLS.
  int status = self->session.link.Open((*args)[0]->ToStr(), 110, false);
  if (status == 0) {
    // A POP3 server speaks first. Its greeting must be read here, or it would be taken for the
    // reply to the first command.
    status = self->session.ReadOkLine();
    if (status != 0) (void)self->session.link.Close();
  }
  // A failure goes back to 0, so the script may call OpenSession again on the same object.
  self->state = status == 0 ? 3 : 0;
  return status;
}

// The state stays 3 whatever the login gives: it records the connection, not the login, so
// CheckPop does not stop commands sent before authentication.
int PopAuthenticate(BmObject* object, JsArgList* args, JsEnvironment*, const JsSourcePos&,
                    BmVariant*) {
  if (int status = CheckPop(object, args, 2, false)) return status;
  return Pop(object)->session.Login((*args)[0]->ToStr(), (*args)[1]->ToStr());
}

int PopGetList(BmObject* object, JsArgList* args, JsEnvironment*, const JsSourcePos&,
               BmVariant* result) {
  if (int status = CheckPop(object, args, 0, false)) return status;
  std::vector<int64_t> numbers;
  if (int status = Pop(object)->session.List(&numbers)) return status;
  JsArray* list = JsArray::New();
  if (list == nullptr) return 5;
  for (int64_t number : numbers) {
    BmVariant value;
    value.SetInteger(number);
    if (int status = list->AppendCopy(value)) {
      // Until SetObject hands it over, the list belongs to this function and must be released on
      // failure.
      list->Release();
      return status;
    }
  }
  result->SetObject(list);
  return 0;
}

int MessageNumber(JsArgList* args, int64_t* number) { return (*args)[0]->ToInt64(number); }

int PopReadMessage(BmObject* object, JsArgList* args, JsEnvironment*, const JsSourcePos&,
                   BmVariant* result) {
  if (int status = CheckPop(object, args, 1, false)) return status;
  int64_t number = 0;
  if (int status = MessageNumber(args, &number)) return status;
  Pop3Session& session = Pop(object)->session;
  // RetrieveStart must come first: ReadMessageLines then takes the message text that follows on
  // the same connection.
  if (int status = session.RetrieveStart(number)) return status;
  BmBlock message;
  if (int status = session.ReadMessageLines(&message)) return status;
  MimeMessageRecord mail;
  // With keep_html false, a text/html part does not become the HTML body of the message.
  if (int status = DecodeMailMessage(message, false, &mail)) return status;
  XmElem* root = nullptr;
  if (int status = NewMailMessageDoc(mail, &root)) return status;
  result->SetObject(root);
  return 0;
}

int PopDeleteMessage(BmObject* object, JsArgList* args, JsEnvironment*, const JsSourcePos&,
                     BmVariant*) {
  if (int status = CheckPop(object, args, 1, false)) return status;
  int64_t number = 0;
  if (int status = MessageNumber(args, &number)) return status;
  Pop3Session& session = Pop(object)->session;
  // For message 3 this sends "DELE 3". A POP3 server only marks the message and removes it when
  // the session ends with QUIT.
  session.SendLine("DELE " + std::to_string(number));
  return session.ReadOkLine();
}

int PopCloseSession(BmObject* object, JsArgList* args, JsEnvironment*, const JsSourcePos&,
                    BmVariant*) {
  if (int status = CheckPop(object, args, 0, false)) return status;
  if (int status = Pop(object)->session.Quit()) return status;
  // Reached only after a Quit that succeeded; OpenSession is then accepted again.
  Pop(object)->state = 0;
  return 0;
}

}  // namespace

// One set of tables serves all objects of a class; until they are filled, no member is found.
JsGetterTable XmMailboxReader::getters;
JsMethodTable XmMailboxReader::methods;
JsMethodTable XmPopClient::methods;

XmMailboxReader::~XmMailboxReader() {
  if (current != nullptr) (void)current->Close();  // nobody is left to tell
}

// GetProperty receives no script environment, so the restriction is asked of a function instead of
// read from env as in CallMethod.
int XmMailboxReader::GetProperty(uint64_t atom, BmVariant* out) {
  // Properties too are closed to a restricted script, as the methods are.
  if (IsRestrictedPropertyRead()) return 21;
  return GetPropertyFromTable(getters, this, atom, out);
}

int XmMailboxReader::CallMethod(uint64_t atom, VariantArray* args, JsEnvironment* env,
                                const JsSourcePos& position, BmVariant* result) {
  // A restricted caller (SafeEval) reaches no mail server, as SmtpClient.
  if (env != nullptr && env->restricted != 0) return 21;
  return CallMethodFromTable(methods, this, atom, args, env, position, result);
}

bool XmMailboxReader::HasMember(uint64_t atom, bool* is_method) {
  return HasMemberInTables(getters, methods, atom, is_method);
}

XmPopClient::~XmPopClient() {
  // Quitting also makes the server carry out the deletions marked in this session. In any other
  // state there is no session to end.
  if (state == 3) (void)session.Quit();
}

// The client has methods only, so reading any property answers 15.
int XmPopClient::GetProperty(uint64_t, BmVariant*) { return 15; }

int XmPopClient::CallMethod(uint64_t atom, VariantArray* args, JsEnvironment* env,
                            const JsSourcePos& position, BmVariant* result) {
  // A restricted caller (SafeEval) reaches no mail server, as SmtpClient.
  if (env != nullptr && env->restricted != 0) return 21;
  return CallMethodFromTable(methods, this, atom, args, env, position, result);
}

bool XmPopClient::HasMember(uint64_t atom, bool* is_method) {
  // is_method is written only when the member is found; on false the caller's value is untouched.
  if (methods.Lookup(atom) == nullptr) return false;
  *is_method = true;
  return true;
}

int MailboxReaderFunction(uint64_t, JsArgList*, JsEnvironment*, const JsSourcePos&,
                          BmVariant* result) {
  auto* reader = new (std::nothrow) XmMailboxReader();
  if (reader == nullptr) return 5;
  // The new object's reference passes to the result, so it is not released here.
  result->SetObject(reader);
  return 0;
}

int PopClientFunction(uint64_t, JsArgList*, JsEnvironment*, const JsSourcePos&, BmVariant* result) {
  auto* client = new (std::nothrow) XmPopClient();
  if (client == nullptr) return 5;
  result->SetObject(client);
  return 0;
}

void RegisterMailReaderMembers() {
  // GetList stands for the whole set: all tables are filled together, so finding it means that an
  // earlier call did the work and nothing is added twice.
  if (XmPopClient::methods.Lookup(MemberNameTable().InternText("GetList")) != nullptr) return;
  XmMailboxReader::getters.Add("Message", &MessageGetter);
  XmMailboxReader::getters.Add("MessageFolderPath", &FolderPathGetter);
  XmMailboxReader::getters.Add("TotalCount", &TotalCountGetter);
  XmMailboxReader::methods.Add("OpenMailbox", &OpenMailbox);
  XmMailboxReader::methods.Add("ReadNextMessage", &ReadNextMessage);
  XmMailboxReader::methods.Add("MarkMessageAsRead", &MarkMessageAsRead);
  XmMailboxReader::methods.Add("DeleteMessage", &DeleteCurrentMessage);
  XmMailboxReader::methods.Add("CloseMailbox", &CloseMailbox);
  XmPopClient::methods.Add("OpenSession", &PopOpenSession);
  XmPopClient::methods.Add("Authenticate", &PopAuthenticate);
  XmPopClient::methods.Add("GetList", &PopGetList);
  XmPopClient::methods.Add("ReadMessage", &PopReadMessage);
  XmPopClient::methods.Add("DeleteMessage", &PopDeleteMessage);
  XmPopClient::methods.Add("CloseSession", &PopCloseSession);
}
