/*
 * Maps document and large field URLs to paths and does plain file work on them. DocFilePath is the
 * root: LargeFieldFilePath derives a field's path from the document's, and the load, save and
 * delete methods go through one of the two. Writes create the parent folder, gather the whole
 * content in memory and hand it to ReplaceFileWithBlock last. A large field whose own file is gone
 * is looked for among the other files of its folder.
 */
#include "storage/xm_file_storage_provider.h"

#include <string_view>

#include "base/bm_block.h"
#include "base/name_atom_table.h"
#include "base/number_text.h"
#include "base/raise_error.h"
#include "base/status_code.h"
#include "base/str_view.h"
#include "base/t_file.h"
#include "base/t_read_buf_file.h"
#include "db_scheme_paths.h"
#include "documents/doc_load_options.h"
#include "documents/save_hooks.h"
#include "documents/xm_doc.h"
#include "forms/xm_form.h"
#include "host/unique_id.h"
#include "storage/object_doc_url.h"
#include "storage/object_names.h"
#include "storage/provider_shared_ops.h"
#include "storage/xm_db.h"
#include "storage/xm_db_registry.h"
#include "storage/xm_db_spec.h"
#include "util/dir_enumeration.h"
#include "util/directory_tree.h"
#include "util/file_access.h"
#include "util/file_open_flags.h"
#include "util/file_path.h"
#include "util/xml_writer.h"

namespace {

// A text id names one file of the type folder and nothing else.
bool IsSafeTextId(const BmStr& id) {
  const std::string_view v = View(id);
  // ".." is refused anywhere in the id, so "a..b" is turned down too. DocFilePath asks this before
  // it joins the id to a folder.
  if (v.empty() || v == "." || v.find("..") != std::string_view::npos) return false;
  for (char c : v) {
    // Plain char may be signed; without the cast a byte of 0x80 or above, as in UTF-8 text, would
    // compare below 0x20 and be refused.
    if (c == '/' || c == '\\' || c == ':' || static_cast<unsigned char>(c) < 0x20) return false;
  }
  return true;
}

// Runs before each write because the temporary file is created in the target's folder, which must
// exist by then.
int MakeParentFolder(const BmStr& path) {
  BmStr parent;
  if (int status = GetParentDirOf(path, &parent)) return status;
  return MakeDirectoryChain(parent);
}

// Whether a file's text can stand in for a lost value of the content type.
bool FitsContentType(const BmStr& text, const BmStr& content_type) {
  // Lower case first, so "</HTML" and "</html" count alike. For text/html a '<' and a '>' anywhere
  // are enough; for other types the text may hold neither "</html" nor "</p", which also turns
  // down "</pre>".
  const BmStr lower = text.ToLower();
  const std::string_view t = View(lower);
  if (View(content_type) == "text/html") {
    return t.find('<') != std::string_view::npos && t.find('>') != std::string_view::npos;
  }
  return t.find("</html") == std::string_view::npos && t.find("</p") == std::string_view::npos;
}

}  // namespace

XmFileStorageProvider* XmFileStorageProvider::Instance() {
  static XmFileStorageProvider instance;
  return &instance;
}

BmStr XmFileStorageProvider::TypeFolder(const BmStr& db_name, const BmStr& type_name) {
  XmDbRegistry& registry = CurrentDbRegistry();
  const XmDbSpec* spec = registry.ObtainDbSpec(db_name);
  const BmStr storage = spec != nullptr ? spec->GetStorageDirectory(registry) : BmStr();
  return JoinPath(JoinPath(storage, BmStr::FromText("obj")), PluralizeName(type_name));
}

int XmFileStorageProvider::DocFilePath(const BmUrl& url, BmStr* path) {
  if (!SchemeIs(url, kObjectDocScheme)) return url.ToFilePath(path);
  BmStr type_name;
  BmVariant id;
  if (int status = ParseObjectDocPath(url.path, &type_name, &id)) return status;
  const BmStr folder = TypeFolder(url.host, type_name);
  if (id.kind == kKindInteger) {
    // The low byte names the file and the rest the folder, so a folder holds at most 256 integer
    // ids: 255 gives 00000000000000/FF.xml, 256 gives 00000000000001/00.xml. The padding to 16
    // digits keeps both cuts at fixed places.
    const BmStr hex = FormatHex64(static_cast<uint64_t>(id.integer));
    BmStr high, low;
    (void)high.AssignBytes(hex.Text(), 14);
    (void)low.AssignBytes(hex.Text() + 14, 2);
    *path = JoinPath(JoinPath(folder, high), StrConcat(low, BmStr::FromText(".xml")));
    return 0;
  }
  const BmStr text = id.ToStr();
  if (!IsSafeTextId(text)) return kStatusInvalidFormat;
  *path = JoinPath(folder, StrConcat(text, BmStr::FromText(".xml")));
  return 0;
}

int XmFileStorageProvider::LargeFieldFilePath(const BmUrl& url, uint64_t id, BmStr* path) {
  BmStr doc_path;
  // A text id refused by DocFilePath is refused here too, so no field path is made from it.
  if (int status = DocFilePath(url, &doc_path)) return status;
  BmStr folder;
  if (doc_path.EndsWith(".xml")) {
    (void)folder.AssignBytes(doc_path.Text(), doc_path.length - 4);
  } else {
    folder = doc_path;
  }
  folder = StrConcat(folder, BmStr::FromText("_files"));
  *path = JoinPath(folder, FormatHex64(id));
  return 0;
}

int XmFileStorageProvider::LoadDoc(XmDoc* doc, const DocLoadOptions& options) {
  if (!SchemeIs(doc->Url, kObjectDocScheme)) return kStatusNotSupported;
  BmStr type_name;
  BmVariant id;
  if (int status = ParseObjectDocPath(doc->Url.path, &type_name, &id)) return status;
  XmDb* db = nullptr;
  if (int status = CurrentDbRegistry().ObtainDb(doc->Url.host, &db)) return status;
  uint64_t atom = 0;
  ObjectTypeEntry* type = nullptr;
  // A name without an atom and an atom without a type both leave type null and end in the same
  // error.
  if (MemberNameTable().FindAtom(type_name.Text(), type_name.length, &atom)) {
    type = db->FindObjectType(atom);
  }
  if (type == nullptr) {
    BmStr message = StrConcatText("Unregistered object type: '", type_name);
    return RaiseError(StrConcat(message, BmStr::FromText("'")));
  }
  BmStr path;
  if (int status = DocFilePath(doc->Url, &path)) return status;
  TFile* file = nullptr;
  int status = OpenFileStream(path, &file, kFileModeRead, kFileNotIndexed);
  // Only a missing file is translated, and only on request; other open failures go back as they
  // are.
  if (status == kStatusFileNotFound && options.MissingAsNotFound) return kStatusNotFound;
  if (status != 0) return status;
  // options is const, so the form's URL goes into a copy. A type with mixed forms leaves the
  // caller's FormUrl in place.
  DocLoadOptions copy = options;
  if (!type->form->mixedForms) copy.FormUrl = type->form->url;
  status = doc->ReadXmlStream(file, copy);
  (void)file->Close();  // read to its end: nothing left to flush
  return status;
}

int XmFileStorageProvider::PutDoc(XmDoc* doc) {
  BmStr path;
  if (int status = DocFilePath(doc->Url, &path)) return status;
  if (int status = MakeParentFolder(path)) return status;
  XmlWriteOptions options;
  if (doc->Form != nullptr) options.FormUrl = doc->Form->url;
  auto* tabs = GetSaveHooks().xml_export_tabs;
  options.Indent = tabs != nullptr && tabs();
  BmBlock block;
  // The XML is complete in memory before the target is touched, so a failing WriteXml leaves the
  // previous file as it was.
  if (int status = doc->WriteXml(&block, options)) return status;
  if (int status = ReplaceFileWithBlock(path, block)) return status;
  if (doc->Form != nullptr && doc->Form->hier) {
    (void)UpdateParentHasChildren(doc, false);  // the flag is advisory; the save stands
  }
  return 0;
}

int XmFileStorageProvider::DeleteDoc(const BmUrl& url, XmDoc* doc, uint8_t /*strict*/) {
  BmStr path;
  if (int status = DocFilePath(url, &path)) return status;
  // The file goes first: if that fails, the parent's flag is not touched. A missing file is a
  // failure here, unlike in DeleteLargeField.
  if (int status = RemoveFile(path.Text())) return status;
  if (doc != nullptr && doc->Form != nullptr && doc->Form->hier) {
    (void)UpdateParentHasChildren(doc, true);  // the flag is advisory; the deletion stands
  }
  return 0;
}

int XmFileStorageProvider::LoadLargeField(const BmUrl& doc_url, uint64_t id,
                                          const BmStr& content_type, uint64_t size, BmBlock* out) {
  BmStr path;
  if (int status = LargeFieldFilePath(doc_url, id, &path)) return status;
  if (PathExists(path.Text())) return CopyFileToBlock(path, out);
  // Reached only when the field's file does not exist; a failed copy of an existing file does not
  // lead to recovery.
  return RecoverLargeField(doc_url, id, content_type, size, out);
}

int XmFileStorageProvider::GetLargeFieldOwner(const BmUrl& doc_url, uint64_t id,
                                              LargeFieldOwner* out) {
  BmStr path;
  if (int status = LargeFieldFilePath(doc_url, id, &path)) return status;
  *out = PathExists(path.Text()) ? LargeFieldOwner::kThisDoc : LargeFieldOwner::kMissing;
  return 0;
}

int XmFileStorageProvider::RecoverLargeField(const BmUrl& url, uint64_t id,
                                             const BmStr& content_type, uint64_t size,
                                             BmBlock* out) {
  BmStr path;
  if (int status = LargeFieldFilePath(url, id, &path)) return status;
  const BmStr folder = GetParentDirOrEmpty(path);
  DirEnumeration listing;
  if (int status = OpenDirEnumeration(&listing, folder)) return status;
  BmStr best;
  DateTime best_time;
  for (;;) {
    BmStr entry_path;
    BmFileInfo info;
    const int status = listing.ReadNext(&entry_path, &info);
    if (status == kStatusNotFound) break;
    if (status != 0) return status;
    // A writer's temporary file was never acknowledged: not a stand-in.
    if (info.isDirectory || info.size == 0 || IsAtomicTempName(info.name)) continue;
    // An exact size match ends the search at once, with no look at type or time; size 0 turns this
    // test off. With size 500, a 500-byte file wins over a newer 480-byte one.
    if (size != 0 && info.size == size) {
      best = entry_path;
      break;
    }
    BmStr text;
    if (ReadFileToString(entry_path, &text) != 0) continue;  // unreadable: no stand-in
    if (!FitsContentType(text, content_type)) continue;
    // Among files that fit only by their text the newest wins; on equal times the one listed first
    // stays.
    if (best.IsEmpty() || CompareDateTimes(info.modified, best_time) > 0) {
      best = entry_path;
      best_time = info.modified;
    }
  }
  if (best.IsEmpty()) return kStatusNotFound;
  return CopyFileToBlock(best, out);
}

int XmFileStorageProvider::PutLargeField(const BmUrl& doc_url, const BmStr& /*path*/, uint64_t id,
                                         TFile* stream, const BmStr& /*content_type*/,
                                         uint64_t* new_id) {
  if (id == 0) id = MakeUniqueID(true);
  BmStr path;
  if (int status = LargeFieldFilePath(doc_url, id, &path)) return status;
  if (int status = MakeParentFolder(path)) return status;
  BmBlock bytes;
  // The stream is read to its end before the replace, so a read error leaves an existing field
  // file unchanged.
  if (int status = stream->ReadAllTo(&bytes)) return status;
  if (int status = ReplaceFileWithBlock(path, bytes)) return status;
  *new_id = id;
  return 0;
}

int XmFileStorageProvider::DeleteLargeField(const BmUrl& doc_url, uint64_t id) {
  BmStr path;
  if (int status = LargeFieldFilePath(doc_url, id, &path)) return status;
  const int status = RemoveFile(path.Text());
  // A field already gone counts as deleted, so a repeated call gives 0. The folder is not looked
  // at in that case.
  if (status == kStatusFileNotFound) return 0;
  if (status != 0) return status;
  const BmStr folder = GetParentDirOrEmpty(path);
  if (IsEmptyFolder(folder)) (void)RemoveFile(folder.Text());  // best effort: a leftover is empty
  return 0;
}
