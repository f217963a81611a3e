// METHOD declarations of form files: old style (an element tag with
// PROPERTY="1", parameters in attributes) and new style (a METHOD tag with
// PARAM, RESULT, PROGRESS and STATISTICS child tags).
#include <strings.h>

#include <cstring>
#include <string>
#include <string_view>

#include "base/name_atom_table.h"
#include "base/raise_error.h"
#include "child_tag_loop.h"
#include "forms/xm_form.h"
#include "forms/xm_form_elem.h"
#include "tag_flag.h"
#include "util/xm_tag_reader.h"

namespace {

// The run options of a METHOD, all flags cleared when absent.
struct MethodFlag {
  const char* name;
  // A pointer to member lets one loop in ParseMethodDecl set all the options; a further bool
  // option needs only a row in the table.
  bool FormElemTypeSettings::Method::*field;
};

constexpr MethodFlag kMethodFlags[] = {
    {"CALLER-ENV", &FormElemTypeSettings::Method::callerEnv},
    {"RUN-UI", &FormElemTypeSettings::Method::runInUi},
    {"RUN-ASYNC", &FormElemTypeSettings::Method::runAsync},
    {"RUN-ON-SERVER", &FormElemTypeSettings::Method::runOnServer},
    {"ALLOW-CALL-FROM-CLIENT", &FormElemTypeSettings::Method::allowCallFromClient},
    {"CRITICAL-SECTION", &FormElemTypeSettings::Method::criticalSection},
    {"SHOW-COMPLETION-MESSAGE", &FormElemTypeSettings::Method::showCompletionMsg},
};

// The standard progress record of PROGRESS="1".
struct ProgressField {
  const char* name;
  int32_t type;
};

// MakeProgressRecord appends the children in this order.
constexpr ProgressField kProgressFields[] = {
    {"TaskName", kFormElemString},    {"ActivityName", kFormElemString},
    {"ItemName", kFormElemString},    {"ItemIndex", kFormElemInteger},
    {"TotalCount", kFormElemInteger},
};

// TYPE of a METHOD (absent: variant) or of a PARAM or RESULT (absent:
// record; "binary" allowed).
int ReadTypeAttr(XmTagReader* reader, bool param, int32_t* type, bool* binary) {
  const XmTagAttr* attr = reader->FindAttr("TYPE");
  if (attr == nullptr || attr->value.IsEmpty()) {
    *type = param ? kFormElemRecord : kFormElemVariant;
    return 0;
  }
  // Binary data is typed as a string and told apart by *binary alone. That flag is written only
  // here, so the caller must start it as false. For a METHOD itself the word gets no special
  // treatment and goes to ParseFormElemType.
  if (param && strcmp(attr->value.Text(), "binary") == 0) {
    *type = kFormElemString;
    *binary = true;
    return 0;
  }
  return ParseFormElemType(attr->value.Text(), type);
}

// Appends one atom per comma-separated piece of text to *atoms.
int AppendNameList(const BmStr& text, TArray<uint64_t>* atoms) {
  const std::string_view list(text.Text(), text.length);
  size_t at = 0;
  while (true) {
    const size_t comma = list.find(',', at);
    // For "a,b" the first round takes "a" and moves at to 2; the second finds no comma, and substr
    // cuts the oversized length down to the rest, "b". Pieces are neither trimmed nor dropped when
    // empty, so "a,,b" adds three atoms.
    const std::string_view piece = list.substr(at, comma - at);
    if (int status = atoms->Append(MemberNameTable().InternBytes(piece.data(), piece.size()))) {
      return status;
    }
    if (comma == std::string_view::npos) return 0;
    at = comma + 1;
  }
}

int AppendParam(MethodParamArray* params, uint64_t name) {
  MethodParam* param = nullptr;
  if (int status = params->AppendNew(&param)) return status;
  param->name = name;
  // Old-style parameters carry no type of their own, so the default type of MethodParam is
  // replaced by variant.
  param->type = kFormElemVariant;
  return 0;
}

// PARAMS="a,b" or, without it, each attribute named PARAM in any case.
int ReadOldStyleParams(XmTagReader* reader, XmFormElem* method) {
  if (const XmTagAttr* attr = reader->FindAttr("PARAMS")) {
    TArray<uint64_t> names;
    // The names are gathered in a list of their own first, so a failure while splitting leaves
    // methodParams untouched.
    if (int status = AppendNameList(attr->value, &names)) return status;
    for (uint64_t name : names) {
      if (int status = AppendParam(&method->methodParams, name)) return status;
    }
    method->settings.method.paramListDeclared = true;
    return 0;
  }
  // PARAM may occur several times and in any case, so the attributes are walked directly, and the
  // parameters keep their written order. paramListDeclared is not set on this path.
  for (uint64_t i = 0; i < reader->AttrCount; ++i) {
    if (strcasecmp(reader->Attrs[i].name, "PARAM") != 0) continue;
    const uint64_t name = MemberNameTable().Intern(reader->Attrs[i].value);
    if (int status = AppendParam(&method->methodParams, name)) return status;
  }
  return 0;
}

// Absent, empty or not purely digits (such as "-3" or "2x") gives 1, while an explicit "0" gives
// 0. "12" is built as 0*10+1 = 1, then 1*10+2 = 12.
uint64_t ReadDepth(XmTagReader* reader) {
  const XmTagAttr* attr = reader->FindAttr("PROGRESS-UI-DEPTH");
  if (attr == nullptr || attr->value.IsEmpty()) return 1;
  uint64_t depth = 0;
  for (const char* p = attr->value.Text(); *p != 0; ++p) {
    if (*p < '0' || *p > '9') return 1;
    depth = depth * 10 + static_cast<uint64_t>(*p - '0');
  }
  return depth;
}

int MakeProgressRecord(XmFormElem* method) {
  Ref<XmFormElem> record = Ref<XmFormElem>::Adopt(XmFormElem::New(kFormElemRecord, method));
  if (!record) return 5;
  for (const ProgressField& field : kProgressFields) {
    XmFormElem* child = XmFormElem::New(field.type, record.get());
    if (child == nullptr) return 5;
    child->name = MemberNameTable().InternText(field.name);
    if (int status = record->AppendChild(child)) {
      // AppendChild takes the child's reference over only when it succeeds; on failure it is still
      // ours to give back.
      child->Release();
      return status;
    }
  }
  // Stored only when complete: an earlier return frees the half-built record through its Ref and
  // leaves the slot empty.
  method->settings.method.progress = record;
  return 0;
}

}  // namespace

int XmFormElem::ParseMethodDecl(XmTagReader* reader, XmForm* form) {
  FormElemTypeSettings::Method& m = settings.method;
  const bool new_style = strcmp(reader->TagName, "METHOD") == 0;
  m.oldStyle = !new_style;
  m.inlineCode = true;
  // The slots must start empty, because ParseMethodChildTags takes a filled one for a duplicate
  // declaration.
  m.setValueAction.Reset();
  m.progress.Reset();
  m.statistics.Reset();
  bool binary = false;
  if (int status = ReadTypeAttr(reader, false, &m.resultType, &binary)) return status;
  if (const XmTagAttr* attr = reader->FindAttr("SET-VALUE-ACTION")) {
    // Uses the attribute's own line, which may lie below the line where the tag starts.
    const JsSourcePos position{reader->GetSourcePos().source, static_cast<int64_t>(attr->line)};
    if (int status = CompileFormExpr(attr->value, position, &m.setValueAction)) return status;
  }
  // A METHOD tag gets its parameters from PARAM child tags instead, read at the end.
  if (m.oldStyle) {
    if (int status = ReadOldStyleParams(reader, this)) return status;
  }
  if (const XmTagAttr* attr = reader->FindAttr("DEPENDS")) {
    if (int status = AppendNameList(attr->value, &dependencies)) return status;
  }
  // Assigns on and off alike, so no earlier setting survives; the checks below rely on these
  // values.
  for (const MethodFlag& flag : kMethodFlags) m.*flag.field = AttrFlagOn(reader, flag.name);
  m.progressUiDepth = ReadDepth(reader);
  if (m.callerEnv && new_style) {
    return RaiseError("CALLER-ENV cannot be used with new method declaration");
  }
  if (m.callerEnv && (m.runInUi || m.runAsync)) {
    return RaiseError("CALLER-ENV cannot be used with RUN attributes");
  }
  if (m.setValueAction && methodParams.Count() != 0) {
    return RaiseError("SET-VALUE-ACTION is not allowed for a method with parameters");
  }
  // This fills the progress slot, so a PROGRESS child tag in the same METHOD is then refused as
  // already defined.
  if (AttrFlagOn(reader, "PROGRESS")) {
    if (int status = MakeProgressRecord(this)) return status;
  }
  if (m.oldStyle) {
    // Changed only now, after the parameters were read from the attributes. The element's content
    // is skipped either way.
    if (AttrFlagOn(reader, "NEW-STYLE")) m.oldStyle = false;
    return reader->SkipElement();
  }
  // Without content there are no child tags to read, so the reader just steps past the tag.
  if (!reader->HasContent) return reader->NextToken();
  return ParseMethodChildTags(reader, form);
}

int XmFormElem::ParseMethodChildTags(XmTagReader* reader, XmForm* form) {
  return ReadChildTagsUntilEnd(reader, false, [&](const char* tag) {
    if (strcmp(tag, "PARAM") == 0) return ParseMethodParamTag(reader, form, &methodParams, false);
    if (strcmp(tag, "RESULT") == 0) return ParseMethodParamTag(reader, form, &methodResults, true);
    const bool progress = strcmp(tag, "PROGRESS") == 0;
    if (!progress && strcmp(tag, "STATISTICS") != 0) return RaiseError("Invalid child");
    Ref<XmFormElem>& slot = progress ? settings.method.progress : settings.method.statistics;
    if (slot) {
      return RaiseError(progress ? "'PROGRESS' already defined" : "'STATISTICS' already defined");
    }
    Ref<XmFormElem> record = Ref<XmFormElem>::Adopt(New(kFormElemRecord, this));
    if (!record) return 5;
    // The slot shares the record before its children are read, so a failure there leaves the
    // partly read record with the method.
    slot = record;
    return record->ParseChildTags(reader, form);
  });
}

int XmFormElem::ParseMethodParamTag(XmTagReader* reader, XmForm* form, MethodParamArray* params,
                                    bool result) {
  MethodParam* param = nullptr;
  const XmTagAttr* name_attr = reader->FindAttr("NAME");
  // Only a first RESULT may be unnamed.
  if (name_attr == nullptr && !(result && params->Count() == 0)) {
    return RaiseError("NAME attribute required");
  }
  // Comes after the name check, so a refused tag adds no parameter. param points to the separately
  // allocated record, not to a list slot, and stays valid if the list grows. A later failure
  // leaves the entry in the list.
  if (int status = params->AppendNew(&param)) return status;
  if (name_attr != nullptr) param->name = MemberNameTable().Intern(name_attr->value);
  if (int status = ReadTypeAttr(reader, true, &param->type, &param->binary)) return status;
  param->optional = AttrFlagOn(reader, "OPTIONAL");
  if (const XmTagAttr* attr = reader->FindAttr("DEFAULT")) {
    // Tells DEFAULT="" from a missing DEFAULT, as both leave defaultValue empty.
    param->hasDefault = true;
    param->defaultValue = attr->value;
  }
  param->anyChildren = AttrFlagOn(reader, "ANY-CHILDREN");
  param->streamAccess = AttrFlagOn(reader, "STREAM-ACCESS");
  param->nullFalse = AttrFlagOn(reader, "NULL-FALSE");
  if (!reader->HasContent || param->type != kFormElemRecord || param->anyChildren) {
    // Children are read only for a record without ANY-CHILDREN; otherwise the content is passed
    // over and param->record stays null.
    return reader->SkipElement();
  }
  Ref<XmFormElem> record = Ref<XmFormElem>::Adopt(New(kFormElemRecord, this));
  if (!record) return 5;
  record->name = param->name;
  record->sourcePos = reader->GetSourcePos();
  // The method's own form is preferred; the form being loaded serves only when GetForm gives none.
  XmForm* own_form = GetForm();
  if (int status = record->ParseTypedElem(reader, own_form != nullptr ? own_form : form)) {
    return status;
  }
  // Set only after a complete read, unlike the progress and statistics slots, so a failed read
  // leaves the parameter without a record.
  param->record = record;
  return 0;
}
