/*
 * Brings a cluster node's copy of an application's default database into line with the local one,
 * through requests sent to that node. DbReplicator::Run makes its application the current one,
 * obtains the database and hands it to a Pass, which handles static files first and then one
 * object type after another. For each type a local XQuery and the node's reply give two lists,
 * which are walked side by side by id. Types whose form has a last_mod_date field are compared by
 * date and, where dates are equal, by XML; the others by XML alone. An object to be copied is
 * loaded as a document and sent, followed by its large fields. A failed request ends the pass,
 * while a document that cannot be opened locally is logged and passed over.
 */
#include "cluster/db_replicator.h"

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_doc_values.h"
#include "app/caller_context.h"
#include "app/current_application.h"
#include "app/xm_application.h"
#include "base/bm_block.h"
#include "base/bm_error_info.h"
#include "base/bm_variant.h"
#include "base/local_time.h"
#include "base/name_atom_table.h"
#include "base/owned_str_array.h"
#include "base/ref.h"
#include "base/runtime_hooks.h"
#include "base/status_code.h"
#include "base/str_view.h"
#include "base/thread_error.h"
#include "cluster/cluster_client.h"
#include "cluster/cluster_config.h"
#include "cluster_api_common.h"
#include "documents/doc_load_options.h"
#include "documents/xm_doc.h"
#include "elements/doc_load_options.h"
#include "elements/elem_script_hooks.h"
#include "elements/elem_xml.h"
#include "elements/xm_elem.h"
#include "elements/xm_string.h"
#include "forms/xm_form.h"
#include "forms/xm_form_elem.h"
#include "host/bm_thread.h"
#include "scriptlib/js_task_progress.h"
#include "storage/object_doc_url.h"
#include "storage/object_names.h"
#include "storage/storage_listing.h"
#include "storage/xm_catalog.h"
#include "storage/xm_db.h"
#include "text_param.h"
#include "util/date_text.h"
#include "util/xml_writer.h"
#include "xquery/xq_entry.h"

namespace {

using cluster_internal::FullErrorText;

void SetParam(JsObject* params, const char* name, const BmVariant& value) {
  (void)params->SetProperty(MemberNameTable().InternText(name), value);  // plain objects answer 0
}

// One object as the pass compares it: its id, and its date or its XML.
struct ObjectEntry {
  // A list loaded by date fills date and leaves xml empty; a list loaded with data does the
  // reverse.
  BmVariant id;
  DateTime date;
  std::string xml;
};

// Identifiers in query order: integers by value, strings by bytes.
int CompareIds(const BmVariant& a, const BmVariant& b) {
  // Integers need their own branch: 9 comes before 10 by value, while as text "10" would come
  // before "9". Ids of different kinds are compared as text.
  if (a.kind == kKindInteger && b.kind == kKindInteger) {
    return a.integer < b.integer ? -1 : a.integer > b.integer ? 1 : 0;
  }
  return View(a.ToStr()).compare(View(b.ToStr()));
}

// One replication run. It keeps a reference to the setup and a plain pointer to the database and
// owns neither, so both must outlive it; the progress object is its own.
class Pass {
 public:
  Pass(const DbReplicator& setup, XmDb* db) : setup_(setup), db_(db) {}
  // Ending the progress here covers the early returns of Run as well as its normal end.
  ~Pass() {
    if (progress_ != nullptr) {
      progress_->Terminate();
      progress_->Release();
    }
  }
  int Run();

 private:
  void Log(const BmStr& text) const { WriteLogLine(setup_.logName.Text(), text.Text(), 255); }
  void Log(const char* text) const { Log(BmStr::FromText(text)); }
  // Warnings about data found only on the node go to the log with the empty name, whatever log the
  // setup names.
  static void Console(const BmStr& text) { WriteLogLine("", text.Text(), 255); }
  void Activity(const char* text, uint64_t count);
  int Call(const char* method, JsObject* params, const BmBlock& body, Ref<XmElem>* reply);
  int Objects(const char* method, JsObject* params, XmElem** list, Ref<XmElem>* reply);

  int StaticPhase();
  int CopyStatic(const BmStr& path, const BmBlock& data);
  int ObjectsPhase();
  int LocalObjects(const ObjectTypeEntry& type, bool by_date, std::vector<ObjectEntry>* out);
  int RemoteObjects(const ObjectTypeEntry& type, bool by_date, std::vector<ObjectEntry>* out);
  int DatePass(const ObjectTypeEntry& type);
  // Copies those of the ids whose records differ on the node.
  int CopyDiffering(const ObjectTypeEntry& type, const std::vector<BmVariant>& ids);
  int FullPass(const ObjectTypeEntry& type);
  int CopyObject(const ObjectTypeEntry& type, const BmVariant& id);
  int SendDoc(XmDoc* doc);
  int SendLargeFields(XmDoc* doc, XmElem* element, const std::string& path);
  int DeleteObject(const ObjectTypeEntry& type, const BmVariant& id);

  const DbReplicator& setup_;
  XmDb* db_;
  JsTaskProgress* progress_ = nullptr;
};

// Text and count change under one lock, so that a reader holding it never sees the text of one
// phase with the count of another. Without a progress object the call does nothing.
void Pass::Activity(const char* text, uint64_t count) {
  if (progress_ == nullptr) return;
  std::lock_guard<std::recursive_mutex> guard(progress_->lock);
  progress_->activityName = BmStr::FromText(text);
  progress_->itemCount = count;
  progress_->itemCountSet = true;
}

// A null reply means that no answer is asked for. Otherwise the reply takes over the reference to
// the result; on failure it is left as it was.
int Pass::Call(const char* method, JsObject* params, const BmBlock& body, Ref<XmElem>* reply) {
  XmElem* result = nullptr;
  if (int status = SendClusterRequest(*setup_.destination, BmStr::FromText(method), params, &body,
                                      reply != nullptr ? &result : nullptr)) {
    return status;
  }
  if (reply != nullptr) *reply = Ref<XmElem>::Adopt(result);
  return 0;
}

// The list points into the reply, so the caller must keep the reply for as long as it uses the
// list. An answer without "Objects" gives 3.
int Pass::Objects(const char* method, JsObject* params, XmElem** list, Ref<XmElem>* reply) {
  if (int status = Call(method, params, BmBlock(), reply)) return status;
  *list = ElemChild(reply->get(), "Objects");
  return *list != nullptr ? 0 : 3;
}

// The closing log line is written only when both phases succeed; a log without it belongs to a run
// that stopped early.
int Pass::Run() {
  Log("Replication started");
  progress_ = JsTaskProgress::New(true);
  if (int status = StaticPhase()) return status;
  if (int status = ObjectsPhase()) return status;
  Log("Replication finished");
  return 0;
}

// The node gets the file under an x-local url made of the database name and the path, with the
// bytes as the request body.
int Pass::CopyStatic(const BmStr& path, const BmBlock& data) {
  BmUrl url;
  url.scheme = BmStr::FromText("x-local");
  url.host = db_->name;
  url.path = path;
  Ref<JsObject> params = Ref<JsObject>::Adopt(new JsObject);
  cluster_internal::SetTextParam(params.get(), "Url", url.ToText());
  if (int status = Call("PutUrl", params.get(), data, nullptr)) return status;
  Log(StrConcatText("Static url copied:", path));
  return 0;
}

// Walks the local files and the node's in step by path. With a and c here and a and b on the node,
// the contents of a are compared, b is reported, and c is sent once the node's list has run out.
int Pass::StaticPhase() {
  OwnedStrArray paths;
  TArray<BmBlock*> data;
  // A database with its own storage lists its files through that storage; otherwise they are read
  // from the database's folder.
  int status = db_->ownStorage != nullptr ? db_->ownStorage->EnumUrls(1, &paths, &data)
                                          : ListDbStorageFiles(db_, &paths, &data);
  Ref<XmElem> reply;
  XmElem* remote = nullptr;
  if (status == 0) {
    Ref<JsObject> params = Ref<JsObject>::Adopt(new JsObject);
    status = Objects("QueryDbStaticUrls", params.get(), &remote, &reply);
  }
  // Paths and contents are parallel arrays: only indexes present in both are used.
  const uint64_t local_count = paths.count < data.count ? paths.count : data.count;
  uint64_t i = 0;
  uint64_t j = 0;
  if (status == 0) Activity("Copying static data...", local_count);
  while (status == 0 && (i < local_count || j < remote->Children.count)) {
    XmElem* entry = j < remote->Children.count ? remote->Children.data[j] : nullptr;
    const BmStr remote_path = entry != nullptr ? ElemChildText(entry, "UrlPath") : BmStr();
    // A side that has run out makes the other one count as smaller: 1 when no local file is left,
    // -1 when the node has no entry left.
    const int order = i >= local_count ? 1 : entry == nullptr ? -1
                                           : View(paths.At(i)).compare(View(remote_path));
    // A file found only on the node is reported and left there, unlike an object, which FullPass
    // has the node delete.
    if (order > 0) {
      Console(StrConcatText("WARNING: static url has to be deleted: ", remote_path));
      ++j;
      continue;
    }
    const BmBlock empty;
    // A file without a block is treated as an empty one.
    const BmBlock& local = data[i] != nullptr ? *data[i] : empty;
    if (order == 0) {
      // Bytes that are no XML text come as Base64; a text that does not
      // decode compares unequal and the file is sent again.
      BmBlock theirs;
      if (ElemChild(entry, "Base64Data") != nullptr) {
        if (ElemChildText(entry, "Base64Data").DecodeBase64(&theirs) != 0) {
          ClearThreadError();
          (void)theirs.SetSize(0);
        }
      } else {
        theirs.AssignStr(ElemChildText(entry, "Data"));
      }
      // The node's entry is used up whether or not the contents match; the local index moves on
      // after the comparison or the copy.
      ++j;
      // The size test comes first, which keeps memcmp within both blocks; two empty files are
      // equal without a look at their data pointers.
      if (theirs.size == local.size &&
          (local.size == 0 || memcmp(theirs.data, local.data, local.size) == 0)) {
        Console(BmStr::FromText("Static objects are identical"));
        ++i;
        continue;
      }
    }
    // Reached for a file the node lacks and for one whose contents differ. A failure ends the loop
    // through status.
    status = CopyStatic(paths.At(i), local);
    ++i;
  }
  // The blocks belong to this method, so they are deleted after a failure too; Free then drops the
  // array of pointers.
  for (BmBlock* block : data) delete block;
  data.Free();
  return status;
}

// Decides how a type is compared: without this field in the form there is no date to go by, and
// whole records are needed.
bool HasDateField(const ObjectTypeEntry& type) {
  return type.form != nullptr && type.form->topElem != nullptr &&
         type.form->topElem->ChildByName("last_mod_date") != nullptr;
}

int Pass::ObjectsPhase() {
  Activity("Copying objects...", db_->objectTypes.count);
  for (uint64_t i = 0; i < db_->objectTypes.count; ++i) {
    const ObjectTypeEntry& type = *db_->objectTypes.data[i];
    // LocalObjects reads the catalog's name without a test, so a type that has no catalog must be
    // left out here.
    if (type.catalog == nullptr) continue;
    if (progress_ != nullptr) {
      std::lock_guard<std::recursive_mutex> guard(progress_->lock);
      progress_->currentItemIndex = i;
      progress_->currentIndexSet = true;
      progress_->currentItemName = MemberNameTable().GetName(type.name);
    }
    const int status = HasDateField(type) ? DatePass(type) : FullPass(type);
    if (status != 0) return status;
  }
  return 0;
}

// Lists the type's records by query. For a catalog named docs, by date and without a start date,
// the text is: for $elem in docs order by $elem/id return $elem/Fields( "id","last_mod_date" ).
// Without by_date whole elements come back and are kept as XML.
int Pass::LocalObjects(const ObjectTypeEntry& type, bool by_date,
                       std::vector<ObjectEntry>* out) {
  std::string query = "for $elem in ";
  query += View(MemberNameTable().GetName(type.catalog->name));
  // The start date narrows only lists made by date. A list with data covers the whole catalog, so
  // CopyDiffering finds more records there than the ids it was given.
  if (by_date && setup_.hasStartDate) {
    BmVariant date;
    date.SetDate(setup_.startDate);
    query += " where $elem/last_mod_date >= ";
    query += View(ValueToXQueryLiteral(date, -1));  // the date as a date literal
  }
  query += " order by $elem/id";
  query += by_date ? " return $elem/Fields( \"id\",\"last_mod_date\" )" : " return $elem";
  BmObject* result = nullptr;
  if (int status = ExecXQueryForObject(BmStr::FromText(query.c_str()), XqQueryOptions(), &result)) {
    return status;
  }
  int status = 0;
  uint64_t position = 0;
  for (;;) {
    BmVariant item;
    uint64_t next = 0;
    if (result->GetNext(position, &item, &next) != 0) break;
    // Takes over the item's reference, so that it is released on each way out of this round, the
    // breaks included.
    Ref<BmObject> held = Ref<BmObject>::Adopt(item.IsObject() ? item.object : nullptr);
    // Asked once per record, so a stop request takes effect in the middle of a long list; the 2
    // travels up and ends the pass.
    if (IsStopRequested()) {
      status = 2;
      break;
    }
    if (!held) {
      status = 3;
      break;
    }
    ObjectEntry entry;
    (void)cluster_internal::ChildValue(held.get(), "id", &entry.id);
    if (by_date) {
      BmVariant date;
      // A record without a usable date counts as changed just now, so a node's copy with an
      // earlier date is replaced.
      entry.date = cluster_internal::ChildValue(held.get(), "last_mod_date", &date) &&
                           date.kind == kKindDate
                       ? date.date
                       : GetCurDate();
    } else if (auto* elem = dynamic_cast<XmElem*>(held.get())) {
      // The text written here is compared byte for byte with the "Data" the node sends. A change
      // to the write options on one side alone would make equal records look different.
      BmBlock xml;
      XmlWriteOptions options;
      XmlPrefixCollector prefixes;
      elem->WriteXml(&xml, nullptr, options, &prefixes);
      entry.xml.assign(reinterpret_cast<const char*>(xml.data), xml.size);
    }
    out->push_back(std::move(entry));
    position = next;
  }
  result->Release();
  if (status == 0) ClearThreadError();  // the enumerator's end
  return status;
}

// Asks the node for its records of the type. One malformed entry fails the whole list instead of
// being dropped, since a dropped entry would look like an object the node does not have.
int Pass::RemoteObjects(const ObjectTypeEntry& type, bool by_date,
                        std::vector<ObjectEntry>* out) {
  Ref<JsObject> params = Ref<JsObject>::Adopt(new JsObject);
  cluster_internal::SetTextParam(params.get(), "ObjectTypeID", MemberNameTable().GetName(type.name));
  // The node gets the same lower bound as the local query. An object changed here whose copy there
  // is older than the start date is then missing from the reply, and DatePass copies it as it
  // would a new one.
  if (by_date && setup_.hasStartDate) {
    cluster_internal::SetTextParam(params.get(), "MinLastModDate", FormatXmlDateTime(setup_.startDate, 2, 2));
  }
  BmVariant yes;
  yes.SetBool(true);
  // The node is asked either for dates or for data, so dates alone can be compared without
  // transferring the records.
  SetParam(params.get(), by_date ? "IncludeLastModDate" : "IncludeData", yes);
  Ref<XmElem> reply;
  XmElem* list = nullptr;
  if (int status = Objects("QueryDbObjects", params.get(), &list, &reply)) return status;
  // The reply carries ids as text. They are turned into the kind the type uses, because CompareIds
  // compares by value only when both sides are integers.
  const bool string_ids = ObjectTypeHasStringIds(type);
  out->reserve(list->Children.count);
  for (XmElem* item : list->Children) {
    ObjectEntry entry;
    if (ElemChild(item, "ID") == nullptr) return RaiseError("No such property: ID");
    const BmStr id = ElemChildText(item, "ID");
    if (string_ids) {
      entry.id.SetString(id);
    } else {
      int64_t number = 0;
      if (!cluster_internal::ParseDecimalId(View(id), &number)) {
        return RaiseError(StrConcatText("Invalid object id: ", id));
      }
      entry.id.SetInteger(number);
    }
    if (by_date) {
      if (ElemChild(item, "LastModDate") == nullptr) {
        return RaiseError("No such property: LastModDate");
      }
      const BmStr text = ElemChildText(item, "LastModDate");
      if (int status = ParseDateTimeText(text.Text(), &entry.date)) return status;
    } else {
      const BmStr data = ElemChildText(item, "Data");
      entry.xml.assign(data.Text(), data.length);
    }
    out->push_back(std::move(entry));
  }
  return 0;
}

// Sends local objects that the node lacks or holds with an older date. Objects found only on the
// node are neither reported nor deleted: with a start date the local list is just a part of the
// catalog, so a missing id proves nothing.
int Pass::DatePass(const ObjectTypeEntry& type) {
  std::vector<ObjectEntry> local;
  if (int status = LocalObjects(type, true, &local)) return status;
  // With nothing to send, the node is not asked at all.
  if (local.empty()) return 0;
  Log(StrConcatText(MemberNameTable().GetName(type.name).Text(),
                    BmStr::FromText(": Modified objects found")));
  std::vector<ObjectEntry> remote;
  if (int status = RemoteObjects(type, true, &remote)) return status;
  size_t j = 0;
  // Dates count whole seconds: two changes within one second leave equal
  // dates, so equal ones are settled by the records themselves.
  std::vector<BmVariant> same_date;
  for (const ObjectEntry& mine : local) {
    while (j < remote.size() && CompareIds(remote[j].id, mine.id) < 0) ++j;
    int order = 1;  // copy unless the node's copy is as new
    if (j < remote.size() && CompareIds(remote[j].id, mine.id) == 0) {
      // A local date of 10:05 against 10:03 on the node gives a positive order and the object is
      // copied. Equal dates put the id aside for CopyDiffering, and an older local date leaves the
      // node's object alone with a warning.
      order = CompareDateTimes(mine.date, remote[j].date);
      ++j;
    }
    if (order < 0) Log("WARNING: Object at the destination is newer");
    if (order == 0) same_date.push_back(mine.id);
    if (order <= 0) continue;
    if (int status = CopyObject(type, mine.id)) return status;
  }
  // The ids put aside are settled together after the walk, because that takes both lists again
  // with full data; without such ids this cost is avoided.
  return same_date.empty() ? 0 : CopyDiffering(type, same_date);
}

// The ids must come in the order of the lists, as DatePass collects them, because neither index
// goes back. Both lists are loaded anew, so a record may have changed or gone since the dates were
// compared.
int Pass::CopyDiffering(const ObjectTypeEntry& type, const std::vector<BmVariant>& ids) {
  std::vector<ObjectEntry> local;
  if (int status = LocalObjects(type, false, &local)) return status;
  std::vector<ObjectEntry> remote;
  if (int status = RemoteObjects(type, false, &remote)) return status;
  size_t i = 0;
  size_t j = 0;
  for (const BmVariant& id : ids) {
    while (i < local.size() && CompareIds(local[i].id, id) < 0) ++i;
    while (j < remote.size() && CompareIds(remote[j].id, id) < 0) ++j;
    if (i == local.size() || CompareIds(local[i].id, id) != 0) continue;  // gone meanwhile
    // An id that the node no longer has counts as different, so the object is sent.
    const bool equal = j < remote.size() && CompareIds(remote[j].id, id) == 0 &&
                       local[i].xml == remote[j].xml;
    if (equal) continue;
    if (int status = CopyObject(type, id)) return status;
  }
  return 0;
}

// Makes the node hold the same objects as the local catalog. With ids 1, 2, 4 here and 2, 3 on the
// node, 1 is copied, 2 is compared by XML, 3 is deleted there and 4 is copied.
int Pass::FullPass(const ObjectTypeEntry& type) {
  std::vector<ObjectEntry> local;
  // Both lists are loaded before the first request that changes the node: an id missing here leads
  // to a deletion there, so a failed load has to return before the walk starts.
  if (int status = LocalObjects(type, false, &local)) return status;
  std::vector<ObjectEntry> remote;
  if (int status = RemoteObjects(type, false, &remote)) return status;
  size_t i = 0;
  size_t j = 0;
  while (i < local.size() || j < remote.size()) {
    const int order = i >= local.size() ? 1 : j >= remote.size() ? -1
                                            : CompareIds(local[i].id, remote[j].id);
    int status = 0;
    if (order > 0) {
      status = DeleteObject(type, remote[j++].id);
    } else if (order < 0) {
      status = CopyObject(type, local[i++].id);
    } else {
      if (local[i].xml != remote[j].xml) status = CopyObject(type, local[i].id);
      ++i;
      ++j;
    }
    if (status != 0) return status;
  }
  return 0;
}

// Walks the element tree and sends each large string value in a request of its own. The path names
// the field from below the top element: a child body gives "body", and an image inside it
// "body.image".
int Pass::SendLargeFields(XmDoc* doc, XmElem* element, const std::string& path) {
  const auto& settings = element->FormElem->settings.str;
  // The type code is tested first, which is what makes the cast to XmString below valid.
  if (element->TypeCode() == kFormElemString && (settings.large || settings.extData)) {
    auto* string = static_cast<XmString*>(element);
    BmStr type;
    // All three have to hold: the value can be fetched, it has a nonzero large field id, and its
    // content type is known. Otherwise the field is passed over and the walk goes on.
    if (string->FetchValue(nullptr) == 0 && string->LargeFieldId != 0 &&
        string->GetContentType(&type) == 0) {
      Ref<JsObject> params = Ref<JsObject>::Adopt(new JsObject);
      cluster_internal::SetTextParam(params.get(), "DocUrl", doc->Url.ToText());
      BmVariant id;
      id.SetInteger(static_cast<int64_t>(string->LargeFieldId));
      SetParam(params.get(), "FieldID", id);
      cluster_internal::SetTextParam(params.get(), "FieldPathname", BmStr::FromText(path.c_str()));
      cluster_internal::SetTextParam(params.get(), "ContentType", type);
      BmBlock bytes;
      uint64_t count = 0;
      // The length is passed along, so a value with zero bytes inside is sent whole.
      if (int status = bytes.Write(string->Value.Text(), string->Value.length, &count)) {
        return status;
      }
      if (int status = Call("PutLargeField", params.get(), bytes, nullptr)) return status;
      Log("Large field copied");
    }
    ClearThreadError();  // a value that cannot be fetched is left out
  }
  for (XmElem* child : element->Children) {
    const std::string name(View(child->FormElem->GetName()));
    if (int status = SendLargeFields(doc, child, path.empty() ? name : path + "." + name)) {
      return status;
    }
  }
  return 0;
}

// The document is sent before its large fields, whose requests refer to it by url. If it is
// refused, no field is sent.
int Pass::SendDoc(XmDoc* doc) {
  XmlWriteOptions options;
  // The form's url goes into the XML options, so it is set before the document is written.
  if (doc->Form != nullptr) options.FormUrl = doc->Form->url;
  options.ForceDecimal = 1;
  BmBlock xml;
  if (int status = doc->WriteXml(&xml, options)) return status;
  Ref<JsObject> params = Ref<JsObject>::Adopt(new JsObject);
  cluster_internal::SetTextParam(params.get(), "Url", doc->Url.ToText());
  if (int status = Call("PutDoc", params.get(), xml, nullptr)) return status;
  return SendLargeFields(doc, doc->TopElem(), std::string());
}

int Pass::CopyObject(const ObjectTypeEntry& type, const BmVariant& id) {
  BmUrl url;
  MakeObjectDocUrl(&url, db_->name, MemberNameTable().GetName(type.name), id);
  DocOpenParams params;
  DocLoadOptions options;
  XmDoc* doc = nullptr;
  // An object that cannot be opened answers 0, so the callers carry on with the next id; a failed
  // send below returns its status and ends the pass.
  if (int status = FetchDoc(url, nullptr, params, options, &doc)) {
    Log(FullErrorText(status));  // the next object goes on
    ClearThreadError();
    return 0;
  }
  const int status = SendDoc(doc);
  doc->Release();
  // Status 2, which a stop request gives, is returned without being logged as a failed copy.
  if (status == 0) {
    Log(StrConcatText("Object copied:", url.path));
  } else if (status != 2) {
    Log(StrConcatText("Copying failed: ", FullErrorText(status)));
  }
  return status;
}

// The warning goes to the console log first, then the request that deletes the object on the node
// is sent at once; nothing is deleted locally.
int Pass::DeleteObject(const ObjectTypeEntry& type, const BmVariant& id) {
  BmUrl url;
  MakeObjectDocUrl(&url, db_->name, MemberNameTable().GetName(type.name), id);
  const BmStr text = url.ToText();
  Console(StrConcatText("WARNING: object has to be deleted: ", text));
  Ref<JsObject> params = Ref<JsObject>::Adopt(new JsObject);
  cluster_internal::SetTextParam(params.get(), "Url", text);
  return Call("DeleteDoc", params.get(), BmBlock(), nullptr);
}

}  // namespace

// Both settings are checked before the application is pushed, so these early returns leave nothing
// to undo.
int DbReplicator::Run() {
  if (application == nullptr) return RaiseError("Application has not been set");
  if (destination == nullptr) return RaiseError("Destination cluster node has not been set");
  // Past this point there is a single way out, which keeps the push matched by the pop at the end.
  // A new early return here would leave the application pushed.
  PushCurrentApplication(application);
  // The pass works for its application: the predicates read it as the
  // caller (a tenant's pass is kept from the system as its code is).
  const ScopedCaller caller(ApplicationCaller(application));
  XmDb* db = nullptr;
  int status = application->ObtainDb(application->defaultDbName.Get(), &db);
  if (status == 0) {
    // The inner block ends the Pass, and with it the progress, while the application is still the
    // current one.
    Pass pass(*this, db);
    status = pass.Run();
  }
  PopCurrentApplication();
  return status;
}
