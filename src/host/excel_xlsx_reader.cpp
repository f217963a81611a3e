// The Office Open XML workbook format (.xlsx): a zip archive of XML parts.
//
// The parts read, each found through the relations of the one before:
//   _rels/.rels                  the officeDocument relation names the workbook part
//   xl/workbook.xml              <workbookPr date1904>, <sheets><sheet name r:id/> in order
//   xl/_rels/workbook.xml.rels   Id -> Target (relative to the workbook's folder, or
//                                absolute from the archive's root when it starts with '/')
//   sharedStrings.xml            <si> entries: plain <t> or rich-text runs <r><t>; phonetic
//                                runs <rPh> are not part of the text
//   styles.xml                   <numFmts><numFmt numFmtId formatCode/>, and <cellXfs><xf
//                                numFmtId/> whose position is a cell's s attribute
//   worksheets/sheetN.xml        <sheetData><row r><c r t s><v/><is/></c></row>
// Cell types (t): s shared string, inlineStr, str (formula text), b boolean,
// e error text, d ISO date, n or none a number (a date when its style's
// number format is one). Text may hold "_xHHHH_" escapes of characters XML
// cannot carry. Names may carry a namespace prefix, which is ignored.
#include <zip.h>

#include <charconv>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/bm_block.h"
#include "base/thread_error.h"
#include "host/excel_workbook.h"
#include "host/zip_handle.h"
#include "util/xm_tag_reader.h"

namespace {

// A part larger than this is refused rather than inflated.
constexpr zip_uint64_t kMaxPartBytes = 512ull << 20;

int RaisePart(const std::string& part, const char* what) {
  return RaiseError((part + ": " + what).c_str());
}

// The bytes of the part; *found false (and 0) when the archive lacks it.
int ReadPart(zip_t* archive, const std::string& name, std::string* bytes, bool* found) {
  *found = false;
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat(archive, name.c_str(), 0, &stat) != 0) return 0;
  if ((stat.valid & ZIP_STAT_SIZE) == 0 || stat.size > kMaxPartBytes) {
    return RaisePart(name, "the part is too large");
  }
  std::unique_ptr<zip_file_t, ZipFileCloser> file(zip_fopen(archive, name.c_str(), 0));
  if (file == nullptr) return RaisePart(name, "the part cannot be opened");
  bytes->resize(stat.size);
  zip_int64_t got = stat.size == 0 ? 0 : zip_fread(file.get(), bytes->data(), stat.size);
  if (got < 0 || static_cast<zip_uint64_t>(got) != stat.size) {
    return RaisePart(name, "the part is damaged");
  }
  *found = true;
  return 0;
}

std::string_view LocalName(const char* name) {
  const char* colon = strchr(name, ':');
  return colon == nullptr ? std::string_view(name) : std::string_view(colon + 1);
}

// The current tag: its local name and whether it is an end tag.
struct Tag {
  std::string_view name;
  bool end = false;
};

Tag CurrentTag(const XmTagReader& reader) {
  const char* name = reader.TagName;
  Tag tag;
  tag.end = name[0] == '/';
  tag.name = LocalName(tag.end ? name + 1 : name);
  return tag;
}

// The attribute whose name, without prefix, is local; null when missing.
const BmStr* FindAttr(const XmTagReader& reader, std::string_view local) {
  for (uint64_t i = 0; i < reader.AttrCount; ++i) {
    if (LocalName(reader.Attrs[i].name) == local) return &reader.Attrs[i].value;
  }
  return nullptr;
}

std::string AttrText(const XmTagReader& reader, std::string_view local) {
  const BmStr* value = FindAttr(reader, local);
  return value == nullptr ? std::string() : std::string(value->Text(), value->length);
}

// A part's XML, read token by token by each part's own walk.
class PartReader {
 public:
  PartReader(const std::string& name, const std::string& bytes, bool report_text) : name_(name) {
    reader_.ReportText = report_text;
    status_ = reader_.LoadBytes(bytes.data(), bytes.size(), BmUrl());
  }
  // 0 a token is current, 7 the end, another status (raised) on malformed XML.
  int Next() {
    if (status_ != 0) return status_;
    const int status = reader_.NextToken();
    if (status == 0 || status == 7) return status;
    return RaisePart(name_, "the XML is malformed");
  }
  XmTagReader& reader() { return reader_; }

 private:
  std::string name_;
  XmTagReader reader_;
  int status_ = 0;
};

// Runs body on every token; stops at the end of the part (0) or the first
// failure.
template <typename Body>
int WalkPart(PartReader* part, Body body) {
  for (;;) {
    int status = part->Next();
    if (status == 7) return 0;
    if (status != 0) return status;
    if (int failed = body(part->reader())) return failed;
  }
}

// The folder part of a part name, with its trailing '/'.
std::string FolderOf(const std::string& part) {
  const size_t slash = part.rfind('/');
  return slash == std::string::npos ? std::string() : part.substr(0, slash + 1);
}

// A relation target as a part name: from the root when it starts with '/',
// else below folder; "." and ".." segments are resolved.
std::string ResolveTarget(const std::string& folder, const std::string& target) {
  const std::string joined =
      !target.empty() && target[0] == '/' ? target.substr(1) : folder + target;
  std::vector<std::string> segments;
  size_t start = 0;
  while (start <= joined.size()) {
    size_t end = joined.find('/', start);
    if (end == std::string::npos) end = joined.size();
    const std::string segment = joined.substr(start, end - start);
    if (segment == "..") {
      if (!segments.empty()) segments.pop_back();
    } else if (!segment.empty() && segment != ".") {
      segments.push_back(segment);
    }
    start = end + 1;
  }
  std::string out;
  for (const std::string& segment : segments) out += (out.empty() ? "" : "/") + segment;
  return out;
}

struct Relation {
  std::string type;
  std::string target;  // resolved part name
};

int ReadRelations(zip_t* archive, const std::string& part, std::map<std::string, Relation>* out) {
  const std::string rels = FolderOf(part) + "_rels/" + part.substr(FolderOf(part).size()) + ".rels";
  std::string bytes;
  bool found = false;
  if (int status = ReadPart(archive, rels, &bytes, &found)) return status;
  if (!found) return 0;
  PartReader reader(rels, bytes, false);
  return WalkPart(&reader, [&](XmTagReader& xml) {
    const Tag tag = CurrentTag(xml);
    if (tag.end || tag.name != "Relationship") return 0;
    Relation relation;
    relation.type = AttrText(xml, "Type");
    relation.target = ResolveTarget(FolderOf(part), AttrText(xml, "Target"));
    (*out)[AttrText(xml, "Id")] = relation;
    return 0;
  });
}

bool EndsWith(const std::string& text, std::string_view tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Replaces each "_xHHHH_" by the character it stands for.
std::string DecodeEscapes(const std::string& text) {
  if (text.find("_x") == std::string::npos) return text;
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned code = 0;
    if (text.compare(i, 2, "_x") == 0 && i + 7 <= text.size() && text[i + 6] == '_' &&
        std::from_chars(text.data() + i + 2, text.data() + i + 6, code, 16).ptr ==
            text.data() + i + 6) {
      if (code == 0) {
        // A zero byte would cut the text short wherever it is read as a
        // C string: it is left out.
      } else if (code < 0x80) {
        out += static_cast<char>(code);
      } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
      } else {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
      }
      i += 6;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Text of <t> elements met while the walk is inside one text holder (<si>
// or <is>), phonetic runs left out. Feed every token; Take ends a holder.
class RunText {
 public:
  void Feed(XmTagReader& xml) {
    if (!xml.IsTag()) {
      if (in_t_ && phonetic_ == 0) {
        BmStr piece;
        xml.GetTokenText(&piece, nullptr, nullptr, true);
        text_.append(piece.Text(), piece.length);
      }
      return;
    }
    const Tag tag = CurrentTag(xml);
    if (tag.name == "t") in_t_ = !tag.end && xml.HasContent;
    if (tag.name == "rPh") phonetic_ += tag.end ? -1 : (xml.HasContent ? 1 : 0);
  }
  std::string Take() {
    in_t_ = false;
    phonetic_ = 0;
    std::string text;
    text.swap(text_);
    return DecodeEscapes(text);
  }

 private:
  std::string text_;
  bool in_t_ = false;
  int phonetic_ = 0;
};

int ReadSharedStrings(zip_t* archive, const std::string& part, std::vector<BmStr>* out) {
  std::string bytes;
  bool found = false;
  if (int status = ReadPart(archive, part, &bytes, &found)) return status;
  if (!found) return 0;
  PartReader reader(part, bytes, true);
  RunText text;
  bool in_item = false;
  return WalkPart(&reader, [&](XmTagReader& xml) {
    const Tag tag = xml.IsTag() ? CurrentTag(xml) : Tag{};
    if (tag.name == "si") {
      if (!tag.end && !xml.HasContent) {
        out->emplace_back();
      } else if (!tag.end) {
        in_item = true;
        (void)text.Take();
      } else if (in_item) {
        in_item = false;
        const std::string value = text.Take();
        out->push_back(BmStr());
        if (!value.empty()) (void)out->back().AssignBytes(value.data(), value.size());
      }
      return 0;
    }
    if (in_item) text.Feed(xml);
    return 0;
  });
}

// Whether a number format shows a date or a time: a day, month, year, hour
// or second code outside quoted text, escapes and bracketed sections.
bool IsDateFormatCode(const std::string& code) {
  for (size_t i = 0; i < code.size(); ++i) {
    const char c = code[i];
    if (c == '"') {
      const size_t close = code.find('"', i + 1);
      if (close == std::string::npos) return false;
      i = close;
    } else if (c == '\\' || c == '_' || c == '*') {
      ++i;  // the next character is shown or used as padding
    } else if (c == '[') {
      const size_t close = code.find(']', i + 1);
      if (close == std::string::npos) return false;
      i = close;
    } else if (c == ';') {
      return false;  // only the first section decides
    } else if (strchr("dDmMyYhHsS", c) != nullptr) {
      return true;
    }
  }
  return false;
}

bool IsBuiltInDateFormat(uint32_t id) {
  return (id >= 14 && id <= 22) || (id >= 27 && id <= 36) || (id >= 45 && id <= 47) ||
         (id >= 50 && id <= 58);
}

uint32_t ParseUnsigned(const std::string& text) {
  uint32_t value = 0;
  (void)std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

// For each cell style (position in <cellXfs>), whether it shows a date.
int ReadDateStyles(zip_t* archive, const std::string& part, std::vector<bool>* out) {
  std::string bytes;
  bool found = false;
  if (int status = ReadPart(archive, part, &bytes, &found)) return status;
  if (!found) return 0;
  std::map<uint32_t, bool> custom;
  std::vector<uint32_t> formats;
  bool in_cell_xfs = false;
  PartReader reader(part, bytes, false);
  if (int status = WalkPart(&reader, [&](XmTagReader& xml) {
        const Tag tag = CurrentTag(xml);
        if (tag.name == "cellXfs") {
          in_cell_xfs = !tag.end && xml.HasContent;
        } else if (tag.name == "numFmt" && !tag.end) {
          custom[ParseUnsigned(AttrText(xml, "numFmtId"))] =
              IsDateFormatCode(AttrText(xml, "formatCode"));
        } else if (tag.name == "xf" && !tag.end && in_cell_xfs) {
          formats.push_back(ParseUnsigned(AttrText(xml, "numFmtId")));
        }
        return 0;
      })) {
    return status;
  }
  for (uint32_t id : formats) {
    auto it = custom.find(id);
    out->push_back(it != custom.end() ? it->second : IsBuiltInDateFormat(id));
  }
  return 0;
}

// "B12" -> row 12, column 2; false when malformed or outside the sheet.
bool ParseCellRef(const std::string& ref, uint32_t* row, uint32_t* column) {
  size_t i = 0;
  uint32_t col = 0;
  while (i < ref.size() && ref[i] >= 'A' && ref[i] <= 'Z' && col <= kExcelMaxColumns) {
    col = col * 26 + static_cast<uint32_t>(ref[i] - 'A' + 1);
    ++i;
  }
  uint32_t r = 0;
  auto parsed = std::from_chars(ref.data() + i, ref.data() + ref.size(), r);
  if (i == 0 || parsed.ptr != ref.data() + ref.size() || parsed.ec != std::errc() || r == 0 ||
      r > kExcelMaxRows || col > kExcelMaxColumns) {
    return false;
  }
  *row = r;
  *column = col;
  return true;
}

int32_t ErrorNumber(const std::string& text) {
  static constexpr struct {
    const char* text;
    int32_t number;
  } kErrors[] = {
      {"#NULL!", 2000}, {"#DIV/0!", 2007}, {"#VALUE!", 2015}, {"#REF!", 2023},
      {"#NAME?", 2029}, {"#NUM!", 2036},   {"#N/A", 2042},    {"#GETTING_DATA", 2043},
  };
  for (const auto& entry : kErrors) {
    if (text == entry.text) return entry.number;
  }
  return 2015;
}

struct SheetContext {
  const std::vector<BmStr>* strings;
  const std::vector<bool>* date_styles;
  bool date1904;
};

// One <c> element gathered while walking a sheet.
struct PendingCell {
  uint32_t row = 0;
  uint32_t column = 0;
  std::string type;
  uint32_t style = 0;
  std::string value;  // of <v>
  std::string inline_text;
  bool has_value = false;
};

int FinishCell(const SheetContext& context, PendingCell& pending, ExcelSheet* sheet) {
  ExcelCell cell;
  const std::string& type = pending.type;
  const std::string& v = pending.value;
  if (type == "inlineStr") {
    cell.kind = ExcelCell::kText;
    (void)cell.text.AssignBytes(pending.inline_text.data(), pending.inline_text.size());
  } else if (!pending.has_value || v.empty()) {
    // a formatted cell without a value, or a formula whose result was
    // never computed (<v/>, as other writers leave it)
  } else if (type == "s") {
    uint32_t index = 0;
    auto parsed = std::from_chars(v.data(), v.data() + v.size(), index);
    if (parsed.ec != std::errc() || index >= context.strings->size()) {
      return RaiseError(("shared string " + v + " does not exist").c_str());
    }
    cell.kind = ExcelCell::kText;
    cell.text = (*context.strings)[index];
  } else if (type == "str") {
    cell.kind = ExcelCell::kText;
    const std::string text = DecodeEscapes(v);
    (void)cell.text.AssignBytes(text.data(), text.size());
  } else if (type == "b") {
    cell.kind = ExcelCell::kBool;
    cell.number = v == "1" || v == "true" ? 1 : 0;
  } else if (type == "e") {
    cell.kind = ExcelCell::kError;
    cell.error = ErrorNumber(v);
  } else if (type == "d") {
    cell.kind = ExcelCell::kDate;
    if (!ParseExcelDateText(v.c_str(), &cell.number)) {
      return RaiseError(("the date " + v + " cannot be read").c_str());
    }
  } else {
    auto parsed = std::from_chars(v.data(), v.data() + v.size(), cell.number);
    if (parsed.ec != std::errc() || parsed.ptr != v.data() + v.size()) {
      return RaiseError(("the number " + v + " cannot be read").c_str());
    }
    cell.kind = ExcelCell::kNumber;
    const auto& styles = *context.date_styles;
    if (pending.style < styles.size() && styles[pending.style]) {
      cell.kind = ExcelCell::kDate;
      // Automation dates count from 1899-12-30; the 1900 system counts a
      // 29 February 1900 that never was, so its first two months are one off.
      if (context.date1904) {
        cell.number += 1462;
      } else if (cell.number < 60) {
        cell.number += 1;
      }
    }
  }
  sheet->Put(pending.row, pending.column, std::move(cell));
  if (sheet->CellCount() > kExcelMaxCells) {
    return RaiseError(("the sheet holds more than " + std::to_string(kExcelMaxCells) + " cells")
                          .c_str());
  }
  return 0;
}

int ReadSheetPart(zip_t* archive, const std::string& part, const SheetContext& context,
                  ExcelSheet* sheet) {
  std::string bytes;
  bool found = false;
  if (int status = ReadPart(archive, part, &bytes, &found)) return status;
  if (!found) return RaisePart(part, "the sheet's part is missing");
  PartReader reader(part, bytes, true);
  uint32_t row = 0;
  uint32_t column = 0;
  PendingCell pending;
  bool in_cell = false;
  bool in_v = false;
  bool in_is = false;
  RunText inline_text;
  return WalkPart(&reader, [&](XmTagReader& xml) {
    if (!xml.IsTag()) {
      if (in_v) {
        BmStr piece;
        xml.GetTokenText(&piece, nullptr, nullptr, true);
        pending.value.append(piece.Text(), piece.length);
      } else if (in_is) {
        inline_text.Feed(xml);
      }
      return 0;
    }
    const Tag tag = CurrentTag(xml);
    if (in_is && tag.name != "is") {
      inline_text.Feed(xml);
      return 0;
    }
    if (tag.name == "row" && !tag.end) {
      const std::string r = AttrText(xml, "r");
      row = r.empty() ? row + 1 : ParseUnsigned(r);
      column = 0;
      if (row == 0 || row > kExcelMaxRows) return RaisePart(part, ("bad row number " + r).c_str());
    } else if (tag.name == "c" && !tag.end) {
      pending = PendingCell();
      const std::string ref = AttrText(xml, "r");
      if (ref.empty()) {
        pending.row = row == 0 ? 1 : row;
        pending.column = column + 1;
      } else if (!ParseCellRef(ref, &pending.row, &pending.column)) {
        return RaisePart(part, ("bad cell reference " + ref).c_str());
      }
      if (pending.column > kExcelMaxColumns) return RaisePart(part, "too many columns");
      column = pending.column;
      pending.type = AttrText(xml, "t");
      pending.style = ParseUnsigned(AttrText(xml, "s"));
      in_cell = xml.HasContent;
      if (!in_cell) return FinishCell(context, pending, sheet);
    } else if (tag.name == "c" && tag.end && in_cell) {
      in_cell = false;
      return FinishCell(context, pending, sheet);
    } else if (tag.name == "v" && in_cell) {
      in_v = !tag.end && xml.HasContent;
      pending.has_value = true;
    } else if (tag.name == "is" && in_cell) {
      in_is = !tag.end && xml.HasContent;
      if (!in_is) pending.inline_text = inline_text.Take();
    }
    return 0;
  });
}

// The workbook part: sheet names with their relation ids, and the date system.
struct SheetEntry {
  BmStr name;
  std::string relation;
};

int ReadWorkbookPart(zip_t* archive, const std::string& part, std::vector<SheetEntry>* sheets,
                     bool* date1904) {
  std::string bytes;
  bool found = false;
  if (int status = ReadPart(archive, part, &bytes, &found)) return status;
  if (!found) return RaisePart(part, "the workbook part is missing");
  PartReader reader(part, bytes, false);
  return WalkPart(&reader, [&](XmTagReader& xml) {
    const Tag tag = CurrentTag(xml);
    if (tag.end) return 0;
    if (tag.name == "workbookPr") {
      const std::string flag = AttrText(xml, "date1904");
      *date1904 = flag == "1" || flag == "true";
    } else if (tag.name == "sheet") {
      SheetEntry entry;
      const BmStr* name = FindAttr(xml, "name");
      if (name != nullptr) entry.name = *name;
      entry.relation = AttrText(xml, "id");
      sheets->push_back(std::move(entry));
    }
    return 0;
  });
}

// The first relation whose type ends with tail; empty when none.
std::string FindRelationOfType(const std::map<std::string, Relation>& relations,
                               std::string_view tail) {
  for (const auto& [id, relation] : relations) {
    if (EndsWith(relation.type, tail)) return relation.target;
  }
  return std::string();
}

}  // namespace

int ReadXlsxWorkbook(const char* system_path, ExcelWorkbook* out) {
  int error = 0;
  ZipHandle archive(zip_open(system_path, ZIP_RDONLY, &error));
  if (archive == nullptr) return RaiseError("not a readable zip archive");
  std::map<std::string, Relation> root;
  if (int status = ReadRelations(archive.get(), "", &root)) return status;
  std::string workbook = FindRelationOfType(root, "/officeDocument");
  if (workbook.empty()) workbook = "xl/workbook.xml";

  std::map<std::string, Relation> relations;
  std::vector<SheetEntry> entries;
  bool date1904 = false;
  if (int status = ReadRelations(archive.get(), workbook, &relations)) return status;
  if (int status = ReadWorkbookPart(archive.get(), workbook, &entries, &date1904)) return status;
  std::vector<BmStr> strings;
  std::vector<bool> date_styles;
  const std::string shared = FindRelationOfType(relations, "/sharedStrings");
  if (!shared.empty()) {
    if (int status = ReadSharedStrings(archive.get(), shared, &strings)) return status;
  }
  const std::string styles = FindRelationOfType(relations, "/styles");
  if (!styles.empty()) {
    if (int status = ReadDateStyles(archive.get(), styles, &date_styles)) return status;
  }
  const SheetContext context{&strings, &date_styles, date1904};
  for (const SheetEntry& entry : entries) {
    out->sheets.emplace_back();
    ExcelSheet& sheet = out->sheets.back();
    sheet.name = entry.name;
    auto it = relations.find(entry.relation);
    if (it == relations.end()) {
      return RaiseError(("the sheet relation " + entry.relation + " does not exist").c_str());
    }
    // Chart sheets are sheets without cells.
    if (!EndsWith(it->second.type, "/worksheet")) continue;
    if (int status = ReadSheetPart(archive.get(), it->second.target, context, &sheet)) {
      return status;
    }
  }
  return 0;
}
