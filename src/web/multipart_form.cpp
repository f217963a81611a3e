// Multipart form bodies as document elements, so that an uploaded file
// keeps its bytes and its file name.
#include <string>
#include <string_view>

#include "base/name_atom_table.h"
#include "elements/elem_dynamic.h"
#include "elements/xm_elem.h"
#include "web/kv_trans.h"
#include "web/mime_body.h"
#include "web/request_param_object.h"
#include "web/request_params.h"
#include "web/web_settings.h"

namespace {

// The text after the last '/' or '\' once one trailing separator is
// ignored: the client's folders mean nothing on this server, and a page
// that stores the upload under this name must not be led out of its
// folder. "." and ".." are no names.
BmStr BaseFileName(const BmStr& file_name) {
  std::string_view name(file_name.Text(), file_name.length);
  if (!name.empty() && (name.back() == '\\' || name.back() == '/')) name.remove_suffix(1);
  size_t slash = name.find_last_of("/\\");
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  if (name == "." || name == "..") name = std::string_view();
  BmStr out;
  (void)out.AssignBytes(name.data(), name.size());  // empty when memory runs out
  return out;
}

int SetStringValue(XmElem* element, BmStr bytes) {
  BmVariant value;
  value.SetString(std::move(bytes));
  return element->SetValue(value);
}

// A stand-alone string element of the part: no parent, no document; its
// form element goes with it.
int MakePartElement(MimePart* part, const BmStr& file_name, XmElem** out) {
  XmElem* element = NewDynamicElem(nullptr, 0, 0);
  if (element == nullptr) return 5;
  int status = SetStringValue(element, std::move(part->content));
  BmStr base = BaseFileName(file_name);
  if (status == 0 && !base.IsEmpty()) {
    static const uint64_t file_name_atom = MemberNameTable().InternText("FileName");
    XmElem* child = NewDynamicElem(element, file_name_atom, 0);
    status = child == nullptr ? 5 : SetStringValue(child, std::move(base));
    if (status == 0) {
      status = element->AppendChild(child);
    } else if (child != nullptr) {
      child->Release();
    }
  }
  if (status != 0) {
    element->Release();
    return status;
  }
  *out = element;
  return 0;
}

}  // namespace

int ParseMultipartFormData(KvTrans* trans, RequestParamObject* target) {
  if (int status = trans->BufferRequestBody()) return status;
  const BmBlock* body = trans->bodyBuffer.get();
  const void* bytes = body != nullptr ? body->data : nullptr;
  const uint64_t size = body != nullptr ? body->size : 0;
  // Counted before anything is parsed: each part costs far more than its
  // bytes, so the number is bounded, not only the body's size.
  const uint64_t limit = GetWebSettings().maxFormParts;
  if (CountMimeDelimiters(trans->reqHeaders, bytes, size, limit + 2) > limit + 1) {
    return trans->SendPayloadTooLarge(BmStr::FromText(
        ("Multipart body has more than " + std::to_string(limit) + " parts (MAX-FORM-PARTS)")
            .c_str()));
  }
  MimePartList parts;
  if (int status = ParseMimeBody(trans->reqHeaders, bytes, size, &parts)) return status;
  target->RemoveAll();
  for (size_t i = 0; i < parts.size(); ++i) {
    const char* disposition = parts[i]->headers.GetValue("Content-Disposition");
    std::string_view header = disposition != nullptr ? disposition : "";
    BmStr name = GetHeaderParam(header, "name");
    // A file keeps its bytes; a text field is read as a zero-terminated
    // text by the page, so a zero byte in it refuses the request.
    const BmStr file_name = GetHeaderParam(header, "filename");
    const BmStr& content = parts[i]->content;
    if (HoldsZeroByte(name) || (file_name.IsEmpty() && HoldsZeroByte(content))) {
      return AnswerRefusedParams(trans, RefuseZeroByte());
    }
    BmVariant value;
    if (!name.IsEmpty()) {  // a part without a name leaves an empty member
      XmElem* element = nullptr;
      if (int status = MakePartElement(parts[i].get(), file_name, &element)) {
        return status;
      }
      value.SetObject(element);  // the member holds the only reference
    }
    if (int status = target->AddClientMember(name, std::move(value))) return status;
  }
  return 0;
}
