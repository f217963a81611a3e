// Rebuilding an object type's catalog from its stored documents, and the
// listing of a database's static storage files.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "base/bm_block.h"
#include "base/name_atom_table.h"
#include "base/ref.h"
#include "base/runtime_hooks.h"
#include "base/status_code.h"
#include "base/str_view.h"
#include "base/ui_text.h"
#include "db_scheme_paths.h"
#include "documents/doc_load_options.h"
#include "documents/xm_doc.h"
#include "forms/xm_form.h"
#include "storage/catalog_rebuild.h"
#include "storage/catalog_update.h"
#include "storage/object_doc_url.h"
#include "storage/object_names.h"
#include "storage/provider_shared_ops.h"
#include "storage/secondary_objects.h"
#include "storage/storage_listing.h"
#include "storage/xm_catalog.h"
#include "storage/xm_db.h"
#include "storage/xm_db_registry.h"
#include "storage/xm_db_spec.h"
#include "storage/xm_file_storage_enumerator.h"
#include "util/dir_enumeration.h"
#include "util/file_access.h"
#include "util/file_path.h"

namespace {

BmStr TaskTitle(uint64_t type_name) {
  BmStr title = GetUiText("messages.rebuilding_catalogs", "");
  title = StrConcat(StrConcat(title, BmStr::FromText(": '")), MemberNameTable().GetName(type_name));
  return StrConcat(title, BmStr::FromText("'"));
}

void LogDocFailure(const char* what, const BmUrl& url, int status) {
  BmStr line = StrConcat(StrConcatText(what, url.ToText()), BmStr::FromText("  "));
  line = StrConcat(line, FailureTextOf(status));
  WriteLogLine("critical-error", line.Text(), 0);
}

// Called after the visit, so a visitor must not keep the document pointer beyond its own call.
void ReleaseUnlisted(XmDoc* doc) {
  if (!doc->Listed) doc->Release();
}

// Skipped at the top of a storage folder: object documents, catalog
// storage, full-text indexes and private folders.
bool IsSkippedTopFolder(const BmStr& name) {
  const std::string_view n = View(name);
  if (n == "obj" || n == "secondary" || n == "ft" || n == "ft2") return true;
  // The empty name is tested first because the first and last characters are read right after it.
  if (n.empty() || n[0] == '_' || n[0] == '!' || n[0] == '@') return true;
  return n.back() == ' ';
}

struct FolderEntry {
  std::string name;
  bool folder;
};

int ReadSortedEntries(const BmStr& folder, std::vector<FolderEntry>* entries) {
  // The entries are copied before they are sorted, so they do not depend on the enumeration's
  // buffers.
  const int status =
      ForEachFolderEntry(folder, [&](const BmStr&, const BmStr& name, const BmFileInfo& info) {
        entries->push_back({std::string(name.Text(), name.length), info.isDirectory});
        return 0;
      });
  if (status != 0) return status;
  // Sorting by bytes makes the listing independent of the order in which the file system returns
  // the entries.
  std::sort(entries->begin(), entries->end(),
            [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
  return 0;
}

// One pass over the stored documents of source (file layout): each opened
// document goes to visit; unopenable ones are logged and skipped. Then the
// target catalog's EndRebuild; its success clears the mark.
template <typename Visit>
int RebuildFromStoredDocs(XmDb* db, ObjectTypeEntry* source, ObjectTypeEntry* target,
                          const DocLoadOptions& options, Visit visit) {
  // The ids come from the source type while the catalog belongs to the target. They are the same
  // type for an ordinary rebuild and differ for secondary objects.
  Ref<XmFileStorageEnumerator> ids =
      Ref<XmFileStorageEnumerator>::Adopt(new XmFileStorageEnumerator(db, source));
  const TaskProgressHooks& progress = GetTaskProgressHooks();
  const BmStr source_name = MemberNameTable().GetName(source->name);
  uint64_t position = 0;
  bool started = false;
  for (;;) {
    BmVariant id;
    uint64_t next = 0;
    if (ids->GetNext(position, &id, &next) != 0) break;  // the end, or an unreadable folder
    // Advanced before the document is opened; otherwise the continue after a failed open would
    // fetch the same id forever.
    position = next;
    // Progress starts with the first id found, so a type without documents shows none, and finish
    // is called only after a start.
    if (!started && progress.start != nullptr) progress.start(TaskTitle(target->name));
    started = true;
    BmUrl url;
    MakeObjectDocUrl(&url, db->name, source_name, id);
    XmDoc* doc = nullptr;
    DocOpenParams params;
    if (int status = FetchDoc(url, nullptr, params, options, &doc)) {
      LogDocFailure("Unable to open document ", url, status);
      continue;
    }
    visit(doc, url);
    if (progress.message != nullptr) progress.message(url.path);
    ReleaseUnlisted(doc);
  }
  // Without a catalog the visits have still run, but there is nothing to complete.
  if (target->catalog == nullptr) return 0;
  // A failure returns before the mark is cleared, so the catalog still counts as needing a
  // rebuild.
  if (int status = target->catalog->EndRebuild()) return status;
  target->catalog->needsRebuild = false;
  if (started && progress.finish != nullptr) progress.finish();
  return 0;
}

}  // namespace

// A type that takes its records from another type's documents is passed on to
// BuildSecondaryObjects, since walking its own documents would not produce them.
int XmDb::RebuildObjectTypeCatalog(ObjectTypeEntry* type) {
  XmForm* form = type->form;
  if (form->hasPrimaryObject || form->matchObject) return BuildSecondaryObjects(type);
  DocLoadOptions options;
  // Documents are opened with the type's own form, unless the type mixes forms; then no form is
  // imposed.
  if (!form->mixedForms) options.FormUrl = form->url;
  return RebuildFromStoredDocs(
      this, type, type, options, [type, form](XmDoc* doc, const BmUrl& url) {
        if (form->hier) {
          (void)SetHasChildrenFromCatalog(doc);       // advisory flags: the record
          (void)UpdateParentHasChildren(doc, false);  // is stored either way
        }
        // A failure is logged and the pass goes on, so one bad document costs its own record and
        // not the whole rebuild.
        if (int status = ProcessInObjectTypeCatalog(doc, true, type)) {
          LogDocFailure("Unable to process document ", url, status);
        }
      });
}

// Finds the primary type by name, then walks its documents and updates the secondary records in
// the target's catalog.
int XmDb::BuildSecondaryObjects(ObjectTypeEntry* secondary) {
  ObjectTypeEntry* primary = nullptr;
  for (ObjectTypeEntry* candidate : objectTypes) {
    if (candidate->name == secondary->form->primaryObject) {
      primary = candidate;
      break;
    }
  }
  // The zero test is needed as well: a form may come here through matchObject with no primary type
  // named, and the search alone would accept an entry whose name is 0.
  if (primary == nullptr || secondary->form->primaryObject == 0) return kStatusNotSupported;
  return RebuildFromStoredDocs(
      this, primary, secondary, DocLoadOptions(), [secondary](XmDoc* doc, const BmUrl&) {
        bool matches = false;
        int status = MatchesSecondaryType(doc, secondary, &matches);
        // There are three outcomes: a document that does not match is passed over silently, a
        // matching one is recorded, and a failure of either call is logged without ending the
        // pass.
        if (status == 0 && !matches) return;
        if (status == 0) status = UpdateDocSecondaryObject(doc, true, secondary);
        if (status != 0) {
          BmStr line = StrConcatText("UpdateDocSecondaryObject() failed. ",
                                     MemberNameTable().GetName(secondary->name));
          line = StrConcat(StrConcat(line, BmStr::FromText(". ")), FailureTextOf(status));
          WriteLogLine("tarvo", line.Text(), 0);
        }
      });
}

// Walks the folder depth first and adds one name and one block for each file, so equal indexes
// belong together. That pairing holds only when the result is 0; a failure can leave the last
// entry incomplete.
int ListStorageFolder(const BmStr& folder, const BmStr& prefix, OwnedStrArray* names,
                      TArray<BmBlock*>* blocks) {
  std::vector<FolderEntry> entries;
  if (int status = ReadSortedEntries(folder, &entries)) return status;
  for (const FolderEntry& entry : entries) {
    // Asked before every entry, at each depth, so a stop request takes effect after at most one
    // more file.
    if (RebuildStopRequested()) return kStatusCancelled;
    BmStr entry_name;
    (void)entry_name.AssignBytes(entry.name.data(), entry.name.size());
    const BmStr path = JoinPath(folder, entry_name);
    // The listed name is relative to the storage folder: prefix "/img" and entry "icons" give
    // "/img/icons", which becomes the prefix one level down.
    const BmStr listed = StrConcat(StrConcat(prefix, BmStr::FromText("/")), entry_name);
    if (entry.folder) {
      if (int status = ListStorageFolder(path, listed, names, blocks)) return status;
      continue;
    }
    if (int status = AppendStringCopy(names, listed)) return status;
    auto* block = new BmBlock();
    if (int status = blocks->Append(block)) {
      delete block;
      return status;
    }
    // The block is filled after the append, so the array already owns it when the read fails, and
    // nothing has to be freed here.
    if (int status = ReadFileToBlock(path, block)) return status;
  }
  return 0;
}

// Both outputs are emptied before anything can fail. The block array holds owned pointers, so the
// blocks are deleted before the array is freed.
int ListDbStorageFiles(XmDb* db, OwnedStrArray* names, TArray<BmBlock*>* blocks) {
  FreeStrArray(names);
  for (BmBlock* block : *blocks) delete block;
  blocks->Free();
  if (db->spec == nullptr || db->registry == nullptr) return kStatusNotSupported;
  const BmStr storage = db->spec->GetStorageDirectory(*db->registry);
  return ForEachFolderEntry(
      storage, [&](const BmStr& full_path, const BmStr& name, const BmFileInfo& info) {
        // Files lying directly in the storage folder are left out along with the reserved folders.
        // The skip rule applies at this level only, so a folder "ft" deeper down is listed.
        if (!info.isDirectory || IsSkippedTopFolder(name)) return 0;
        return ListStorageFolder(full_path, StrConcatText("/", name), names, blocks);
      });
}
