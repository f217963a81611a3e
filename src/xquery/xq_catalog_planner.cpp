#include "xquery/xq_catalog_planner.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "app/current_application.h"
#include "app/xm_application.h"
#include "base/name_atom_table.h"
#include "base/runtime_hooks.h"
#include "forms/form_settings.h"
#include "forms/xm_form_elem.h"
#include "script/js_array.h"
#include "storage/xm_catalog.h"
#include "storage/xm_db.h"
#include "xdb/xdb_storage.h"
#include "xdb/xdb_total_enumerator.h"
#include "xquery/xq_eval_context.h"

namespace {

bool TextHas(const BmStr& text, const char* part) {
  return std::string_view(text.Text(), text.length).find(part) != std::string_view::npos;
}

void AddOnce(std::vector<uint64_t>* fields, uint64_t atom) {
  if (atom == NameAtomTable::kNoAtom) return;
  if (std::find(fields->begin(), fields->end(), atom) == fields->end()) fields->push_back(atom);
}

bool IsBlockFileCatalog(XmCatalog* catalog) {
  const BmStr name = catalog->GetClassName();
  return name.length == 10 && memcmp(name.Text(), "XdbStorage", 10) == 0;
}

bool IsFalseLiteral(const XqNode* node) {
  return node != nullptr && node->kind == kXqLiteral && node->value.kind == kKindBool &&
         node->value.boolean == 0;
}

}  // namespace

XmCatalog* FindQueryCatalog(uint64_t name) {
  XmApplication* application = GetCurrentApplication();
  return application != nullptr ? application->FindCatalog(name) : nullptr;
}

void CompleteCatalogFieldList(const BmStr& text, XmCatalog* catalog,
                              std::vector<uint64_t>* fields) {
  if (catalog->EnsureForm() != 0 || catalog->recordElem == nullptr) return;
  const TArray<XmFormElem*>& children = catalog->recordElem->children;
  for (uint64_t i = 0; i < children.count; ++i) {
    const XmFormElem* child = children.data[i];
    if (child == nullptr || !child->IsMethod()) continue;
    for (uint64_t j = 0; j < child->dependencies.count; ++j) {
      AddOnce(fields, child->dependencies.data[j]);
    }
  }
  if (!TextHas(text, "/Hier(")) return;
  NameAtomTable& names = MemberNameTable();
  AddOnce(fields, names.InternText(ObjectModel ? "hlevel" : "__hlevel"));
  AddOnce(fields, names.InternText(ObjectModel ? "hce" : "__hcc"));
}

// Rules in order, the first that applies deciding: a where of false()
// matches nothing; a bare walk is the catalog itself (or, for a field
// subset of a block-file catalog, its total enumerator); a catalog kept in
// SQL storage is answered by that storage; anything else runs in memory.
int XqEvalContext::EvalCatalogFlwor(XqNode* node, XmElem* context, BmVariant* out) {
  XmCatalog* catalog = node->catalog;
  if (catalog == nullptr || node->clauses.size() != 1) return 3;
  if (IsFalseLiteral(node->where.get())) {
    JsArray* empty = JsArray::New();
    if (empty == nullptr) return 5;
    empty->hierarchical = TextHas(cacheKey, "/Hier(");
    out->SetObject(empty);
    return 0;
  }
  if (node->where == nullptr && node->orderSpecs.empty()) {
    if (!node->fieldNames.empty() && IsBlockFileCatalog(catalog)) {
      auto* walk = new (std::nothrow) XdbTotalEnumerator(static_cast<XdbStorage*>(catalog));
      if (walk == nullptr) return 5;
      for (uint64_t field : node->fieldNames) {
        if (walk->fields.Append(field) != 0) {
          walk->Release();
          return 5;
        }
      }
      out->SetObject(walk);
      return 0;
    }
    catalog->AddRef();
    out->SetObject(catalog);
    return 0;
  }
  XmStorageProvider* storage = catalog->database != nullptr ? catalog->database->ownStorage : nullptr;
  if (storage != nullptr) {
    XQueryRequest request;
    request.text = cacheKey;
    request.flwor = node;
    request.options = options;
    BmObject* result = nullptr;
    if (int status = storage->XQuery(&request, catalog, &result)) return status;
    out->SetObject(result);
    return 0;
  }
  WriteLogLine("", StrConcatText("WARNING: XQuery cannot be optimized: ", cacheKey).Text(), 255);
  return EvalFlwor(node, context, out);
}
