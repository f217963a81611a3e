// doc-contains: the full-text test of a document id, answered by the
// database's own full-text index (one search per evaluation, kept in the
// context), else by a search of the stored document's text.
#include <algorithm>
#include <string_view>

#include "app/current_application.h"
#include "app/xm_application.h"
#include "base/raise_error.h"
#include "base/t_file.h"
#include "documents/save_hooks.h"
#include "forms/form_settings.h"
#include "storage/object_doc_url.h"
#include "storage/own_ft_search.h"
#include "util/bm_url.h"
#include "util/url_scheme_table.h"
#include "xquery/xq_eval_context.h"
#include "xquery/xq_functions.h"

namespace {

// The comparison is exact and case-sensitive and goes by length, so a zero byte inside the text
// does not end it early.
bool SameText(const BmStr& a, const BmStr& b) {
  return std::string_view(a.Text(), a.length) == std::string_view(b.Text(), b.length);
}

// Whether the document at url holds text, both lower-cased (its markup is
// searched too).
int StoredTextContains(const BmUrl& url, const BmStr& text, bool* out) {
  TFile* stream = nullptr;
  if (int status = url.Load(UrlLoadOptions(), &stream)) return status;
  BmStr content;
  const int status = stream->ReadAllToStr(&content, false);
  // The stream goes back before the read's status is looked at, so a failed read releases it too.
  stream->Release();
  if (status != 0) return status;
  const BmStr haystack = content.ToLower();
  const BmStr needle = text.ToLower();
  *out = std::string_view(haystack.Text(), haystack.length)
             .find(std::string_view(needle.Text(), needle.length)) != std::string_view::npos;
  return 0;
}

}  // namespace

// One context holds one search. The first call runs it and keeps the ids, and later calls reuse
// them. Status 2 means the database has no index and lets XqDocContains search the stored text;
// status 3 means a different index or query was asked of a context that already holds a search.
int XqEvalContext::FtContainsId(const BmStr& db_name, int64_t id, const BmStr& query, bool* out) {
  if (FtV2On() && !SameText(db_name, BmStr::FromText("trash"))) return RaiseError("Invalid query");
  XmApplication* application = GetCurrentApplication();
  void* index = application != nullptr ? application->FindDbFtIndex(db_name) : nullptr;
  if (ftIndex != nullptr) {
    if (index != ftIndex || !SameText(query, ftQuery)) return 3;
  } else {
    if (index == nullptr) return 2;
    std::vector<uint64_t> ids;
    if (int status = SearchOwnFtIndex(index, query, &ids)) return status;
    // The three fields are set only once the search succeeded, since a non-null ftIndex marks
    // ftQuery and ftIds as valid.
    ftIndex = index;
    ftQuery = query;
    ftIds = std::move(ids);
  }
  *out = false;
  // The loop relies on ftIds being in ascending order, as it stops at the first entry not below
  // id. With ids 3, 7, 9 and id 8 it stops at 9 and answers false.
  for (uint64_t found : ftIds) {
    if (found >= static_cast<uint64_t>(id)) {
      *out = found == static_cast<uint64_t>(id);
      break;
    }
  }
  return 0;
}

int XqDocContains(XqEvalContext* context, const std::vector<BmVariant>& args, BmVariant* out) {
  if (args.size() < 3) return RaiseError("3 arguments required.");
  BmStr type_name;
  if (args.size() > 3) {
    BmVariant type;
    if (int status = RequireSingleItem(args[3], &type)) return status;
    type_name = type.ToStr();
    ReleaseValueObject(type);
  }
  BmStr db_name;
  if (int status = SingleItemToString(args[1], &db_name)) return status;
  if (db_name.length == 0) {
    XmApplication* application = GetCurrentApplication();
    if (application != nullptr) db_name = application->defaultDbName.Get();
  }
  BmStr text;
  if (int status = SingleItemToString(args[2], &text)) return status;
  // Empty text is contained in each document, so the key argument is not even looked at.
  if (text.length == 0) {
    out->SetBool(true);
    return 0;
  }
  BmVariant key;
  if (int status = RequireSingleItem(args[0], &key)) return status;
  ReplaceXqObjectByValue(&key);
  int64_t id = 0;
  const int converted = key.GetInt64(&id);
  bool object_document = false;
  // With ObjectModel on, a key that is no integer or lies below 10000000 skips the index and is
  // read as an object document. With it off, a small id still goes to the index, and a failed
  // conversion ends the call.
  if (converted != 0 || id < 10000000) {
    if (ObjectModel) {
      object_document = true;
    } else if (converted != 0) {
      ReleaseValueObject(key);
      return converted;
    }
  }
  BmUrl url;
  if (!object_document) {
    bool found = false;
    const int status = context->FtContainsId(db_name, id, text, &found);
    if (status == 0) {
      ReleaseValueObject(key);
      out->SetBool(found);
      return 0;
    }
    // Only status 2 falls through to the stored text; other failures are final.
    if (status != 2) {
      ReleaseValueObject(key);
      return status;
    }
    object_document = ObjectModel;
    if (!object_document) MakeOldStyleObjectUrl(&url, db_name, id);
  }
  if (object_document) {
    // The type name is needed only for an object document's URL, so a call the index answers may
    // omit the fourth argument.
    if (type_name.length == 0) {
      ReleaseValueObject(key);
      return RaiseError("Object type is not known");
    }
    MakeObjectDocUrl(&url, db_name, type_name, key);
  }
  ReleaseValueObject(key);
  bool found = false;
  if (int status = StoredTextContains(url, text, &found)) return status;
  out->SetBool(found);
  return 0;
}
