/*
 * Turns object ids into URLs and back for two layouts: typed documents under x-db-obj and the
 * numbered folders of x-local. The writers set every part of the target URL, and the readers test
 * scheme and path step by step and answer with a status. GetObjectDocId picks the reader by
 * scheme, so callers get one integer id from either layout. No state is kept here, but writing a
 * numbered URL touches the current registry and asking for a type atom touches the member-name
 * table.
 */
#include "storage/object_doc_url.h"

#include <cstring>

#include "base/name_atom_table.h"
#include "base/number_text.h"
#include "base/status_code.h"
#include "hex_digit.h"
#include "storage/xm_db_registry.h"
#include "util/xml_writer.h"

namespace {

constexpr uint64_t kDecimalIdLimit = 4000000000u;
constexpr char kObjectsFolder[] = "/objects/";

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Only the first text is folded to lower case, so the second must already be lower case.
bool EqualsNoCaseAscii(const char* a, const char* b, uint64_t n) {
  for (uint64_t i = 0; i < n; ++i) {
    char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] + 32) : a[i];
    if (x != b[i]) return false;
  }
  return true;
}

}  // namespace

bool SchemeIs(const BmUrl& url, const char* kind) {
  // strcmp stops at the first zero byte, so the length test is what rejects a scheme with further
  // bytes behind one.
  return std::strcmp(url.scheme.Text(), kind) == 0 && url.scheme.length == std::strlen(kind);
}

// The cast keeps the bits of a negative id: -1 becomes "0x" and sixteen F digits, which
// ParseObjectDocPath reads back as -1.
void FormatObjectDocId(BmStr* out, const BmVariant& id) {
  if (id.kind == kKindInteger) {
    *out = StrConcatText("0x", FormatHex64(static_cast<uint64_t>(id.integer)));
  } else {
    *out = id.ToStr();
  }
}

void MakeObjectDocUrl(BmUrl* out, const BmStr& db_name, const BmStr& type_name,
                      const BmVariant& id) {
  BmStr id_text;
  FormatObjectDocId(&id_text, id);
  out->scheme.AssignText(kObjectDocScheme);
  out->host = db_name;
  out->path = StrConcat(StrConcat(StrConcatText("/", type_name), StrConcatText("/", id_text)),
                        BmStr::FromText(".xml"));
  // The target may be a URL in use before, so leftovers of its query and fragment are cleared.
  out->query.Free();
  out->fragment.Free();
}

// For "/order/0x1F.xml" the 15 bytes lose ".xml", leaving 11; the first slash after the leading
// one ends the type "order", and the 4 bytes "0x1F" give the integer 31. The result is 5 when a
// text cannot be stored.
int ParseObjectDocPath(const BmStr& path, BmStr* type_name, BmVariant* id) {
  if (!path.EndsWith(".xml") || path.length < 4) return 3;
  const char* p = path.Text();
  const uint64_t n = path.length - 4;
  if (n == 0 || p[0] != '/') return 3;
  const char* rest = p + 1;
  const uint64_t rest_n = n - 1;
  const void* slash = std::memchr(rest, '/', rest_n);
  if (slash == nullptr) return 3;
  const uint64_t type_n = static_cast<uint64_t>(static_cast<const char*>(slash) - rest);
  const char* id_text = rest + type_n + 1;
  const uint64_t id_n = rest_n - type_n - 1;
  // Only a lower-case "0x" marks a number, so "0X1F" stays a text id. A bare "0x" is malformed,
  // not text.
  if (id_n >= 2 && id_text[0] == '0' && id_text[1] == 'x') {
    if (id_n == 2) return 13;
    uint64_t value = 0;
    for (uint64_t i = 2; i < id_n; ++i) {
      const int digit = HexDigit(id_text[i]);
      if (digit < 0) return 13;
      value = (value << 4) | static_cast<uint64_t>(digit);
    }
    id->SetInteger(static_cast<int64_t>(value));
  } else {
    BmStr text;
    if (text.AssignBytes(id_text, id_n) != 0) return 5;
    id->SetString(std::move(text));
  }
  if (type_name->AssignBytes(rest, type_n) != 0) return 5;
  return 0;
}

int ParseObjectDocUrlId(const BmUrl& url, BmVariant* id) {
  if (!SchemeIs(url, kObjectDocScheme)) return kStatusNotSupported;
  BmStr type_name;
  return ParseObjectDocPath(url.path, &type_name, id);
}

void MakeOldStyleObjectUrl(BmUrl* out, const BmStr& db_name, int64_t id) {
  (void)CurrentDbRegistry().ObtainDbSpec(db_name);  // the layout's record must exist
  const uint64_t value = static_cast<uint64_t>(id);
  BmStr relative;
  // Id 1234 becomes "/objects/0012/34.xml". A negative id is huge once unsigned and therefore
  // takes the hexadecimal form.
  if (value < kDecimalIdLimit) {
    relative = StrConcat(StrConcat(UIntToStr(value / 100, 4), BmStr::FromText("/")),
                         UIntToStr(value % 100, 2));
  } else {
    BmStr hex = FormatHex64(ApplyForceDecimal(value));
    BmStr folder;
    BmStr file;
    if (folder.AssignBytes(hex.Text(), 14) == 0 && file.AssignBytes(hex.Text() + 14, 2) == 0) {
      relative = StrConcat(StrConcat(folder, BmStr::FromText("/")), file);
    }
  }
  out->scheme.AssignText("x-local");
  out->host = db_name;
  out->path = StrConcat(StrConcatText(kObjectsFolder, relative), BmStr::FromText(".xml"));
  out->query.Free();
  out->fragment.Free();
}

int ReadOldStyleObjectDocId(const BmUrl& url, int64_t* id) {
  constexpr uint64_t kPrefix = sizeof(kObjectsFolder) - 1;
  if (!SchemeIs(url, "x-local") || !url.query.IsEmpty() || url.path.length < kPrefix ||
      std::memcmp(url.path.Text(), kObjectsFolder, kPrefix) != 0) {
    return 3;
  }
  const char* rest = url.path.Text() + kPrefix;
  const uint64_t n = url.path.length - kPrefix;
  // The length alone selects the hexadecimal form: 14 digits, a separator, 2 digits and ".xml"
  // make 21. The writer's decimal form has at most 8 folder digits, 15 bytes in all, so the two
  // cannot be confused.
  if (n == 21) {
    if (!EqualsNoCaseAscii(rest + 17, ".xml", 4)) return 3;
    uint64_t value = 0;
    for (uint64_t i = 0; i < 17; ++i) {
      if (i == 14) continue;  // the folder separator is not examined
      const int digit = HexDigit(rest[i]);
      if (digit < 0) return 13;
      value = (value << 4) | static_cast<uint64_t>(digit);
    }
    *id = static_cast<int64_t>(ApplyForceDecimal(value));
    return 0;
  }
  uint64_t i = 0;
  uint64_t folder = 0;
  while (i < n && IsDigit(rest[i])) {
    // A folder number that cannot hold a 64-bit id is malformed, not wrapped.
    if (folder > (UINT64_MAX / 100 - 1) / 10) return 13;
    folder = folder * 10 + static_cast<uint64_t>(rest[i++] - '0');
  }
  if (i == 0) return 13;
  if (i >= n || rest[i] != '/') return 3;
  ++i;
  // Exactly two file digits are accepted: "0012/345.xml" fails below because five bytes are left
  // where ".xml" needs four. The folder may be shorter than the writer makes it, so "12/34.xml"
  // also reads as 1234.
  if (n - i < 2 || !IsDigit(rest[i]) || !IsDigit(rest[i + 1])) return 13;
  const uint64_t file = static_cast<uint64_t>((rest[i] - '0') * 10 + (rest[i + 1] - '0'));
  i += 2;
  if (n - i != 4 || !EqualsNoCaseAscii(rest + i, ".xml", 4)) return 3;
  *id = static_cast<int64_t>(folder * 100 + file);
  return 0;
}

int GetObjectDocId(const BmUrl& url, int64_t* id, uint64_t* type_atom) {
  if (SchemeIs(url, "x-local")) {
    // Cleared before the URL is parsed, so it is 0 even when the id turns out to be unreadable.
    if (type_atom != nullptr) *type_atom = 0;
    return ReadOldStyleObjectDocId(url, id);
  }
  if (!SchemeIs(url, kObjectDocScheme)) return 3;
  BmStr type_name;
  BmVariant value;
  if (int status = ParseObjectDocPath(url.path, &type_name, &value)) return status;
  if (value.kind != kKindInteger) return 3;
  *id = value.integer;
  if (type_atom != nullptr) *type_atom = MemberNameTable().Intern(type_name);
  return 0;
}
