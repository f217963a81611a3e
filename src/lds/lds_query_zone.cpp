#include "lds/lds_query_zone.h"

#include <cstring>
#include <optional>
#include <vector>

#include "app/app_query_hooks.h"
#include "app/caller_access.h"
#include "app/caller_context.h"
#include "app/current_application.h"
#include "app/restricted_zone.h"
#include "app/xm_application.h"
#include "base/name_atom_table.h"
#include "base/raise_error.h"
#include "documents/xm_doc.h"
#include "storage/xm_catalog.h"
#include "xquery/xq_entry.h"
#include "xquery/xq_functions.h"
#include "xquery/xq_parser.h"

namespace {

bool InZone(const RestrictedZone& zone, uint64_t name) { return ZoneNamesCatalog(zone, name); }

bool IsStepKind(const XqNode* node) { return node->kind == kXqStep || node->kind == kXqRecordStep; }

bool IsNameStep(const XqNode* node) {
  return IsStepKind(node) && node->axis == kXqAxisChild && node->testKind == kXqTestName;
}

// A name the evaluator resolves globally: a catalog or a code library.
bool NamesGlobal(XmApplication* app, uint64_t name) {
  if (app->FindCatalog(name) != nullptr) return true;
  XmDoc* library = app->FindCodeLibraryDoc(name);
  if (library == nullptr) return false;
  library->Release();
  return true;
}

int RefuseZone() { return RaiseError("Not allowed in restricted zone"); }

// The built-ins that reach records outside the catalog being read are the
// rows of the query language's table (xquery/xq_functions.h): one naming a
// catalog by an argument takes a literal naming one of the zone's catalogs
// (a variable or a concatenation could name any); one whose class is not
// for zones is refused.
bool NamesZoneCatalog(const XqNode* arg, const RestrictedZone& zone) {
  if (!arg || arg->kind != kXqLiteral || arg->value.kind != kKindString) return false;
  const BmStr text = arg->value.ToStr();
  uint64_t atom = 0;
  return MemberNameTable().FindAtom(text.Text(), text.length, &atom) && InZone(zone, atom);
}

int CheckZoneCall(const XqNode* node, const RestrictedZone& zone) {
  const XqCatalogBuiltinRow* row = FindXqCatalogBuiltin(MemberNameTable().GetName(node->funcName));
  if (row == nullptr) return 0;
  bool login_needed = false;  // the data service's XQuery row decided the login
  if (int status = CheckCallerZoneForClass(row->access, &login_needed)) return status;
  if (row->catalogArg < 0) return 0;
  const size_t arg = static_cast<size_t>(row->catalogArg);
  if (node->args.size() <= arg || !NamesZoneCatalog(node->args[arg].get(), zone)) {
    return RefuseZone();
  }
  return 0;
}

// Every node; the step right of a path is read from the path's items, not
// globally, and is left alone.
int CheckTree(XqNode* root, XmApplication* app, const RestrictedZone& zone) {
  struct Pending {
    XqNode* node;
    bool contextual;
  };
  std::vector<Pending> stack{{root, false}};
  while (!stack.empty()) {
    const Pending at = stack.back();
    stack.pop_back();
    XqNode* node = at.node;
    if (node->kind == kXqCatalogFlwor && node->catalog != nullptr &&
        !InZone(zone, node->catalog->name)) {
      return RefuseZone();
    }
    if (!at.contextual && IsNameStep(node) && NamesGlobal(app, node->testName) &&
        !InZone(zone, node->testName)) {
      return RefuseZone();
    }
    if (node->kind == kXqCall) {
      if (int status = CheckZoneCall(node, zone)) return status;
    }
    const bool path = node->kind == kXqPath || node->kind == kXqRecordPath;
    node->ForEachLink([&](XqNodePtr& link) {
      if (!link) return;
      stack.push_back({link.get(), path && &link == &node->right && IsStepKind(link.get())});
    });
  }
  return 0;
}

// The catalog the root names, or 0 for a root that names none.
uint64_t RootCatalog(const XqNode* root, XmApplication* app) {
  if (root->kind == kXqCatalogFlwor && root->catalog != nullptr) return root->catalog->name;
  if (IsNameStep(root) && app->FindCatalog(root->testName) != nullptr) return root->testName;
  return 0;
}

}  // namespace

int CheckLdsQueryZone(const BmStr& query, const RestrictedZone& zone) {
  // The rows' class step reads the caller's zone: the zone checked here.
  std::optional<ScopedCaller> own;
  if (CallerZone() != &zone) {
    CallerContext caller = CurrentCaller() != nullptr ? *CurrentCaller() : CallerContext();
    caller.zone = &zone;
    own.emplace(caller);
  }
  XqNodePtr tree;
  if (int status = ParseXQuery(query, &tree)) return status;
  XmApplication* app = GetCurrentApplication();
  if (app == nullptr || !tree) return RaiseError("Query is not allowed in restricted mode");
  const uint64_t root = RootCatalog(tree.get(), app);
  if (root == 0) return RaiseError("Query is not allowed in restricted mode");
  if (!InZone(zone, root)) return RefuseZone();
  return CheckTree(tree.get(), app, zone);
}

int ExecZoneXQuery(const BmStr& query, const XqQueryOptions& options, const RestrictedZone& zone,
                   BmVariant* out) {
  if (int status = CheckLdsQueryZone(query, zone)) return status;
  XqCallerQueryScope callers_text;
  return ExecXQuery(query, options, out);
}
