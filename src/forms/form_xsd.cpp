#include "forms/form_xsd.h"

#include <cstring>

#include "base/bm_block.h"
#include "forms/xm_form_elem.h"
#include "util/xml_writer.h"

namespace {

void PutText(BmBlock* block, const char* text) {
  uint64_t written = 0;
  (void)block->Write(text, strlen(text), &written);  // the block keeps its status
}

void LineEnd(BmBlock* block, const XmlWriteOptions& options) {
  if (options.Indent) PutText(block, "\r\n");
}

// An indented line: tabs, the text, a line break (each with Indent).
void PutLine(BmBlock* block, uint64_t level, const char* text, const XmlWriteOptions& options) {
  WriteXmlIndent(block, level, options);
  PutText(block, text);
  LineEnd(block, options);
}

void PutAttr(BmBlock* block, const char* name, const char* value) {
  PutText(block, " ");
  PutText(block, name);
  PutText(block, "=\"");
  PutText(block, value);
  PutText(block, "\"");
}

// The simple type of integers outside the storage mode: what the element
// writer puts out by default, decimal up to 2^32-1 and "0x" with sixteen
// hex digits above (negative values as their 64 bits), and the decimal
// text of any value that a reader takes.
constexpr const char* kIntegerTextType = "IntegerText";

// The type of a leaf; null for a record.
const char* XsdTypeOf(const XmFormElem* element, const XmlWriteOptions& options) {
  switch (element->type) {
    case kFormElemString:
      return element->settings.str.binary ? "xs:base64Binary" : "xs:string";
    case kFormElemInteger:
      // The storage layers write every integer in decimal (ForceDecimal):
      // an xs:integer.
      return options.StorageMode ? "xs:integer" : kIntegerTextType;
    case kFormElemBool:
      return "xs:boolean";
    case kFormElemDate:
      return element->settings.date.timeMode == kTimeWithoutTime ? "xs:date" : "xs:dateTime";
    case kFormElemRecord:
      return nullptr;
    default:
      return "xs:string";
  }
}

void WriteTitle(BmBlock* block, const XmFormElem* element, uint64_t level,
                const XmlWriteOptions& options) {
  PutLine(block, level + 1, "<xs:annotation>", options);
  WriteXmlIndent(block, level + 2, options);
  PutText(block, "<xs:documentation>");
  XmlEscapeTextToBlock(element->title, block, true);
  PutText(block, "</xs:documentation>");
  LineEnd(block, options);
  PutLine(block, level + 1, "</xs:annotation>", options);
}

// Children that documents never write: code members (METHOD, PROPERTY),
// restrictions, UI items, samples and TEMP fields.
bool WrittenToDocuments(const XmFormElem* element) {
  return element->type <= kFormElemRecord && !element->temp && !element->sample;
}

constexpr const char* kFormAttrLine = "<xs:attribute name=\"QARSO-FORM\" type=\"xs:string\"/>";

void WriteElement(BmBlock* block, const XmFormElem* element, const XmlWriteOptions& options,
                  bool form_ref);

void WriteComplexType(BmBlock* block, const XmFormElem* element, uint64_t level,
                      const XmlWriteOptions& options, bool form_ref) {
  PutLine(block, level + 1, "<xs:complexType>", options);
  PutLine(block, level + 2, "<xs:sequence>", options);
  XmlWriteOptions child_options(options);
  child_options.Level = level + 3;
  for (const XmFormElem* child : element->children) {
    if (WrittenToDocuments(child)) WriteXsdElement(block, child, child_options);
  }
  if (element->dynChildren) {
    PutLine(block, level + 3,
            "<xs:any minOccurs=\"0\" maxOccurs=\"unbounded\" processContents=\"lax\"/>", options);
  }
  PutLine(block, level + 2, "</xs:sequence>", options);
  if (form_ref) PutLine(block, level + 2, kFormAttrLine, options);
  PutLine(block, level + 1, "</xs:complexType>", options);
}

// A leaf that carries the form reference: its type extended by the
// attribute.
void WriteLeafWithFormRef(BmBlock* block, const char* type, uint64_t level,
                          const XmlWriteOptions& options) {
  PutLine(block, level + 1, "<xs:complexType>", options);
  PutLine(block, level + 2, "<xs:simpleContent>", options);
  WriteXmlIndent(block, level + 3, options);
  PutText(block, "<xs:extension");
  PutAttr(block, "base", type);
  PutText(block, ">");
  LineEnd(block, options);
  PutLine(block, level + 4, kFormAttrLine, options);
  PutLine(block, level + 3, "</xs:extension>", options);
  PutLine(block, level + 2, "</xs:simpleContent>", options);
  PutLine(block, level + 1, "</xs:complexType>", options);
}

void WriteIntegerTextType(BmBlock* block, uint64_t level, const XmlWriteOptions& options) {
  WriteXmlIndent(block, level, options);
  PutText(block, "<xs:simpleType");
  PutAttr(block, "name", kIntegerTextType);
  PutText(block, ">");
  LineEnd(block, options);
  PutLine(block, level + 1, "<xs:union memberTypes=\"xs:integer\">", options);
  PutLine(block, level + 2, "<xs:simpleType>", options);
  PutLine(block, level + 3, "<xs:restriction base=\"xs:string\">", options);
  PutLine(block, level + 4, "<xs:pattern value=\"0x[0-9A-Fa-f]{1,16}\"/>", options);
  PutLine(block, level + 3, "</xs:restriction>", options);
  PutLine(block, level + 2, "</xs:simpleType>", options);
  PutLine(block, level + 1, "</xs:union>", options);
  PutLine(block, level, "</xs:simpleType>", options);
}

}  // namespace

void WriteXsdSchema(BmBlock* block, const XmFormElem* element, const XmlWriteOptions& options) {
  if (options.Declaration) WriteXmlDeclaration(block);
  PutText(block, "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\">");
  LineEnd(block, options);
  XmlWriteOptions inner(options);
  ++inner.Level;
  // A document written with its form's reference carries it on its top
  // element; nested elements of the form never do.
  WriteElement(block, element, inner, !options.StorageMode);
  if (!options.StorageMode) WriteIntegerTextType(block, inner.Level, options);
  PutText(block, "</xs:schema>");
  LineEnd(block, options);
}

void WriteXsdElement(BmBlock* block, const XmFormElem* element, const XmlWriteOptions& options) {
  WriteElement(block, element, options, false);
}

namespace {

void WriteElement(BmBlock* block, const XmFormElem* element, const XmlWriteOptions& options,
                  bool form_ref) {
  const uint64_t level = options.Level;
  WriteXmlIndent(block, level, options);
  PutText(block, "<xs:element");
  PutAttr(block, "name", XmlEscapeAttrValue(element->GetName().Text()).Text());
  const char* type = XsdTypeOf(element, options);
  const bool extended = type != nullptr && form_ref;
  if (type != nullptr && !extended) PutAttr(block, "type", type);
  if (element->IsMultiple()) {
    PutAttr(block, "minOccurs", "0");
    PutAttr(block, "maxOccurs", "unbounded");
  } else if (element->optional || level > 1) {
    // The element writer leaves out empty fields and those whose EXIST-REQ
    // fails: below the top, nothing is sure to be there.
    PutAttr(block, "minOccurs", "0");
  }
  if (!options.StorageMode && element->type == kFormElemBool &&
      element->settings.boolean.nullFalse && element->defaultValue.length == 0) {
    PutAttr(block, "default", "false");
  }
  const bool titled = options.Titles && element->title.length > 0;
  if (type == nullptr || titled || extended) {
    PutText(block, ">\r\n");
    if (titled) WriteTitle(block, element, level, options);
    if (type == nullptr) WriteComplexType(block, element, level, options, form_ref);
    if (extended) WriteLeafWithFormRef(block, type, level, options);
    WriteXmlIndent(block, level, options);
    PutText(block, "</xs:element>");
  } else {
    PutText(block, "/>");
  }
  LineEnd(block, options);
}

}  // namespace
