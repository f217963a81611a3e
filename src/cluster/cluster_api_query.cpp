/*
 * Answers a cluster listing request by turning it into an XQuery and writing the found objects as
 * XML. The request's type name is matched to a catalog, the query text is built from that catalog
 * plus an optional date bound, and each result item is appended to one content block. The SOAP
 * answer is sent only after the whole walk, so a failure midway returns a status and no partial
 * list.
 */
#include "cluster/cluster_api_query.h"

#include <cstring>
#include <string>

#include "base/bm_block.h"
#include "base/bm_variant.h"
#include "base/date_time.h"
#include "base/local_time.h"
#include "base/name_atom_table.h"
#include "base/ref.h"
#include "base/thread_error.h"
#include "cluster_api_common.h"
#include "elements/elem_script_hooks.h"
#include "elements/elem_xml.h"
#include "elements/xm_elem.h"
#include "storage/xm_catalog.h"
#include "storage/xm_db.h"
#include "util/date_text.h"
#include "util/xml_writer.h"
#include "web/kv_trans.h"
#include "web/request_param_object.h"
#include "xquery/xq_entry.h"

namespace cluster_internal {

// The value of the item's child element of that name (an element read as
// a property comes with a reference, given back here); false without it.
bool ChildValue(BmObject* item, const char* name, BmVariant* out) {
  BmVariant value;
  // Interning adds the name to the table, so callers pass fixed names here; FindType only looks up
  // the client's text.
  if (item->GetProperty(MemberNameTable().InternText(name), &value) != 0) {
    ClearThreadError();
    return false;
  }
  if (!value.IsObject()) {
    *out = value;
    return true;
  }
  // Adopting adds no reference, and the element stays alive until its primitive has been read.
  Ref<BmObject> held = Ref<BmObject>::Adopt(value.object);
  *out = value.GetPrimitive();
  return true;
}

}  // namespace cluster_internal

using namespace cluster_internal;

namespace {

// A missing parameter counts as false with status 0; only a present one can fail to parse.
int Flag(const RequestParamObject& params, const char* name, bool* out) {
  *out = false;
  const BmVariant* value = params.FindValueByName(name, strlen(name));
  return value != nullptr ? value->ParseBool(out) : 0;
}

const ObjectTypeEntry* FindType(XmDb* db, const BmStr& name) {
  uint64_t atom = 0;
  // Types are compared by atom, so a name without an atom can match none of them.
  if (!MemberNameTable().FindAtom(name.Text(), name.length, &atom)) return nullptr;
  for (const ObjectTypeEntry* type : db->objectTypes) {
    if (type->name == atom) return type;
  }
  return nullptr;
}

BmStr ChildText(BmObject* item, const char* name) {
  BmVariant value;
  if (!ChildValue(item, name, &value)) return BmStr::FromText("undefined");
  return value.ToStr();
}

void WriteItem(BmObject* item, bool with_date, bool with_data, BmBlock* out) {
  AppendText(out, "<Object><ID>");
  // A string id may hold "<" or "&": escaped, it arrives intact.
  const BmStr id = XmlEscapeText(ChildText(item, "id").Text(), true);
  AppendText(out, std::string(id.Text(), id.length));
  AppendText(out, "</ID>");
  if (with_date) {
    BmVariant date;
    // The current date stands in when last_mod_date is missing or is not of date kind.
    DateTime value = GetCurDate();
    if (ChildValue(item, "last_mod_date", &date) && date.kind == kKindDate) value = date.date;
    const BmStr text = FormatXmlDateTime(value, 2, 2);
    AppendText(out, "<LastModDate>" + std::string(text.Text(), text.length) + "</LastModDate>");
  }
  if (with_data) {
    BmBlock xml;
    // An item that is no XmElem leaves the block empty, and its "<Data>" is then written empty.
    if (auto* elem = dynamic_cast<XmElem*>(item)) {
      XmlWriteOptions options;
      XmlPrefixCollector prefixes;
      elem->WriteXml(&xml, nullptr, options, &prefixes);
    }
    BmStr text;
    (void)text.AssignBytes(xml.data, xml.size);
    AppendText(out, "<Data>");
    // The XML travels as escaped text, "<" as "&lt;", so the receiver reads one string and not
    // nested elements.
    XmlEscapeTextToBlock(text, out, true);
    AppendText(out, "</Data>");
  }
  AppendText(out, "</Object>");
}

}  // namespace

int QueryDbObjects(KvTrans* trans, const RequestParamObject& params) {
  BeginAnswer(trans);
  XmDb* db = nullptr;
  if (int status = DefaultDb(&db)) return status;
  BmStr type_name;
  if (int status = RequiredText(params, "ObjectTypeID", &type_name)) return status;
  const ObjectTypeEntry* type = FindType(db, type_name);
  if (type == nullptr || type->catalog == nullptr) {
    return RaiseError(StrConcatText("Unknown object type: ", type_name));
  }
  std::string query = "for $elem in ";
  // The catalog's own name goes into the query. The client's type name is only matched, and its
  // date is parsed and rewritten as a literal, so neither enters the query as sent.
  const BmStr catalog = MemberNameTable().GetName(type->catalog->name);
  query.append(catalog.Text(), catalog.length);
  // An absent or null bound lists all objects of the type; with a bound, ">=" keeps an object
  // modified exactly then.
  if (const BmVariant* min = params.FindValueByName("MinLastModDate", 14);
      min != nullptr && min->kind != kKindNull) {
    if (min->kind != kKindString) return 3;
    DateTime date;
    if (int status = ParseDateTimeText(min->ToStr().Text(), &date)) return status;
    BmVariant value;
    value.SetDate(date);
    const BmStr literal = ValueToXQueryLiteral(value, -1);  // the date as a date literal
    query += " where $elem/last_mod_date >= ";
    query.append(literal.Text(), literal.length);
  }
  bool with_date = false;
  bool with_data = false;
  if (int status = Flag(params, "IncludeLastModDate", &with_date)) return status;
  if (int status = Flag(params, "IncludeData", &with_data)) return status;
  query += " order by $elem/id";
  query += with_date ? " return $elem/Fields( \"id\",\"last_mod_date\" )" : " return $elem";
  BmObject* result = nullptr;
  if (int status = ExecXQueryForObject(BmStr::FromText(query.c_str()), XqQueryOptions(), &result)) {
    return status;
  }
  BmBlock content;
  AppendText(&content, "<Objects>");
  int status = 0;
  uint64_t position = 0;
  for (;;) {
    BmVariant item;
    uint64_t next = 0;
    if (result->GetNext(position, &item, &next) != 0) break;
    // The enumerator handed over one reference with an object.
    Ref<BmObject> held = Ref<BmObject>::Adopt(item.IsObject() ? item.object : nullptr);
    // Checked for each object so that a server stop ends a long listing. The break, unlike a
    // return, still reaches the release of the result below.
    if (!trans->IsRunFlagSet()) {
      status = 2;
      break;
    }
    if (!held) {
      status = 3;
      break;
    }
    WriteItem(held.get(), with_date, with_data, &content);
    position = next;
  }
  result->Release();
  ClearThreadError();  // the enumerator's end
  if (status != 0) return status;
  AppendText(&content, "</Objects>");
  return AnswerSoap(trans, "QueryDbObjectsResponse", content);
}
