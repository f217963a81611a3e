/*
 * Builds the WSDL text in memory and sends it as the answer to a request. SendWsdl puts the
 * response head out first, then has WriteWsdl fill one BmBlock and sends that block. WriteWsdl
 * runs ForEachMethod over the interface once per section: schema types, messages, port type and
 * binding. The sections refer to each other only by names built from the METHOD name and the
 * service name, so a suffix such as SoapIn or Response changed in one writer must change in its
 * counterpart too. Write errors are not passed up from the writers; they stay in the block's
 * status, which SendWsdl reads once the text is done.
 */
#include "clientapi/wsdl_writer.h"

#include <string>

#include "base/bm_block.h"
#include "base/name_atom_table.h"
#include "forms/soap_service_namespace.h"
#include "forms/xm_form.h"
#include "forms/xm_form_elem.h"
#include "util/xml_writer.h"
#include "web/kv_trans.h"

namespace {

// tabs must not be negative, since the cast to size_t would turn it into a huge count. Zero tabs
// with an empty text gives a bare line end, which WriteWsdl uses as a blank line between sections.
void Line(BmBlock* out, int tabs, const std::string& text) {
  std::string line(static_cast<size_t>(tabs), '\t');
  line += text;
  line += "\r\n";
  uint64_t count = 0;
  (void)out->Write(line.data(), line.size(), &count);  // the block keeps its status
}

std::string Name(uint64_t atom) {
  const BmStr name = MemberNameTable().GetName(atom);
  return std::string(name.Text(), name.length);
}

std::string Ns() { return kSoapServiceNamespace; }

// Only the METHODs the form reader took from the definition: their
// declaration sits in the interface file itself, while a METHOD bound from
// a script function points into the script.
bool IsListedMethod(const XmFormElem* child, uint64_t form_source) {
  // The test for zero keeps an interface whose URL has no atom from matching elements whose own
  // source is also zero; such an interface lists no METHODs at all.
  return child->IsMethod() && form_source != 0 && child->sourcePos.source == form_source;
}

// Visits the listed METHODs in child order, so every section of the document names them in the
// same order. Without a top element nothing is visited and the sections come out empty.
template <typename Fn>
void ForEachMethod(const XmForm* interface, Fn fn) {
  if (interface->topElem == nullptr) return;
  const uint64_t source = interface->url.ToAtom();
  for (const XmFormElem* child : interface->topElem->children) {
    if (IsListedMethod(child, source)) fn(child);
  }
}

// Describes content with no fixed type. With a name, the wildcard is wrapped in an element of that
// name; without one, it goes straight into the caller's sequence, at the depth where the element
// would have stood. Lax processing has a validator check only content it finds a declaration for.
void OpenContent(BmBlock* out, const std::string& name) {
  const bool named = !name.empty();
  if (named) {
    Line(out, 6, "<xs:element name=\"" + name + "\">");
    Line(out, 7, "<xs:complexType>");
    Line(out, 8, "<xs:sequence>");
  }
  Line(out, named ? 9 : 6,
       "<xs:any processContents=\"lax\" minOccurs=\"0\" maxOccurs=\"unbounded\"/>");
  if (named) {
    Line(out, 8, "</xs:sequence>");
    Line(out, 7, "</xs:complexType>");
    Line(out, 6, "</xs:element>");
  }
}

// The schema type of a form element; empty for a record.
std::string FormElemSchemaType(const XmFormElem* elem) {
  switch (elem->type) {
    case kFormElemString:
      return elem->settings.str.binary ? "xs:base64Binary" : "xs:string";
    case kFormElemInteger:
      return "xs:long";
    case kFormElemBool:
      return "xs:boolean";
    case kFormElemDate:
      return elem->settings.date.timeMode == kTimeWithoutTime ? "xs:date" : "xs:dateTime";
    case kFormElemRecord:
      return "";
    default:
      return "xs:string";
  }
}

void EntrySequence(BmBlock* out, const MethodParamArray& entries) {
  for (uint64_t i = 0; i < entries.Count(); ++i) WriteWsdlParamElement(out, *entries[i]);
}

}  // namespace

BmStr WsdlServiceName(const BmStr& service_path) {
  const std::string path(service_path.Text(), service_path.length);
  const size_t slash = path.rfind('/');
  return BmStr::FromText(slash == std::string::npos ? path.c_str() : path.c_str() + slash + 1);
}

// Tries three forms in turn: a typed one-line element for strings, integers and bools, the form's
// own element tree for a record, and OpenContent for whatever is left, including a record entry
// that has no form attached. A record is written from its form element, so its name and occurrence
// come from there and not from entry.
void WriteWsdlParamElement(BmBlock* out, const MethodParam& entry) {
  const std::string name = Name(entry.name);
  const char* type = nullptr;
  if (entry.type == kFormElemString) type = entry.binary ? "xs:base64Binary" : "xs:string";
  if (entry.type == kFormElemInteger) type = "xs:long";
  if (entry.type == kFormElemBool) type = "xs:boolean";
  if (type != nullptr) {
    Line(out, 6,
         "<xs:element name=\"" + name + "\" type=\"" + type + "\"" +
             (entry.optional ? " minOccurs=\"0\"" : "") + "/>");
    return;
  }
  if (entry.type == kFormElemRecord && entry.record) {
    WriteWsdlFormElem(out, entry.record.get());
    return;
  }
  OpenContent(out, name);
}

// Calls itself for the children of a record, so nested records become nested complexTypes. The tab
// counts are fixed, so deeper levels are not indented further; only the nesting of the tags
// carries the structure.
void WriteWsdlFormElem(BmBlock* out, const XmFormElem* elem) {
  const std::string type = FormElemSchemaType(elem);
  std::string line = "<xs:element name=\"" + Name(elem->name) + "\"";
  if (!type.empty()) line += " type=\"" + type + "\"";
  // Repetition is tested first because it already allows zero occurrences; an element both
  // multiple and optional gets minOccurs 0 and maxOccurs unbounded, and no second minOccurs, which
  // would be a duplicate attribute.
  if (elem->IsMultiple()) {
    line += " minOccurs=\"0\" maxOccurs=\"unbounded\"";
  } else if (elem->optional) {
    line += " minOccurs=\"0\"";
  }
  // The default is announced only when the form gives no default of its own, so a NULL-FALSE bool
  // with a default text gets no default attribute here.
  if (elem->type == kFormElemBool && elem->settings.boolean.nullFalse &&
      elem->defaultValue.IsEmpty()) {
    line += " default=\"false\"";
  }
  if (!type.empty()) {
    Line(out, 6, line + "/>");
    return;
  }
  Line(out, 6, line + ">");
  Line(out, 7, "<xs:complexType>");
  Line(out, 8, "<xs:sequence>");
  for (const XmFormElem* child : elem->children) WriteWsdlFormElem(out, child);
  if (elem->dynChildren) Line(out, 8, "<xs:any maxOccurs=\"unbounded\"/>");
  Line(out, 8, "</xs:sequence>");
  Line(out, 7, "</xs:complexType>");
  Line(out, 6, "</xs:element>");
}

void WriteWsdlRequestElement(BmBlock* out, const XmFormElem* method) {
  Line(out, 3, "<xs:element name=\"" + Name(method->name) + "\">");
  Line(out, 4, "<xs:complexType>");
  Line(out, 5, "<xs:sequence>");
  EntrySequence(out, method->methodParams);
  Line(out, 5, "</xs:sequence>");
  Line(out, 4, "</xs:complexType>");
  Line(out, 3, "</xs:element>");
}

// The element name must equal what GetMessageElementName gives for the results side: a METHOD
// named Add answers with AddResponse.
void WriteWsdlResponseElement(BmBlock* out, const XmFormElem* method) {
  Line(out, 3, "<xs:element name=\"" + Name(method->name) + "Response\">");
  // Without results the element is declared with neither a type nor content, which XML Schema
  // reads as any content allowed.
  if (method->methodResults.Count() != 0) {
    Line(out, 4, "<xs:complexType>");
    Line(out, 5, "<xs:sequence>");
    EntrySequence(out, method->methodResults);
    Line(out, 5, "</xs:sequence>");
    Line(out, 4, "</xs:complexType>");
  }
  Line(out, 3, "</xs:element>");
}

void WriteWsdlPortTypeOperation(BmBlock* out, const XmFormElem* method) {
  const std::string m = Name(method->name);
  Line(out, 2, "<wsdl:operation name=\"" + m + "\">");
  Line(out, 3, "<wsdl:input message=\"tns:" + m + "SoapIn\"/>");
  Line(out, 3, "<wsdl:output message=\"tns:" + m + "SoapOut\"/>");
  Line(out, 2, "</wsdl:operation>");
}

// Must list the same operation names as WriteWsdlPortTypeOperation, because a binding refers to
// the port type's operations by name. The soapAction is the service namespace with the METHOD name
// appended and no separator added.
void WriteWsdlBindingOperation(BmBlock* out, const XmFormElem* method) {
  const std::string m = Name(method->name);
  Line(out, 2, "<wsdl:operation name=\"" + m + "\">");
  Line(out, 3, "<soap:operation soapAction=\"" + Ns() + m + "\" style=\"document\"/>");
  Line(out, 3, "<wsdl:input>");
  Line(out, 4, "<soap:body use=\"literal\"/>");
  Line(out, 3, "</wsdl:input>");
  Line(out, 3, "<wsdl:output>");
  Line(out, 4, "<soap:body use=\"literal\"/>");
  Line(out, 3, "</wsdl:output>");
  Line(out, 2, "</wsdl:operation>");
}

// A service path of "/shop/Orders" gives the service name Orders, and from it OrdersSoap for the
// port type, the binding and the port. These may share one name because WSDL keeps a separate set
// of names for each kind of definition.
void WriteWsdl(BmBlock* out, const XmForm* interface, const BmStr& address) {
  const BmStr service = WsdlServiceName(interface->webServicePath);
  const std::string s(service.Text(), service.length);
  const std::string ns = Ns();
  WriteXmlDeclaration(out);
  Line(out, 0,
       "<wsdl:definitions xmlns:wsdl=\"http://schemas.xmlsoap.org/wsdl/\""
       " xmlns:soap=\"http://schemas.xmlsoap.org/wsdl/soap/\""
       " xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" xmlns:tns=\"" +
           ns + "\" targetNamespace=\"" + ns + "\">");
  Line(out, 1, "<wsdl:types>");
  Line(out, 2, "<xs:schema elementFormDefault=\"qualified\" targetNamespace=\"" + ns + "\">");
  ForEachMethod(interface, [&](const XmFormElem* method) {
    WriteWsdlRequestElement(out, method);
    WriteWsdlResponseElement(out, method);
  });
  Line(out, 2, "</xs:schema>");
  Line(out, 1, "</wsdl:types>");
  Line(out, 0, "");
  // Each message has a single part that points to a schema element, as the document/literal style
  // requires; the element names are the ones written by the request and response writers above.
  ForEachMethod(interface, [&](const XmFormElem* method) {
    const std::string m = Name(method->name);
    Line(out, 1, "<wsdl:message name=\"" + m + "SoapIn\">");
    Line(out, 2, "<wsdl:part name=\"parameters\" element=\"tns:" + m + "\"/>");
    Line(out, 1, "</wsdl:message>");
    Line(out, 1, "<wsdl:message name=\"" + m + "SoapOut\">");
    Line(out, 2, "<wsdl:part name=\"parameters\" element=\"tns:" + m + "Response\"/>");
    Line(out, 1, "</wsdl:message>");
  });
  Line(out, 0, "");
  Line(out, 1, "<wsdl:portType name=\"" + s + "Soap\">");
  ForEachMethod(interface, [&](const XmFormElem* m) { WriteWsdlPortTypeOperation(out, m); });
  Line(out, 1, "</wsdl:portType>");
  Line(out, 0, "");
  Line(out, 1, "<wsdl:binding name=\"" + s + "Soap\" type=\"tns:" + s + "Soap\">");
  Line(out, 2, "<soap:binding transport=\"http://schemas.xmlsoap.org/soap/http\"/>");
  ForEachMethod(interface, [&](const XmFormElem* m) { WriteWsdlBindingOperation(out, m); });
  Line(out, 1, "</wsdl:binding>");
  Line(out, 1, "<wsdl:service name=\"" + s + "\">");
  Line(out, 2, "<wsdl:port name=\"" + s + "Soap\" binding=\"tns:" + s + "Soap\">");
  // The address is built from the request URL, so it is escaped before it goes between quotes; a
  // bare ampersand or quote would break the XML.
  const BmStr location = XmlEscapeAttrValue(address.Text());
  Line(out, 3,
       "<soap:address location=\"" + std::string(location.Text(), location.length) + "\"/>");
  Line(out, 2, "</wsdl:port>");
  Line(out, 1, "</wsdl:service>");
  // The count is the byte length of the literal and has to follow any change to it. Line is not
  // used because it would add a line end.
  uint64_t count = 0;
  (void)out->Write("</wsdl:definitions>", 19, &count);
}

int SendWsdl(KvTrans* trans, const XmForm* interface) {
  trans->respStatus = 200;
  trans->respStatusText = BmStr::FromText("OK");
  trans->respContentType = BmStr::FromText("text/xml");
  // The head goes out before the text is generated, so a failure further down can only be returned
  // as a status; the 200 can no longer be changed.
  if (int status = trans->WriteRespHeaders(false)) return status;
  BmUrl address = trans->url;
  address.query.Free();
  address.fragment.Free();
  Ref<BmBlock> text = Ref<BmBlock>::Adopt(new BmBlock);
  WriteWsdl(text.get(), interface, address.ToText());
  // This is the one check for all the writes above: text that could not be stored completely is
  // not sent.
  if (text->status != 0) return text->status;
  return trans->WriteResp(text->data, text->size);
}
