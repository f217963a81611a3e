// Multipart form bodies as document elements, so that an uploaded file
// keeps its bytes and its file name.
#include <string>
#include <string_view>

#include "base/name_atom_table.h"
#include "elements/elem_dynamic.h"
#include "elements/xm_elem.h"
#include "script/js_object.h"
#include "web/kv_trans.h"
#include "web/mime_body.h"
#include "web/request_params.h"

namespace {

// The text after the last '\' once one trailing '\' is ignored: only the
// client's Windows separator counts, a '/' belongs to the name.
BmStr BaseFileName(const BmStr& file_name) {
  std::string_view name(file_name.Text(), file_name.length);
  if (!name.empty() && name.back() == '\\') name.remove_suffix(1);
  size_t slash = name.rfind('\\');
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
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

int ParseMultipartFormData(KvTrans* trans, JsObject* target) {
  if (int status = trans->BufferRequestBody()) return status;
  const BmBlock* body = trans->bodyBuffer.get();
  MimePartList parts;
  if (int status = ParseMimeBody(trans->reqHeaders, body != nullptr ? body->data : nullptr,
                                 body != nullptr ? body->size : 0, &parts)) {
    return status;
  }
  target->RemoveAllMembers();
  if (int status = target->members.SetCount(parts.size())) return status;
  for (size_t i = 0; i < parts.size(); ++i) {
    const char* disposition = parts[i]->headers.GetValue("Content-Disposition");
    std::string_view header = disposition != nullptr ? disposition : "";
    BmStr name = GetHeaderParam(header, "name");
    if (name.IsEmpty()) continue;  // an empty member stands for it
    XmElem* element = nullptr;
    if (int status =
            MakePartElement(parts[i].get(), GetHeaderParam(header, "filename"), &element)) {
      return status;
    }
    uint64_t atom = 0;
    if (int status = MemberNameTable().InternName(name.Text(), name.length, &atom)) {
      element->Release();
      return status;
    }
    JsMember* member = target->members[i];
    member->name = atom;
    member->value.SetObject(element);  // the member holds the only reference
  }
  return 0;
}
