/*
 * Builds, copies and destroys the nodes of a form tree, and answers what a node can tell from
 * itself and its parent chain. Creation goes through New, which reports lack of memory as null,
 * and the constructor derives the settings from the type code. Copying has two stages:
 * CopyConstruct takes over the fields together with the source's uncounted child pointers, and the
 * caller then swaps clones in. Until that is done the copy must not be destroyed with its list
 * filled, because the destructor releases every child it finds there.
 */
#include "forms/xm_form_elem.h"

#include <new>

#include "base/name_atom_table.h"
#include "base/number_text.h"
#include "forms/form_settings.h"
#include "forms/str_pair_array.h"
#include "forms/xm_form.h"

XmFormElem::XmFormElem(int32_t type_code, XmFormElem* parent_elem)
    : type(type_code), parent(parent_elem), exportIgnoreExistReq(ExportIgnoreExistReqDefault) {
  SetTypeDefaults();
}

XmFormElem::~XmFormElem() {
  // The link is cleared before Release, since Release may destroy the child and it could not be
  // touched afterwards.
  for (XmFormElem* child : children) {
    child->parent = nullptr;
    child->Release();
  }
}

XmFormElem* XmFormElem::New(int32_t type_code, XmFormElem* parent) {
  return new (std::nothrow) XmFormElem(type_code, parent);
}

int XmFormElem::CopyConstruct(const XmFormElem& source, XmFormElem* parent, XmFormElem** out) {
  // The parent is set here because AssignMembers leaves it alone.
  XmFormElem* copy = New(source.type, parent);
  if (copy == nullptr) return 5;
  if (int status = copy->AssignMembers(source)) {
    // The copied child pointers are not the copy's to release.
    copy->children.Free();
    // With the list emptied, the destructor finds no child to release, so the source's children
    // keep their counts.
    copy->Release();
    return status;
  }
  *out = copy;
  return 0;
}

BmStr XmFormElem::GetClassName() const { return BmStr::FromText("XmFormElem"); }

void XmFormElem::SetTypeDefaults() {
  // A fresh value also drops the references held in the old settings (setValueAction, progress,
  // statistics), so a call on a filled element loses them.
  settings = FormElemTypeSettings();
  switch (type) {
    case kFormElemInteger:
    case kFormElemReal:
      settings.num.precision = static_cast<uint64_t>(RealPrecision);
      settings.num.zeroAllowed = true;
      break;
    case kFormElemDate:
      settings.date.timeMode = kTimeUnspecified;
      break;
    case kFormElemMethod:
      settings.method.resultType = kFormElemVariant;
      break;
    default:
      break;
  }
}

namespace {

// Copies a plain list of 8-byte values. 0 or 5.
template <typename T>
int CopyPlainList(TArray<T>* target, const TArray<T>& source) {
  if (int status = target->SetCount(source.count)) return status;
  // Pointers are copied as plain values: no reference is taken on an element here.
  for (uint64_t i = 0; i < source.count; ++i) (*target)[i] = source[i];
  return 0;
}

}  // namespace

int XmFormElem::AssignMembers(const XmFormElem& source) {
  // The instance count and is_form_ are not copied, so a copy starts without document elements and
  // AsForm answers null for it.
  type = source.type;
  name = source.name;
  auxText = source.auxText;
  sourcePos = source.sourcePos;
  title = source.title;
  colTitle = source.colTitle;
  colAlign = source.colAlign;
  expMaxLen = source.expMaxLen;
  multiplicity = source.multiplicity;
  dynamic = source.dynamic;
  recursive = source.recursive;
  sample = source.sample;
  temp = source.temp;
  notNull = source.notNull;
  docOnly = source.docOnly;
  hidden = source.hidden;
  secondary = source.secondary;
  primaryElem = source.primaryElem;
  primaryKey = source.primaryKey;
  primaryDispName = source.primaryDispName;
  externalDispName = source.externalDispName;
  dynChildren = source.dynChildren;
  indexed = source.indexed;
  ignoreCase = source.ignoreCase;
  indexIncludeFields = source.indexIncludeFields;
  ignoreSpelling = source.ignoreSpelling;
  cdataSection = source.cdataSection;
  attrElem = source.attrElem;
  exprFromSelf = source.exprFromSelf;
  exprShowErrors = source.exprShowErrors;
  exprOnDemand = source.exprOnDemand;
  expr = source.expr;
  defaultValue = source.defaultValue;
  exprInit = source.exprInit;
  preprocessExpr = source.preprocessExpr;
  updateAction = source.updateAction;
  existReq = source.existReq;
  onParseChild = source.onParseChild;
  foreignArray = source.foreignArray;
  failedElem = source.failedElem;
  onBind = source.onBind;
  foreignDispName = source.foreignDispName;
  ftSolid = source.ftSolid;
  ft = source.ft;
  ftForeignDispName = source.ftForeignDispName;
  ftIgnore = source.ftIgnore;
  ftExpr = source.ftExpr;
  ftNameExpr = source.ftNameExpr;
  ftValueExpr = source.ftValueExpr;
  optional = source.optional;
  allowHide = source.allowHide;
  allAccess = source.allAccess;
  excludeFromClientXQueryResults = source.excludeFromClientXQueryResults;
  exportIgnoreExistReq = source.exportIgnoreExistReq;
  idataElem = source.idataElem;
  idataIndexed = source.idataIndexed;
  extraFlag1 = source.extraFlag1;
  extraFlag2 = source.extraFlag2;
  settings = source.settings;
  // The lists follow the plain fields because only they can fail here.
  if (int status = dynAttrs.Assign(source.dynAttrs)) return status;
  if (int status = paramDecls.Assign(source.paramDecls)) return status;
  if (int status = boxedValues.Assign(source.boxedValues)) return status;
  if (int status = StrPairArray::Assign(&extraAttrs, source.extraAttrs)) return status;
  if (int status = StrPairArray::Assign(&paramRefs, source.paramRefs)) return status;
  if (int status = paramValues.Assign(source.paramValues)) return status;
  if (int status = methodParams.Assign(source.methodParams)) return status;
  if (int status = methodResults.Assign(source.methodResults)) return status;
  // A failure after this step leaves borrowed pointers in children, which is why CopyConstruct
  // empties the list before releasing the copy.
  if (int status = CopyPlainList(&children, source.children)) return status;
  if (int status = CopyPlainList(&recursionLinks, source.recursionLinks)) return status;
  return CopyPlainList(&dependencies, source.dependencies);
}

int XmFormElem::AppendChild(XmFormElem* child) { return children.Append(child); }

BmStr XmFormElem::GetName() const { return MemberNameTable().GetName(name); }

// The flag decides, not the type code: a copied form root has type 9 without being an XmForm, and
// the cast would be invalid for it.
XmForm* XmFormElem::AsForm() { return is_form_ ? static_cast<XmForm*>(this) : nullptr; }

XmForm* XmFormElem::GetForm() {
  for (XmFormElem* elem = this; elem != nullptr; elem = elem->parent) {
    if (XmForm* form = elem->AsForm()) return form;
  }
  return nullptr;
}
