// Calls: a METHOD of the context element's form first, else one of the
// built-in functions, dispatched by name atom.
#include "xquery/xq_functions.h"

#include <cstring>
#include <new>
#include <string_view>

#include "app/caller_access.h"
#include "app/current_application.h"
#include "app/restricted_zone.h"
#include "app/xm_application.h"
#include "app/xm_doc_def_object.h"
#include "base/local_time.h"
#include "base/name_atom_table.h"
#include "base/thread_error.h"
#include "clientapi/method_runner.h"
#include "elements/elem_dynamic.h"
#include "elements/xm_elem.h"
#include "forms/xm_form_elem.h"
#include "script/js_array.h"
#include "script/js_environment.h"
#include "script/js_standard_environments.h"
#include "storage/object_doc_url.h"
#include "storage/xm_catalog.h"
#include "util/bm_url.h"
#include "util/date_text.h"
#include "xquery/xq_eval_context.h"
#include "xquery/xq_hier_enumerator.h"

namespace {

// The values index kBuiltinNames and BuiltinAtoms::atoms, so both lists must keep the same order.
// For example, kCount is 4 and kBuiltinNames[4] is "count". kBuiltinCount has to stay last because
// it sizes both arrays.
enum XqBuiltin : int {
  kCatalogHierSubset,
  kCatalogIsHierRecChild,
  kChildIndex,
  kContains,
  kCount,
  kDate,
  kDeepEqual,
  kDistinctValues,
  kDocContains,
  kDocEval,
  kDocEvalArray,
  kDocument,
  kEnclose,
  kFalse,
  kFields,
  kForeignDispName,
  kForeignElem,
  kHier,
  kIsEmpty,
  kIsHierChild,
  kIsHierChildOrSelf,
  kLength,
  kMatchSome,
  kNull,
  kPathExists,
  kText,
  kTrue,
  kUrlFromDocId,
  kBuiltinCount,
};

// A name left out here would shift those after it onto the wrong enumerator and leave the last
// entry null, which the BuiltinAtoms constructor would then pass on to be interned.
constexpr const char* kBuiltinNames[kBuiltinCount] = {
    "CatalogHierSubset", "CatalogIsHierRecChild", "ChildIndex", "contains", "count", "date",
    "deep-equal", "distinct-values", "doc-contains", "doc-eval", "doc-eval-array", "document",
    "Enclose", "false", "Fields", "ForeignDispName", "ForeignElem", "Hier", "IsEmpty",
    "IsHierChild", "IsHierChildOrSelf", "length", "MatchSome", "null", "PathExists", "text",
    "true", "UrlFromDocID"};

struct BuiltinAtoms {
  uint64_t atoms[kBuiltinCount];
  BuiltinAtoms() {
    for (int i = 0; i < kBuiltinCount; ++i) atoms[i] = MemberNameTable().InternText(kBuiltinNames[i]);
  }
};

// Interned once, in the listed order, then read without a lock.
const BuiltinAtoms& Builtins() {  // NOLINT: one table for the process
  // The language runs this initialisation once even when several threads arrive together, and
  // InternXQueryFunctionNames can force it ahead of the first query.
  static const BuiltinAtoms atoms;
  return atoms;
}

// A linear scan over a short table. The answer -1 matches no case in CallXQueryBuiltin, so an
// unknown name ends in its default branch.
int FindBuiltin(uint64_t atom) {
  const BuiltinAtoms& builtins = Builtins();
  for (int i = 0; i < kBuiltinCount; ++i) {
    if (builtins.atoms[i] == atom) return i;
  }
  return -1;
}

using Args = std::vector<BmVariant>;

// The element comes from the first argument, or from the context when there are no arguments; with
// neither the status is 3. The pointer handed out is borrowed: no reference is added, so it may be
// used only while the arguments or the context live.
int ElemOfArgOrContext(const Args& args, XmElem* context, XmElem** out) {
  if (args.empty()) {
    if (context == nullptr) return 3;
    *out = context;
    return 0;
  }
  BmVariant item;
  if (int status = RequireSingleItem(args[0], &item)) return status;
  XmElem* element = nullptr;
  const int status = VariantToXmElem(item, &element);
  ReleaseValueObject(item);  // the argument still holds the element
  if (status == 0) *out = element;
  return status;
}

// The index is zero-based and is found by counting the siblings before the element: the third
// child answers 2. An element without a parent answers 0.
int XqChildIndex(const Args& args, XmElem* context, BmVariant* out) {
  XmElem* element = nullptr;
  if (int status = ElemOfArgOrContext(args, context, &element)) return status;
  const XmElem* parent = element->Parent;
  uint64_t index = 0;
  if (parent != nullptr) {
    while (index < parent->Children.count && parent->Children.data[index] != element) ++index;
  }
  out->SetInteger(static_cast<int64_t>(index));
  return 0;
}

// Both sides are lower-cased before the search, so "Invoice" contains "VOICE". Too few arguments
// give status 16, the code the other built-ins here use as well.
int XqContains(const Args& args, BmVariant* out) {
  if (args.size() < 2) return 16;
  BmStr text;
  BmStr part;
  if (int status = SingleItemToString(args[0], &text)) return status;
  if (int status = SingleItemToString(args[1], &part)) return status;
  // The empty part is contained in each text. The test comes after both conversions, so an
  // argument that is not a single item still fails.
  if (part.length == 0) {
    out->SetBool(true);
    return 0;
  }
  const BmStr lower_text = text.ToLower();
  const BmStr lower_part = part.ToLower();
  const std::string_view haystack(lower_text.Text(), lower_text.length);
  out->SetBool(haystack.find(std::string_view(lower_part.Text(), lower_part.length)) !=
               std::string_view::npos);
  return 0;
}

int XqCount(const Args& args, BmVariant* out) {
  if (args.empty()) return 16;
  // A single item counts as 1, even when it is an object; beyond this point args[0] is a sequence,
  // and its own size is the answer.
  if (IsXqItem(args[0])) {
    out->SetInteger(1);
    return 0;
  }
  uint64_t size = 0;
  if (int status = args[0].object->GetSize(&size)) return status;
  out->SetInteger(static_cast<int64_t>(size));
  return 0;
}

int XqDate(const Args& args, BmVariant* out) {
  // Without an argument the current date is the answer; otherwise the argument's text must parse
  // as a date, and a parse failure is returned as it is.
  if (args.empty()) {
    out->SetDate(GetCurDate());
    return 0;
  }
  BmStr text;
  if (int status = SingleItemToString(args[0], &text)) return status;
  DateTime date{};
  if (int status = ParseDateTimeText(text.Text(), &date)) return status;
  out->SetDate(date);
  return 0;
}

int XqIsEmpty(const Args& args, BmVariant* out) {
  if (args.empty()) return 16;
  BmObject* sequence = nullptr;
  if (int status = ValueToSequence(args[0], &sequence)) return status;
  BmVariant first;
  uint64_t position = 0;
  // One read is enough: status 4 means the sequence ended before giving a value, so it is empty.
  // Other non-zero statuses are real failures and must not be taken for emptiness.
  const int status = NextXqValue(sequence, &position, &first);
  ReleaseValueObject(first);
  sequence->Release();
  if (status != 0 && status != 4) return status;
  out->SetBool(status == 4);
  return 0;
}

// Whether value equals some value of sequence (read from its start).
int SequenceHolds(BmObject* sequence, const BmVariant& value, bool* found) {
  // A fresh enumerator for each call lets XqMatchSome scan the same sequence again for the next
  // item; reading the sequence directly could leave it part-way through.
  BmObject* enumerator = nullptr;
  if (int status = sequence->GetEnumerator(&enumerator)) return status;
  *found = false;
  uint64_t position = 0;
  int status = 0;
  while (!*found) {
    BmVariant item;
    status = NextXqValue(enumerator, &position, &item);
    if (status != 0) break;
    *found = value.Equals(item);
    ReleaseValueObject(item);
  }
  enumerator->Release();
  // Reaching the end is the normal way of not finding the value, so status 4 becomes 0 here.
  return status == 4 ? 0 : status;
}

// Whether the two sequences share a value. The second is scanned again for each item of the first
// until a match, so without one the cost is the product of the lengths. With (1, 2) and (2, 5),
// item 1 is compared with both values and item 2 matches at the first.
int XqMatchSome(const Args& args, BmVariant* out) {
  if (args.size() < 2) return 16;
  BmObject* first = nullptr;
  if (int status = ValueToSequence(args[0], &first)) return status;
  BmObject* second = nullptr;
  if (int status = ValueToSequence(args[1], &second)) {
    first->Release();
    return status;
  }
  bool found = false;
  int status = 0;
  uint64_t position = 0;
  while (status == 0 && !found) {
    BmVariant item;
    status = NextXqValue(first, &position, &item);
    if (status != 0) break;
    status = SequenceHolds(second, item, &found);
    ReleaseValueObject(item);
  }
  // Status 4 can only come from the first sequence here, since SequenceHolds turns its own end
  // into 0. It means that no item matched.
  if (status == 4) status = 0;
  first->Release();
  second->Release();
  if (status == 0) out->SetBool(found);
  return status;
}

int XqForeignElem(const Args& args, XmElem* context, BmVariant* out) {
  XmElem* element = nullptr;
  if (int status = ElemOfArgOrContext(args, context, &element)) return status;
  XmElem* foreign = nullptr;
  if (int status = element->FindForeignElem(&foreign, false)) return status;
  out->SetObject(foreign);
  return 0;
}

int XqUrlFromDocId(const Args& args, BmVariant* out) {
  if (args.size() < 2) return 16;
  int64_t id = 0;
  if (int status = SingleItemToInteger(args[0], &id)) return status;
  BmStr db_name;
  if (int status = SingleItemToString(args[1], &db_name)) return status;
  BmUrl url;
  MakeOldStyleObjectUrl(&url, db_name, id);
  out->SetString(url.ToText());
  return 0;
}

// The arguments are the catalog name, the parent id, the child and an optional flag that says
// whether a record counts as its own child; the flag defaults to false.
int XqCatalogIsHierRecChild(const Args& args, BmVariant* out) {
  if (args.size() < 3) return 16;
  BmStr name;
  if (int status = SingleItemToString(args[0], &name)) return status;
  int64_t parent = 0;
  if (int status = SingleItemToInteger(args[1], &parent)) return status;
  BmVariant child;
  if (int status = RequireSingleItem(args[2], &child)) return status;
  // An object is replaced by its value first, so that the null test and the integer conversion
  // below see that value.
  ReplaceXqObjectByValue(&child);
  bool or_self = false;
  if (args.size() > 3) {
    BmVariant flag;
    if (int status = RequireSingleItem(args[3], &flag)) return status;
    const int status = flag.ToBool(&or_self);
    ReleaseValueObject(flag);
    if (status != 0) return status;
  }
  // A null child has no place in the hierarchy, so the answer is false, even with the flag set and
  // before the catalog is looked up.
  if (child.kind == kKindNull) {
    out->SetBool(false);
    return 0;
  }
  int64_t id = 0;
  const int converted = child.GetInt64(&id);
  ReleaseValueObject(child);
  if (converted != 0) return converted;
  uint64_t atom = 0;
  XmApplication* application = GetCurrentApplication();
  XmCatalog* catalog = nullptr;
  if (application != nullptr && MemberNameTable().FindAtom(name.Text(), name.length, &atom)) {
    catalog = application->FindCatalog(atom);
  }
  // No application, a name without an atom and an unknown catalog all end in status 3.
  if (catalog == nullptr) return 3;
  // Equal ids are settled by the flag alone: parent 5 and child 5 give true with the flag and
  // false without it. For different ids the catalog's ancestor test replaces this value.
  bool answer = or_self;
  if (id != parent) {
    if (int status = catalog->IsHierAncestor(parent, id, &answer)) return status;
  }
  out->SetBool(answer);
  return 0;
}

// The subtree of a hierarchical catalog from one record on, that record
// first.
int XqCatalogHierSubset(const Args& args, BmVariant* out) {
  if (args.size() < 2) return 16;
  BmStr name;
  if (int status = SingleItemToString(args[0], &name)) return status;
  int64_t root = 0;
  if (int status = SingleItemToInteger(args[1], &root)) return status;
  uint64_t atom = 0;
  XmApplication* application = GetCurrentApplication();
  XmCatalog* catalog = nullptr;
  if (application != nullptr && MemberNameTable().FindAtom(name.Text(), name.length, &atom)) {
    catalog = application->FindCatalog(atom);
  }
  if (catalog == nullptr) return 3;
  // The result is a sequence object that walks the hierarchy, not a list built here. The
  // allocation does not throw, so running out of memory is reported as status 5.
  auto* walk = new (std::nothrow) XqCatalogHierEnumerator(catalog, 0);
  if (walk == nullptr) return 5;
  BmVariant start;
  start.SetInteger(root);
  // Until Start succeeds this function owns the walk and must release it; after that the reference
  // passes to out.
  if (int status = walk->Start(start, true)) {
    walk->Release();
    return status;
  }
  out->SetObject(walk);
  return 0;
}

// Each row holds a name, its access class and the index of the argument naming a catalog, or -1 if
// there is none. The spelling must match kBuiltinNames exactly, or the lookup finds no row and the
// call runs without the zone check.
constexpr XqCatalogBuiltinRow kCatalogBuiltins[] = {
    {"CatalogHierSubset", AccessClass::kZoneOpen, 0},
    {"CatalogIsHierRecChild", AccessClass::kZoneOpen, 0},
    {"doc-contains", AccessClass::kLogin, -1},
    {"doc-eval", AccessClass::kLogin, -1},
    {"doc-eval-array", AccessClass::kLogin, -1},
    {"document", AccessClass::kLogin, -1},
    {"ForeignDispName", AccessClass::kLogin, -1},
    {"ForeignElem", AccessClass::kLogin, -1},
};

}  // namespace

// The match is case-sensitive. The result points into a constant table, so it stays valid and
// needs no release; null means that the name has no row to check.
const XqCatalogBuiltinRow* FindXqCatalogBuiltin(const BmStr& name) {
  for (const XqCatalogBuiltinRow& row : kCatalogBuiltins) {
    if (std::strcmp(name.Text(), row.name) == 0) return &row;
  }
  return nullptr;
}

void WalkXqCatalogBuiltins(AccessRowVisitor visit, void* context) {
  for (const XqCatalogBuiltinRow& row : kCatalogBuiltins) {
    visit({"XQuery built-ins", row.name, row.access}, context);
  }
}

bool ZoneNamesCatalog(const RestrictedZone& zone, uint64_t name) {
  for (uint64_t atom : zone.catalogs) {
    if (atom == name) return true;
  }
  return false;
}

namespace {

// The catalog name a caller's zone may give a row's catalog argument.
int CheckZoneCatalogName(const RestrictedZone& zone, const BmStr& name) {
  // A name without an atom gets the same error as a catalog the zone does not list, so the refusal
  // does not tell which of the two it was.
  uint64_t atom = 0;
  if (MemberNameTable().FindAtom(name.Text(), name.length, &atom) && ZoneNamesCatalog(zone, atom)) {
    return 0;
  }
  return RaiseError("Not allowed in restricted zone");
}

int CheckRowZoneStep(const XqCatalogBuiltinRow& row) {
  bool login_needed = false;  // decided by the road that carried the query
  return CheckCallerZoneForClass(row.access, &login_needed);
}

// A row's check before evaluation: the zone step, and a literal catalog
// argument against the zone's list (a computed one waits for its call).
int CheckCallerCatalogBuiltinNode(const XqCatalogBuiltinRow& row, const XqNode* call) {
  if (int status = CheckRowZoneStep(row)) return status;
  const RestrictedZone* zone = CallerZone();
  if (zone == nullptr || row.catalogArg < 0) return 0;
  const size_t at = static_cast<size_t>(row.catalogArg);
  if (at >= call->args.size()) return 0;  // too few arguments: the call answers 16
  const XqNode* arg = call->args[at].get();
  // An argument that is not a string literal passes for now; CheckCallerCatalogBuiltin looks at
  // its value once EvalCall has computed it.
  if (arg == nullptr || arg->kind != kXqLiteral || arg->value.kind != kKindString) return 0;
  return CheckZoneCatalogName(*zone, arg->value.text);
}

}  // namespace

// The check at call time, made by EvalCall after the arguments are evaluated. It repeats the zone
// step and then tests the actual catalog name, which also covers names that were computed and
// could not be judged from the tree.
int CheckCallerCatalogBuiltin(const XqCatalogBuiltinRow& row, const std::vector<BmVariant>& args) {
  if (int status = CheckRowZoneStep(row)) return status;
  const RestrictedZone* zone = CallerZone();
  if (zone == nullptr || row.catalogArg < 0) return 0;
  // The size test has to come before the index below. Status 16 is what the catalog built-ins
  // themselves answer for too few arguments.
  if (static_cast<size_t>(row.catalogArg) >= args.size()) return 16;
  BmStr name;
  if (int status = SingleItemToString(args[static_cast<size_t>(row.catalogArg)], &name)) {
    return status;
  }
  return CheckZoneCatalogName(*zone, name);
}

// Checks a whole query tree before it is evaluated and stops at the first refusal. Without a
// caller zone there is nothing to check and the tree is not walked. The open nodes are kept in a
// vector instead of on the machine stack, so a deeply nested query does not deepen the recursion.
int CheckCallerQueryTree(XqNode* root) {
  if (root == nullptr || CallerZone() == nullptr) return 0;
  static const uint64_t foreign_disp_name = MemberNameTable().InternText("ForeignDispName");
  const XqCatalogBuiltinRow* disp_row = FindXqCatalogBuiltin(BmStr::FromText("ForeignDispName"));
  std::vector<XqNode*> pending{root};
  while (!pending.empty()) {
    XqNode* node = pending.back();
    pending.pop_back();
    if (node->kind == kXqCall) {
      const XqCatalogBuiltinRow* row =
          FindXqCatalogBuiltin(MemberNameTable().GetName(node->funcName));
      if (row != nullptr) {
        if (int status = CheckCallerCatalogBuiltinNode(*row, node)) return status;
      }
    } else if ((node->kind == kXqStep || node->kind == kXqRecordStep) &&
               node->testKind == kXqTestName && node->testName == foreign_disp_name &&
               disp_row != nullptr) {
      // A step named ForeignDispName is held to the same rule as the function of that name. Its
      // row has no catalog argument, so the zone step is the whole check.
      if (int status = CheckRowZoneStep(*disp_row)) return status;
    }
    // Following the links brings in calls nested in arguments, conditions and paths; a new kind of
    // link must be reported by ForEachLink to be checked here.
    node->ForEachLink([&pending](XqNodePtr& link) {
      if (link != nullptr) pending.push_back(link.get());
    });
  }
  return 0;
}

// Only the side effect matters: the first use of Builtins() interns the names.
void InternXQueryFunctionNames() { (void)Builtins(); }

// Statuses are plain codes here, and EvalCall turns them into messages: 15 becomes "Unknown
// function", and other failures become "Function ... failed" with the status inside.
int CallXQueryBuiltin(XqEvalContext* evaluation, uint64_t name, XmElem* context,
                      const std::vector<BmVariant>& args, BmVariant* out) {
  switch (FindBuiltin(name)) {
    case kCatalogHierSubset:
      return XqCatalogHierSubset(args, out);
    case kCatalogIsHierRecChild:
      return XqCatalogIsHierRecChild(args, out);
    case kChildIndex:
      return XqChildIndex(args, context, out);
    case kContains:
      return XqContains(args, out);
    case kCount:
      return XqCount(args, out);
    case kDate:
      return XqDate(args, out);
    case kDocContains:
      return XqDocContains(evaluation, args, out);
    case kFalse:
    case kTrue:
      out->SetBool(FindBuiltin(name) == kTrue);
      return 0;
    case kNull:
      out->SetNull();
      return 0;
    case kFields:
      if (context == nullptr) return 3;
      // The context is only borrowed, while out gives up a reference when it is released, so one
      // has to be added first.
      context->AddRef();
      out->SetObject(context);
      return 0;
    case kForeignElem:
      return XqForeignElem(args, context, out);
    case kIsEmpty:
      return XqIsEmpty(args, out);
    case kMatchSome:
      return XqMatchSome(args, out);
    case kUrlFromDocId:
      return XqUrlFromDocId(args, out);
    default:
      // Names the planner or the SQL translation read, and unknown ones.
      return 15;
  }
}

namespace {

// A METHOD of the element's form, run with the element as `this`.
int RunElemMethod(XmElem* element, XmFormElem* method, std::vector<BmVariant>& args,
                  BmVariant* out) {
  VariantArray values;  // copies: the objects stay referenced by args
  int status = 0;
  for (BmVariant& arg : args) {
    // After a failure the remaining steps are skipped through the status tests instead of an early
    // return, so that the environment and the copied values are still freed at the end.
    if (status == 0) status = AppendVariantCopy(&values, arg);
  }
  JsEnvironment env;
  if (status == 0) status = env.Init(&GlobalEnvironment());
  if (status == 0) status = env.scopeObjects.Append(XmDocDefObject::Instance());
  if (status == 0) status = env.AddGlobalScopeObjects();
  if (status == 0) status = env.scopeObjects.Append(element);
  env.thisObject = element;
  if (status == 0) status = RunFormMethod(element, method, &values, &env, out);
  env.Free();
  FreeVariantArray(&values);
  return status;
}

}  // namespace

// The arguments are evaluated first, in order, before the function is looked up, so an error in an
// argument is reported even when the function does not exist.
int XqEvalContext::EvalCall(XqNode* node, XmElem* context, BmVariant* out) {
  std::vector<BmVariant> args;
  args.reserve(node->args.size());
  // The vector owns the evaluated values but does not release their objects itself, so each way
  // out after an argument was stored has to call this.
  auto release = [&args] {
    for (BmVariant& arg : args) ReleaseValueObject(arg);
  };
  for (XqNodePtr& arg : node->args) {
    BmVariant value;
    if (int status = EvalNode(arg.get(), context, &value)) {
      release();
      return status;
    }
    args.push_back(std::move(value));
  }
  int status = 15;
  // A method of the form hides a built-in of the same name. Without a context element, or when the
  // child found is not a method, the call goes on to the built-ins.
  XmFormElem* method = context != nullptr ? context->FormElem->ChildByAtom(node->funcName) : nullptr;
  if (method != nullptr && method->IsMethod()) {
    status = RunElemMethod(context, method, args, out);
    release();
    // The method's own status is returned as it is, without the "failed" message that wraps a
    // built-in's error.
    return status;
  }
  // A caller's query meets its zone before a built-in reaches beyond it;
  // the refusal is answered as it is.
  if (callerQuery) {
    const XqCatalogBuiltinRow* row = FindXqCatalogBuiltin(MemberNameTable().GetName(node->funcName));
    if (row != nullptr) {
      if (int refused = CheckCallerCatalogBuiltin(*row, args)) {
        release();
        return refused;
      }
    }
  }
  status = CallXQueryBuiltin(this, node->funcName, context, args, out);
  release();
  if (status == 0) return 0;
  const BmStr name = node->NameText(node->funcName);
  if (status == 15) return RaiseXqWithName("Unknown function ", name, "().");
  const BmStr message =
      StrConcat(StrConcatText("Function ", name), BmStr::FromText("() failed."));
  // The original status travels along as the inner error, so the cause is kept beneath the
  // function's name.
  return RaiseErrorWithInner(message.Text(), status);
}
