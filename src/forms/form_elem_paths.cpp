// Lookups, paths, deep copies and type names of form-element trees.
#include <new>
#include <string>

#include "base/bm_error_info.h"
#include "base/name_atom_table.h"
#include "base/raise_error.h"
#include "base/thread_error.h"
#include "forms/xm_form.h"
#include "forms/xm_form_elem.h"
#include "util/xm_tag_reader.h"

namespace {

// Type names by code; "record" is only read.
constexpr const char* kTypeNames[] = {"string", "integer", "real", "bool", "date", "variant"};

// Lengths are compared first, so memcmp runs over equal sizes. Case counts, and the searched text
// is not interned.
bool NameEquals(uint64_t atom, std::string_view text) {
  const BmStr name = MemberNameTable().GetName(atom);
  return name.length == text.size() && memcmp(name.Text(), text.data(), text.size()) == 0;
}

// The names of the element and its named ancestors, stopping where stop
// says, joined by ".".
template <typename Stop>
BmStr JoinNamesUpward(const XmFormElem* elem, Stop stop) {
  std::string path;
  for (const XmFormElem* cur = elem; cur != nullptr && cur->name != 0 && !stop(cur);
       cur = cur->parent) {
    // The walk climbs from the leaf, so each name goes in front: with a, b and c nested, a start
    // at c grows "c", "b.c", "a.b.c". An unnamed element ends the walk, and the names above it are
    // left out.
    const BmStr name = MemberNameTable().GetName(cur->name);
    path.insert(0, path.empty() ? std::string(name.Text(), name.length)
                                : std::string(name.Text(), name.length) + ".");
  }
  return BmStr::FromText(path.c_str());
}

}  // namespace

// The first match in child order wins. Atom 0 finds the first unnamed child, which is how
// FindFormElemByPath follows a "*" segment.
XmFormElem* XmFormElem::ChildByAtom(uint64_t atom) const {
  for (XmFormElem* child : children) {
    if (child->name == atom) return child;
  }
  return nullptr;
}

XmFormElem* XmFormElem::ChildByName(std::string_view child_name) const {
  for (XmFormElem* child : children) {
    if (NameEquals(child->name, child_name)) return child;
  }
  return nullptr;
}

// *index is written only on a match; otherwise the caller's value stays as it was.
MethodParam* XmFormElem::FindMethodParam(std::string_view param_name, uint64_t* index) const {
  for (uint64_t i = 0; i < methodParams.Count(); ++i) {
    if (NameEquals(methodParams[i]->name, param_name)) {
      if (index != nullptr) *index = i;
      return methodParams[i];
    }
  }
  return nullptr;
}

MethodParam* XmFormElem::GetMethodParam(std::string_view param_name) const {
  return FindMethodParam(param_name);
}

BmStr XmFormElem::GetPath() const {
  return JoinNamesUpward(this, [](const XmFormElem*) { return false; });
}

// The walk stops before the root's direct child, so the top element's name is left out: for doc
// holding a holding b, b gives "a.b" and doc itself an empty path.
BmStr XmFormElem::GetPathFromTop() const {
  return JoinNamesUpward(this, [](const XmFormElem* cur) {
    return cur->parent == nullptr || cur->parent->parent == nullptr;
  });
}

bool XmFormElem::HasInitExprs() const {
  // A METHOD's own expressions do not count, but its children are still searched. An on-demand
  // expr does not count either, unless exprInit is set as well.
  if (type != kFormElemMethod && ((expr && !exprOnDemand) || exprInit)) return true;
  for (const XmFormElem* child : children) {
    if (child->HasInitExprs()) return true;
  }
  return false;
}

bool XmFormElem::HasFtExpr() const {
  if (ftNameExpr) return true;
  for (const XmFormElem* child : children) {
    if (child->HasFtExpr()) return true;
  }
  return false;
}

// The copy knows new_parent but is not in its child list: the caller owns the reference and has to
// append or release it. *out is written only on success.
int XmFormElem::CloneInto(XmFormElem* new_parent, XmFormElem** out, bool flat) const {
  XmFormElem* copy = nullptr;
  if (int status = CopyConstruct(*this, new_parent, &copy)) return status;
  if (flat) copy->recursionLinks.Free();
  if (int status = copy->CloneChildrenOf(*this, flat)) {
    copy->Release();
    return status;
  }
  // A recursive element without links is the outer one. The inner element copied with it still
  // links to the source's item, so the link has to move to the copied item.
  if (!flat && recursive && copy->recursionLinks.count == 0) {
    if (int status = copy->RelinkRecursion()) {
      copy->Release();
      return status;
    }
  }
  *out = copy;
  return 0;
}

int XmFormElem::CloneChildrenOf(const XmFormElem& source, bool flat) {
  for (uint64_t i = 0; i < children.count; ++i) {
    XmFormElem* child = nullptr;
    if (int status = source.children[i]->CloneInto(this, &child, flat)) {
      // Slots from i on still point at the source's children.
      (void)children.SetCount(i);  // shrinking cannot fail
      return status;
    }
    children[i] = child;
  }
  return 0;
}

// Expects the shape ParseTypedElem builds: one item, and in it an inner element of this element's
// name with one link. Any other shape gives status 3. The inner element is found by name, so both
// names must still agree here.
int XmFormElem::RelinkRecursion() {
  if (children.count != 1) return 3;
  XmFormElem* item = children[0];
  XmFormElem* inner = item->ChildByAtom(name);
  if (inner == nullptr || inner->recursionLinks.count != 1) return 3;
  inner->recursionLinks[0] = item;
  return 0;
}

// Each paramRefs pair holds an attribute name and the parameter that supplies it. With the pair
// TITLE and label, and label set to "Price" in holder, the element is read again as if its tag had
// TITLE="Price". The whole subtree takes its values from the same holder.
int XmFormElem::ApplySampleParams(const XmFormElem* holder, XmForm* form) {
  if (paramRefs.pairs.count != 0) {
    // The values become the attributes of a tag that exists only in memory;
    // the names stay in paramRefs while it is read.
    XmTagReader reader;
    reader.SourceUrl = BmUrl::FromAtom(sourcePos.source);
    reader.Line = static_cast<uint64_t>(sourcePos.line);
    for (const NameValuePair* ref : paramRefs.pairs) {
      for (const SampleParamValue* value : holder->paramValues) {
        if (value->name.length != ref->value.length ||
            memcmp(value->name.Text(), ref->value.Text(), ref->value.length) != 0) {
          continue;
        }
        if (reader.AttrCount == XmTagReader::kMaxAttrs) break;
        XmTagAttr& attr = reader.Attrs[reader.AttrCount++];
        attr.name = ref->name.Text();
        attr.value = value->value;
        attr.line = static_cast<uint64_t>(value->position.line);
        break;
      }
    }
    // Without a matching value the tag is not read again, and the element stays as it was cloned.
    if (reader.AttrCount != 0) {
      if (int status = ParseElemTag(&reader, form)) return status;
    }
  }
  for (XmFormElem* child : children) {
    if (int status = child->ApplySampleParams(holder, form)) return status;
  }
  return 0;
}

XmFormElem* FindFormElemByPath(XmFormElem* element, std::string_view path) {
  XmFormElem* current = element;
  size_t at = 0;
  // For "a.b" the first pass takes "a" and sets at to 2; the second finds no dot, takes "b" and
  // sets at to 3, which ends the loop. An empty path returns the starting element.
  while (current != nullptr && at < path.size()) {
    size_t dot = path.find('.', at);
    if (dot == std::string_view::npos) dot = path.size();
    std::string_view segment = path.substr(at, dot - at);
    at = dot == path.size() ? dot : dot + 1;
    // A segment ending the path with "." ("a.") leaves an empty rest, which
    // is the element reached so far.
    uint64_t atom = 0;
    if (!segment.empty() && segment != "*" &&
        !MemberNameTable().FindAtom(segment.data(), segment.size(), &atom)) {
      return nullptr;  // a name nobody interned names no element
    }
    current = current->ChildByAtom(atom);
  }
  return current;
}

int GetFormElemByPath(XmFormElem* element, std::string_view path, XmFormElem** out) {
  XmFormElem* found = FindFormElemByPath(element, path);
  if (found == nullptr) {
    const std::string message = "Form element is not found: '" + std::string(path) + "'";
    return RaiseError(message.c_str());
  }
  *out = found;
  return 0;
}

// An indexed element adds its path and is not searched further, so indexed elements below it are
// not listed. A METHOD is not listed itself, but its children are visited.
int CollectFormElemPaths(const XmFormElem* element, const BmStr& prefix, OwnedStrArray* out) {
  for (const XmFormElem* child : element->children) {
    const BmStr name = child->GetName();
    BmStr path = prefix.IsEmpty() ? name : StrConcat(StrConcat(prefix, BmStr::FromText(".")), name);
    if (child->indexed && child->type != kFormElemMethod) {
      if (int status = AppendStringCopy(out, path)) return status;
      continue;
    }
    if (int status = CollectFormElemPaths(child, path, out)) return status;
  }
  return 0;
}

BmUrl GetEnclosingFormUrl(XmFormElem* element) {
  XmForm* form = element->GetForm();
  if (form == nullptr) return BmUrl();
  BmUrl url = form->url;
  url.fragment = element->GetPath();
  return url;
}

const char* FormElemTypeName(int32_t type_code) {
  // The code is the index into kTypeNames, so the table must keep the order of the type codes.
  // Codes outside the range, such as a record's, give an empty name, which ParseFormElemType reads
  // back as record.
  if (type_code < kFormElemString || type_code > kFormElemVariant) return "";
  return kTypeNames[type_code];
}

int ParseFormElemType(std::string_view type_name, int32_t* out) {
  if (type_name.empty() || type_name == "record") {
    *out = kFormElemRecord;
    return 0;
  }
  for (int32_t code = kFormElemString; code <= kFormElemVariant; ++code) {
    if (type_name == kTypeNames[code]) {
      *out = code;
      return 0;
    }
  }
  return RaiseError("Unknown element type");
}

namespace {

bool IsNameByte(uint8_t c, bool first) {
  constexpr uint64_t kCodePageUtf8 = 65001;
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':') return true;
  // Under UTF-8 each byte of a multibyte character passes, even as the first byte of a name. In
  // other code pages only 0xA8, 0xB8 and 0xC0 upwards pass.
  if (c >= 0x80) {
    if (ProcessCodePage == kCodePageUtf8) return true;
    if (c == 0xA8 || c == 0xB8 || c >= 0xC0) return true;
  }
  return !first && ((c >= '0' && c <= '9') || c == '-' || c == '.');
}

}  // namespace

// Returns the status it was given, so callers can return the call itself. If no error object can
// be made, the status goes back without a message.
int RaiseStatusError(int32_t status, const char* message) {
  BmErrorInfo* error = BmErrorInfo::New(status);
  if (error == nullptr) return status;
  error->message = BmStr::FromText(message);
  SetThreadError(error);
  error->Release();
  return status;
}

int RaiseInvalidElemName() { return RaiseStatusError(3, "Invalid element name"); }

// Checks bytes, not characters. Digits, "-" and "." are refused in first place only: "a1" is
// valid, "1a" is not, and neither is an empty name.
bool IsValidElemName(const BmStr& name) {
  if (name.length == 0) return false;
  for (uint64_t i = 0; i < name.length; ++i) {
    if (!IsNameByte(static_cast<uint8_t>(name.Text()[i]), i == 0)) return false;
  }
  return true;
}
