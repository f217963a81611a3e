// Delimited and sectioned text as document XML.
#include "documents/foreign_text_convert.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "base/bm_block.h"
#include "base/charset.h"
#include "base/owned_str_array.h"
#include "base/str_edit.h"
#include "base/t_file.h"
#include "base/thread_error.h"
#include "documents/excel_to_xml.h"
#include "elements/doc_load_options.h"
#include "util/xml_writer.h"

namespace {

// A name is checked by its whole length: a zero byte inside would end the
// check early and let the rest into a tag name.
bool IsWholeXmlName(const BmStr& name) {
  return name.length != 0 && memchr(name.Text(), 0, name.length) == nullptr &&
         IsValidXmlName(name.Text());
}

constexpr uint64_t kUtf8CodePage = 65001;

BmStr Trim(const BmStr& text) { return text.TrimLeft().TrimRight(); }

// name with the zero-padded number: "elem007", "section012", "elem1000".
BmStr NumberedName(const char* prefix, uint64_t number) {
  // The three is a minimum width, so 7 prints as "007" and 1000 keeps its four digits. The buffer
  // holds the 20 digits of the largest 64-bit number.
  char digits[32];
  std::snprintf(digits, sizeof digits, "%03llu", static_cast<unsigned long long>(number));
  return BmStr::FromText((std::string(prefix) + digits).c_str());
}

// A failed write stays in the block's status for the caller to see.
void PutBytes(BmBlock* out, const char* bytes, uint64_t n) {
  uint64_t count = 0;
  if (int status = out->Write(bytes, n, &count)) out->status = status;
}

// The name goes out unescaped, so it must already be fit for a tag: column, key and section names
// pass IsWholeXmlName or come from NumberedName, while root and row names are the caller's
// responsibility.
void PutForeignTag(BmBlock* out, const BmStr& name, bool end) {
  out->WriteCStr(end ? "</" : "<");
  PutBytes(out, name.Text(), name.length);
  out->WriteCStr(">");
}

void PutElement(BmBlock* out, const BmStr& name, const BmStr& text) {
  PutForeignTag(out, name, false);
  XmlEscapeTextToBlock(text, out, true);
  PutForeignTag(out, name, true);
  out->WriteCrLf();
}

// Quoting opens only in an empty field; inside quotes a doubled quote is
// one quote and the delimiter is literal; bytes after the closing quote
// join the field.
int SplitCsvLine(const BmStr& line, char delimiter, OwnedStrArray* fields) {
  if (int status = fields->SetCount(0)) return status;
  std::string field;
  bool quoted = false;
  // Traced with a comma as delimiter, a,"b,""c""",d gives the three fields a then b,"c" then d:
  // the comma after b is literal, each doubled quote yields one, and the last quote of the run
  // closes the field.
  const char* p = line.Text();
  for (uint64_t i = 0; i < line.length; ++i) {
    const char c = p[i];
    if (quoted) {
      if (c != '"') {
        field += c;
      } else if (i + 1 < line.length && p[i + 1] == '"') {
        field += '"';
        ++i;
      } else {
        quoted = false;
      }
    } else if (c == delimiter) {
      if (int status = AppendBytesCopy(fields, field.data(), field.size())) return status;
      field.clear();
    } else if (c == '"' && field.empty()) {
      quoted = true;
    } else {
      // A quote inside a field that already has text lands here and is kept, so 5"x stays 5"x.
      field += c;
    }
  }
  // No delimiter follows the last field, so it is added here. An empty line therefore gives one
  // empty field and "a," gives two. A quote still open ends with the line, since quoted fields
  // cannot span lines.
  return AppendBytesCopy(fields, field.data(), field.size());
}

// The fallback number is the column's position from zero, so a blank third heading becomes
// "elem002". Equal headings give equal names.
int PutColumnNames(const OwnedStrArray& fields, bool lower_case, OwnedStrArray* names) {
  if (int status = names->SetCount(0)) return status;
  for (uint64_t i = 0; i < fields.count; ++i) {
    if (int status = AppendStringCopy(names, MakeColumnName(fields.At(i), i, lower_case))) {
      return status;
    }
  }
  return 0;
}

// count may not exceed the length of either array. Values are trimmed after splitting, so even
// spaces that were inside quotes are lost at both ends.
void PutRow(BmBlock* out, const char* row_name, const OwnedStrArray& names,
            const OwnedStrArray& fields, uint64_t count) {
  ReserveConversionRoom(out);
  const BmStr row = BmStr::FromText(row_name);
  PutForeignTag(out, row, false);
  out->WriteCrLf();
  for (uint64_t i = 0; i < count; ++i) PutElement(out, names.At(i), Trim(fields.At(i)));
  PutForeignTag(out, row, true);
  out->WriteCrLf();
}

// The lines of csv input in the process code page. The first line decides
// the input's code page: a UTF-8 byte-order mark (removed) makes it UTF-8,
// else bom-charset in UTF-8 mode selects DEFAULT-TEXT-FILE-CHARSET.
class CsvLineReader {
 public:
  CsvLineReader(TFile* stream, bool bom_charset) : stream_(stream), bom_charset_(bom_charset) {}

  [[nodiscard]] int Read(BmStr* line) {
    BmStr raw;
    if (int status = stream_->ReadLine(&raw)) return status;
    // The choice is made once and kept in code_page_ for all later lines, so the flag is cleared
    // before anything else can return.
    if (first_) {
      first_ = false;
      if (raw.length >= 3 && std::string_view(raw.Text(), 3) == "\xEF\xBB\xBF") {
        if (int status = raw.AssignBytes(raw.Text() + 3, raw.length - 3)) return status;
        code_page_ = kUtf8CodePage;
      } else if (ProcessCodePage == kUtf8CodePage && bom_charset_) {
        code_page_ = GetDefaultTextFileCodePage();
      }
    }
    if (code_page_ == ProcessCodePage) {
      *line = raw;
    } else {
      DecodeCharsetStr(line, code_page_, raw);
    }
    return 0;
  }

 private:
  TFile* stream_;
  bool bom_charset_;
  bool first_ = true;
  uint64_t code_page_ = ProcessCodePage;
};

ExcelToXmlConverter g_excel_converter = ConvertExcelToXml;

}  // namespace

void SetExcelToXmlConverter(ExcelToXmlConverter converter) { g_excel_converter = converter; }
ExcelToXmlConverter GetExcelToXmlConverter() { return g_excel_converter; }

void ReserveConversionRoom(BmBlock* out) {
  constexpr uint64_t kMinRoom = 64 * 1024;
  // With 1 MB written and under 64 KB free, another 1 MB is requested; with 10 KB written, the
  // request is 64 KB. The unsigned subtraction relies on size never exceeding capacity.
  if (out->capacity - out->size >= kMinRoom) return;
  (void)out->Reserve(out->size > kMinRoom ? out->size : kMinRoom);
}

BmStr MakeColumnName(const BmStr& text, uint64_t index, bool lower_case) {
  // Trimming and case folding read up to a zero byte: one anywhere in the
  // heading makes it no name.
  if (text.length != 0 && memchr(text.Text(), 0, text.length) != nullptr) {
    return NumberedName("elem", index);
  }
  // Case folding comes before the check, so the name tested is the one written. " Name " becomes
  // "name" on request, while "Unit Price" at index 1 holds a space and becomes "elem001".
  BmStr name = Trim(text);
  if (lower_case) name = name.ToLower();
  if (!IsWholeXmlName(name)) return NumberedName("elem", index);
  return name;
}

int ConvertCsvToXml(TFile* stream, BmBlock* out, const DocLoadOptions& options,
                    const char* root_name, const char* row_name) {
  CsvLineReader reader(stream, options.BomCharset != 0);
  OwnedStrArray names;
  OwnedStrArray fields;
  BmStr line;
  bool have_columns = false;
  uint64_t line_number = 0;
  if (options.HeaderLine) {
    if (int status = reader.Read(&line)) return status;
    if (int status = SplitCsvLine(line, options.Delimiter, &fields)) return status;
    if (int status = PutColumnNames(fields, options.LowerCaseNames != 0, &names)) return status;
    have_columns = true;
    line_number = 1;
  }
  const BmStr root = BmStr::FromText(root_name);
  PutForeignTag(out, root, false);
  out->WriteCrLf();
  while (reader.Read(&line) == 0) {
    ++line_number;
    // Skipped before splitting, because an empty line would split into one empty field and fail
    // the column count.
    if (line.length == 0) continue;
    if (int status = SplitCsvLine(line, options.Delimiter, &fields)) return status;
    // Without a header, the first non-empty line fixes the number of columns and is still written
    // as a row: three fields give elem000, elem001 and elem002.
    if (!have_columns) {
      if (int status = names.SetCount(0)) return status;
      for (uint64_t i = 0; i < fields.count; ++i) {
        if (int status = AppendStringCopy(&names, NumberedName("elem", i))) return status;
      }
      have_columns = true;
    }
    if (fields.count != names.count) {
      return RaiseError(("Invalid number of columns, line " + std::to_string(line_number)).c_str());
    }
    PutRow(out, row_name, names, fields, fields.count);
  }
  PutForeignTag(out, root, true);
  out->WriteCrLf();
  return out->status;
}

int ConvertSeparatedValuesToXml(TFile* stream, BmBlock* out, char delimiter, const char* root_name,
                                const char* row_name) {
  OwnedStrArray names;
  OwnedStrArray fields;
  BmStr line;
  if (int status = stream->ReadLine(&line)) return status;
  SplitStr(line, delimiter, &fields, true);
  if (int status = PutColumnNames(fields, true, &names)) return status;
  const BmStr root = BmStr::FromText(root_name);
  PutForeignTag(out, root, false);
  out->WriteCrLf();
  while (stream->ReadLine(&line) == 0) {
    if (line.length == 0) continue;
    SplitStr(line, delimiter, &fields, true);
    // A line with two fields under three columns writes two elements and omits the third; a fourth
    // field would have no name and is dropped.
    const uint64_t count = fields.count < names.count ? fields.count : names.count;
    PutRow(out, row_name, names, fields, count);
  }
  PutForeignTag(out, root, true);
  out->WriteCrLf();
  return out->status;
}

int ConvertSectionedTextToXml(TFile* stream, BmBlock* out, const char* root_name) {
  const BmStr root = BmStr::FromText(root_name);
  PutForeignTag(out, root, false);
  out->WriteCrLf();
  BmStr line;
  BmStr section;
  uint64_t sections = 0;
  OwnedStrArray parts;
  while (stream->ReadLine(&line) == 0) {
    const BmStr trimmed = Trim(line);
    if (trimmed.length == 0) continue;
    ReserveConversionRoom(out);
    // The trimmed text was not empty, so line has a first and a last byte. These tests use the
    // untrimmed line: an indented "[a]" is not taken as a header.
    const char first = line.Text()[0];
    if (first == ';' || first == '#') continue;
    if (first == '[' && line.Text()[line.length - 1] == ']') {
      // Sections do not nest, so the open one is closed first. An empty section name means none is
      // open, and elements then go directly under the root.
      if (section.length != 0) {
        PutForeignTag(out, section, true);
        out->WriteCrLf();
      }
      BmStr name;
      (void)name.AssignBytes(line.Text() + 1, line.length >= 2 ? line.length - 2 : 0);
      if (!IsWholeXmlName(name)) name = NumberedName("section", sections);
      // Every header advances the count, not just the unnamed ones: if the third header is "[]",
      // it becomes "section002".
      ++sections;
      section = name.ToLower();
      PutForeignTag(out, section, false);
      out->WriteCrLf();
      continue;
    }
    SplitStr(line, '=', &parts, false);
    // Only a line that splits into exactly two parts is a pair: "Key = Value" becomes element key
    // with text Value. Others, and pairs whose key is no XML name, fall through to free text.
    if (parts.count == 2) {
      const BmStr key = Trim(parts.At(0));
      if (IsWholeXmlName(key)) {
        PutElement(out, key.ToLower(), Trim(parts.At(1)));
        continue;
      }
    }
    XmlEscapeTextToBlock(StrConcatText(trimmed.Text(), BmStr::FromText("\r\n")), out, true);
  }
  if (section.length != 0) {
    PutForeignTag(out, section, true);
    out->WriteCrLf();
  }
  PutForeignTag(out, root, true);
  out->WriteCrLf();
  // A failed write shows only in out->status, not in this result.
  return 0;
}
