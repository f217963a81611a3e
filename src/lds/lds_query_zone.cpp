#include "lds/lds_query_zone.h"

#include <cstring>
#include <vector>

#include "app/current_application.h"
#include "app/restricted_zone.h"
#include "app/xm_application.h"
#include "base/name_atom_table.h"
#include "base/raise_error.h"
#include "documents/xm_doc.h"
#include "storage/xm_catalog.h"
#include "xquery/xq_parser.h"

namespace {

bool InZone(const RestrictedZone& zone, uint64_t name) {
  for (uint64_t i = 0; i < zone.catalogs.count; ++i) {
    if (zone.catalogs.data[i] == name) return true;
  }
  return false;
}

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

// What a zone's query may do with the built-ins that reach records outside
// the catalog being read: those naming a catalog by their first argument
// take a literal naming one of the zone's catalogs (a variable or a
// concatenation could name any); those reading other documents or a
// foreign catalog (chosen by a form, not by the query) are refused.
enum class ZoneCallRule : uint8_t { kZoneCatalogLiteral, kRefused };

struct ZoneCallEntry {
  const char* name;
  ZoneCallRule rule;
};

constexpr ZoneCallEntry kZoneCallRules[] = {
    {"CatalogHierSubset", ZoneCallRule::kZoneCatalogLiteral},
    {"CatalogIsHierRecChild", ZoneCallRule::kZoneCatalogLiteral},
    {"doc-contains", ZoneCallRule::kRefused},
    {"doc-eval", ZoneCallRule::kRefused},
    {"doc-eval-array", ZoneCallRule::kRefused},
    {"document", ZoneCallRule::kRefused},
    {"ForeignDispName", ZoneCallRule::kRefused},
    {"ForeignElem", ZoneCallRule::kRefused},
};

bool NamesZoneCatalog(const XqNode* arg, const RestrictedZone& zone) {
  if (!arg || arg->kind != kXqLiteral || arg->value.kind != kKindString) return false;
  const BmStr text = arg->value.ToStr();
  uint64_t atom = 0;
  return MemberNameTable().FindAtom(text.Text(), text.length, &atom) && InZone(zone, atom);
}

int CheckZoneCall(const XqNode* node, const RestrictedZone& zone) {
  const BmStr name = MemberNameTable().GetName(node->funcName);
  for (const ZoneCallEntry& entry : kZoneCallRules) {
    if (std::strcmp(name.Text(), entry.name) != 0) continue;
    if (entry.rule == ZoneCallRule::kRefused) return RefuseZone();
    if (node->args.empty() || !NamesZoneCatalog(node->args[0].get(), zone)) return RefuseZone();
    return 0;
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
  XqNodePtr tree;
  if (int status = ParseXQuery(query, &tree)) return status;
  XmApplication* app = GetCurrentApplication();
  if (app == nullptr || !tree) return RaiseError("Query is not allowed in restricted mode");
  const uint64_t root = RootCatalog(tree.get(), app);
  if (root == 0) return RaiseError("Query is not allowed in restricted mode");
  if (!InZone(zone, root)) return RefuseZone();
  return CheckTree(tree.get(), app, zone);
}
