// The tag grammar of form files: elements nested as the documents' elements
// will be, and the special tags INHERIT, USE, SHARE and AUTO-DOC.
//
// The reader delivers tags only. Load-time scripts (FORM-ELEM-EXIST-REQ,
// FORM-DATA-EXPR, FORM-URL-EXPR, URL-EXPR) run only for forms from a design
// source (CheckElemSource): a form from data or text cannot run code while
// it is read.
#include "forms/form_elem_tags.h"

#include <cstring>
#include <string>
#include <string_view>

#include "base/name_atom_table.h"
#include "base/raise_error.h"
#include "base/thread_error.h"
#include "child_tag_loop.h"
#include "forms/form_load_env.h"
#include "forms/form_registry.h"
#include "forms/form_settings.h"
#include "forms/form_source_hooks.h"
#include "forms/xm_form.h"
#include "forms/xm_form_elem.h"
#include "script/js_environment.h"
#include "util/xm_tag_reader.h"

namespace {

bool TagIs(const XmTagReader* reader, const char* name) {
  return strcmp(reader->TagName, name) == 0;
}

// Accepts null, so the result of FindAttr can be passed straight in. Any value other than exactly
// "1", such as "true", counts as off.
bool FlagIsOne(const XmTagAttr* attr) {
  return attr != nullptr && strcmp(attr->value.Text(), "1") == 0;
}

bool AttrIs(XmTagReader* reader, const char* name, const char* value) {
  const XmTagAttr* attr = reader->FindAttr(name);
  return attr != nullptr && strcmp(attr->value.Text(), value) == 0;
}

std::string Quoted(const char* before, std::string_view text, const char* after) {
  return std::string(before) + std::string(text) + after;
}

// The source position of an attribute of the current tag.
JsSourcePos AttrPos(XmTagReader* reader, const XmTagAttr* attr) {
  return JsSourcePos{reader->GetSourcePos().source, static_cast<int64_t>(attr->line)};
}

// Compiles a load-time script attribute and runs it once; with empty_env in
// an empty environment, else in the form-load environment. The source check
// comes first.
int RunLoadScript(XmTagReader* reader, XmForm* form, const XmTagAttr* attr, bool empty_env,
                  BmVariant* result) {
  if (int status = CheckElemSource(form->url)) return status;
  FormExprRef code;
  // The attribute's own line goes into the compiled code, so script errors point at the attribute
  // even when the tag spans several lines.
  if (int status = CompileFormExpr(attr->value, AttrPos(reader, attr), &code)) return status;
  JsEnvironment env;
  if (int status = empty_env ? env.Init(nullptr) : InitFormLoadEnvironment(&env)) return status;
  return code->Run(&env, result);
}

int RunLoadScriptToStr(XmTagReader* reader, XmForm* form, const XmTagAttr* attr, bool empty_env,
                       BmStr* out) {
  BmVariant value;
  if (int status = RunLoadScript(reader, form, attr, empty_env, &value)) return status;
  *out = value.ToStr();
  return 0;
}

// A URL written relative to the form's URL.
int ResolveUrl(const XmForm* form, const BmStr& text, BmUrl* out) {
  return out->Parse(text.Text(), form->url);
}

int FetchRelative(const XmForm* form, const BmStr& text, Ref<XmForm>* out) {
  BmUrl url;
  if (int status = ResolveUrl(form, text, &url)) return status;
  return FetchForm(url, nullptr, out);
}

// The form a sample use or INHERIT takes its sample from: FORM, else (for
// INHERIT) FORM-URL-EXPR, else FORM-DATA-EXPR (a form read from the text
// the script gives); held in *data_form while the caller copies from it;
// null when none is named.
int FindSampleForm(XmTagReader* reader, XmForm* form, bool url_expr, Ref<XmForm>* data_form,
                   XmForm** out) {
  *out = nullptr;
  // The first attribute found decides, and the later ones are then not evaluated. *out borrows
  // from *data_form, so it is valid only while the caller keeps that reference.
  if (const XmTagAttr* attr = reader->FindAttr("FORM")) {
    if (int status = FetchRelative(form, attr->value, data_form)) return status;
    *out = data_form->get();
    return 0;
  }
  const XmTagAttr* url_attr = url_expr ? reader->FindAttr("FORM-URL-EXPR") : nullptr;
  if (url_attr != nullptr) {
    BmStr url_text;
    // The URL script runs in an empty environment, whereas the data script below gets the
    // form-load environment.
    if (int status = RunLoadScriptToStr(reader, form, url_attr, true, &url_text)) return status;
    if (int status = FetchRelative(form, url_text, data_form)) return status;
    *out = data_form->get();
    return 0;
  }
  if (const XmTagAttr* attr = reader->FindAttr("FORM-DATA-EXPR")) {
    BmStr text;
    if (int status = RunLoadScriptToStr(reader, form, attr, false, &text)) return status;
    *data_form = Ref<XmForm>::Adopt(XmForm::New());
    if (!*data_form) return 5;
    if (int status = (*data_form)->LoadText(text, BmUrl::Empty())) return status;
    *out = data_form->get();
  }
  // With no source named, *out stays null and the call still succeeds; FindSample then searches
  // the samples of the form being loaded.
  return 0;
}

int UnknownSample(std::string_view path) {
  return RaiseError(Quoted("Unknown sample item: '", path, "'").c_str());
}

// The element a sample path names: in the sample form when there is one,
// else among the samples of the form being loaded.
int FindSample(XmForm* form, XmForm* sample_form, const char* path, XmFormElem** out) {
  // Without a path the whole sample form is the sample, so its direct children are what gets
  // copied. With neither a path nor a form there is nothing to take.
  if (path == nullptr) {
    if (sample_form == nullptr) return RaiseError("Either TYPE or FORM attribute required");
    *out = sample_form;
    return 0;
  }
  *out =
      sample_form != nullptr ? FindFormElemByPath(sample_form, path) : form->FindSampleElem(path);
  return *out == nullptr ? UnknownSample(path) : 0;
}

// The values a sample use gives the sample's parameters, appended to
// *values with the use tag's position.
int TakeSampleParams(XmTagReader* reader, const SampleParamDeclArray& decls,
                     SampleParamValueArray* values) {
  // A missing attribute is an error for a required parameter, even if it declares a default. A
  // missing optional one takes its default; without a default it adds no value, and attributes
  // that refer to it keep what the sample gave them.
  for (const SampleParamDecl* decl : decls) {
    const XmTagAttr* attr = reader->FindAttr(decl->name.Text());
    if (attr == nullptr && !decl->optional) {
      return RaiseError(Quoted("'", decl->name.Text(), "' attribute required.").c_str());
    }
    if (attr == nullptr && !decl->hasDefault) continue;
    SampleParamValue* value = nullptr;
    if (int status = values->AppendNew(&value)) return status;
    value->name = decl->name;
    value->value = attr != nullptr ? attr->value : decl->defaultValue;
    value->position = reader->GetSourcePos();
  }
  return 0;
}

// The type code a TYPE value names; -1 for "ref", -2 for a sample path.
int32_t TypeFromName(const char* name) {
  struct TypeName {
    const char* name;
    int32_t type;
  };
  // "attr" and "binary" are stored as plain strings. A name outside this table, "record" included,
  // gives -2 and is looked up as a sample path. Case counts.
  static constexpr TypeName kTypes[] = {
      {"string", kFormElemString},
      {"attr", kFormElemString},
      {"binary", kFormElemString},
      {"integer", kFormElemInteger},
      {"real", kFormElemReal},
      {"bool", kFormElemBool},
      {"date", kFormElemDate},
      {"variant", kFormElemVariant},
      {"restriction", kFormElemRestriction},
      {"ref", -1},
  };
  for (const TypeName& entry : kTypes) {
    if (strcmp(entry.name, name) == 0) return entry.type;
  }
  return -2;
}

// The companion element of IDATA="1", appended right after elem.
int AppendIdataElem(XmFormElem* parent, const XmFormElem* elem) {
  // The companion has the same type as elem but is multiple, and takes its name from
  // elem->idataElem. It copies the title and foreign array settings, while its own index flag
  // comes from idataIndexed.
  XmFormElem* idata = XmFormElem::New(elem->type, parent);
  if (idata == nullptr) return 5;
  idata->name = elem->idataElem;
  idata->title = elem->title;
  idata->multiplicity = kFormElemMultiple;
  idata->indexed = elem->idataIndexed;
  idata->foreignArray = elem->foreignArray;
  idata->foreignDispName = elem->foreignDispName;
  // The string settings are touched only for string elements, since other types do not use
  // settings.str here.
  if (elem->type == kFormElemString) idata->settings.str.maxLen = elem->settings.str.maxLen;
  if (int status = parent->AppendChild(idata)) {
    idata->Release();
    return status;
  }
  return 0;
}

int DuplicateName(const XmFormElem* elem) {
  return RaiseError(Quoted("'", elem->GetName().Text(), "' element already defined.").c_str());
}

}  // namespace

int XmFormElem::ParseChildTags(XmTagReader* reader, XmForm* form) {
  const bool is_root = this == form;
  // A tag without content has no end tag to look for, so the reader just steps on. For the form
  // itself the status of that step is dropped, and an empty form counts as read.
  if (!reader->HasContent) {
    const int status = reader->NextToken();
    return is_root ? 0 : status;
  }
  // Each branch has to move the reader past its own tag before the loop goes on: INHERIT steps one
  // token, USE and SHARE skip their content too, and elements read their children.
  return ReadChildTagsUntilEnd(reader, is_root, [&](const char* tag) {
    if (strcmp(tag, "INHERIT") == 0) return ParseInheritTag(reader, form);
    if (strcmp(tag, "USE") == 0) return ParseUseTag(reader, form);
    if (strcmp(tag, "SHARE") == 0) return ParseShareTag(reader, form);
    XmFormElem* elem = nullptr;
    const int status = CreateFormElemFromTag(reader, form, this, &elem);
    if (status == 4) return 0;  // no element: skipped or an AUTO-DOC binding
    if (status != 0) return status;
    return AddParsedChild(elem, form);
  });
}

// Takes over the caller's reference to elem: it is released if the element is refused before or by
// AppendChild. After that the child list owns it, so the later error returns must not release it.
int XmFormElem::AddParsedChild(XmFormElem* elem, XmForm* form) {
  // Duplicates are looked for only while ShowDebugMsg is set, and not for UI items or mixed forms.
  // When the check is skipped, ChildByAtom finds the first of two equal names.
  if (ShowDebugMsg && elem->type != kFormElemUiItem && !form->mixedForm &&
      ChildByAtom(elem->name) != nullptr) {
    // The message reads the element's name, so it is built before the element is released.
    const int duplicate = DuplicateName(elem);
    elem->Release();
    return duplicate;
  }
  if (int status = AppendChild(elem)) {
    elem->Release();
    return status;
  }
  // Only direct children of the form can become the top element; samples, methods and UI items are
  // passed over. A form that is itself flagged as a sample may have several, and topElem ends up
  // as the last one.
  if (this == form && !elem->sample && elem->type != kFormElemMethod &&
      elem->type != kFormElemUiItem) {
    if (form->topElem != nullptr && !sample) {
      return RaiseError("Only one top level element is allowed");
    }
    form->topElem = elem;
  }
  return elem->idataElem != 0 ? AppendIdataElem(this, elem) : 0;
}

int CreateFormElemFromTag(XmTagReader* reader, XmForm* form, XmFormElem* parent, XmFormElem** out) {
  if (TagIs(reader, "AUTO-DOC")) {
    if (int status = ParseAutoDocTag(reader, form)) return status;
    return 4;
  }
  const bool is_method = TagIs(reader, "METHOD");
  const char* name_text = reader->TagName;
  // METHOD and ELEM take the element's name from NAME; for other tags the tag name is the element
  // name. A tag price and a tag ELEM with NAME="price" therefore give the same name.
  if (is_method || TagIs(reader, "ELEM")) {
    const XmTagAttr* name_attr = reader->FindAttr("NAME");
    name_text = name_attr != nullptr ? name_attr->value.Text() : "";
  }
  const uint64_t name = MemberNameTable().InternText(name_text);
  int32_t type = kFormElemRecord;
  // UI items bypass the existence script and the type attributes below. In a form that is not a UI
  // template, a tag starting with "UI:" is read as an ordinary element.
  if (form->uiTemplate && strncmp(reader->TagName, "UI:", 3) == 0) {
    type = kFormElemUiItem;
  } else {
    // Runs before the type is chosen or any content is read, so a false result drops the element
    // with everything in it. Status 4 tells ParseChildTags to carry on without a child.
    if (const XmTagAttr* attr = reader->FindAttr("FORM-ELEM-EXIST-REQ")) {
      BmVariant value;
      if (int status = RunLoadScript(reader, form, attr, false, &value)) return status;
      bool exists = false;
      // The script has already returned when its result is converted, so a failed conversion adds
      // the attribute's position to the call stack itself.
      if (int status = value.ToBool(&exists)) {
        PushCallStackFrame(status, AttrPos(reader, attr), 0, 0);
        return status;
      }
      if (!exists) {
        if (int status = reader->SkipElement()) return status;
        return 4;
      }
    }
    const XmTagAttr* type_attr = reader->FindAttr("TYPE");
    if (type_attr == nullptr) type_attr = reader->FindAttr("Type");
    // The order decides between competing attributes: PROPERTY="1" with TYPE="date" gives a
    // method, not a date. If none of these attributes is present, the element stays a record.
    if (is_method || FlagIsOne(reader->FindAttr("PROPERTY"))) {
      type = kFormElemMethod;
    } else if (reader->FindAttr("Sample") != nullptr) {
      return CreateSampleElem(reader, form, parent, name, out);
    } else if (type_attr != nullptr) {
      type = TypeFromName(type_attr->value.Text());
      if (type == -1) return CreateRefElem(reader, form, parent, name, out);
      if (type == -2) return CreateSampleElem(reader, form, parent, name, out);
    }
  }
  XmFormElem* elem = XmFormElem::New(type, parent);
  if (elem == nullptr) return 5;
  // Name and position are set while the reader is still on this tag, because reading the children
  // moves it on. ApplySampleParams uses the stored position later.
  elem->name = name;
  elem->sourcePos = reader->GetSourcePos();
  if (int status = elem->ParseTypedElem(reader, form)) {
    elem->Release();
    return status;
  }
  *out = elem;
  return 0;
}

// The order matters: attributes are read while the reader is on the tag, then the children, then
// the checks that need the children. A METHOD leaves early, as ParseMethodDecl finishes it.
int XmFormElem::ParseTypedElem(XmTagReader* reader, XmForm* form) {
  if (int status = ParseElemTag(reader, form)) return status;
  int status = 0;
  switch (type) {
    case kFormElemString:
      status = ParseStringAttrs(reader);
      break;
    case kFormElemInteger:
    case kFormElemReal:
      status = ParseNumberAttrs(reader);
      break;
    case kFormElemMethod:
      return ParseMethodDecl(reader, form);
    default:
      status = ParseSimpleTypeAttrs(reader);
      break;
  }
  if (status != 0) return status;
  if (FlagIsOne(reader->FindAttr("RECURSIVE-ARRAY"))) recursive = true;
  if (int child_status = ParseChildTags(reader, form)) return child_status;
  // The key names a child, so it can be checked only after the children are read. Children brought
  // in by INHERIT count too.
  if (primaryKey != 0 && ChildByAtom(primaryKey) == nullptr) {
    return RaiseError("Invalid primary key.");
  }
  // The array is repeated once inside its own item, and the repeat links back to that item instead
  // of holding children. For tree holding node, the result is tree, node, tree, with the inner
  // tree linked to node; deeper levels follow the link, so the definition stays finite.
  if (recursive) {
    if (children.count != 1 || !children[0]->IsMultiple()) {
      return RaiseError("Recursive array element must be a simple array.");
    }
    XmFormElem* item = children[0];
    XmFormElem* inner = New(type, item);
    if (inner == nullptr) return 5;
    inner->name = name;
    inner->recursive = true;
    if (int appended = item->AppendChild(inner)) {
      inner->Release();
      return appended;
    }
    if (int linked = inner->recursionLinks.Append(item)) return linked;
  }
  // Looked up after the children are read, so an inherited OnBindFormElem method is found as well.
  // A child of that name that is not a method is ignored.
  XmFormElem* on_bind = ChildByName("OnBindFormElem");
  if (on_bind != nullptr && on_bind->IsMethod()) onBind = on_bind->expr;
  return 0;
}

int CreateRefElem(XmTagReader* reader, XmForm* form, XmFormElem* parent, uint64_t name,
                  XmFormElem** out) {
  // The Ref frees the half-built record on each early return; Detach hands it to the caller at the
  // end.
  Ref<XmFormElem> record = Ref<XmFormElem>::Adopt(XmFormElem::New(kFormElemRecord, parent));
  if (!record) return 5;
  record->name = name;
  if (int status = record->ParseElemTag(reader, form)) return status;
  // ParseElemTag has to run first, since the foreign array comes from the tag's attributes.
  if (!record->foreignArray) return RaiseError("Foreign array is not defined");
  int32_t key_type = kFormElemInteger;
  if (const XmTagAttr* attr = reader->FindAttr("PrimaryKeyDataType")) {
    if (strcmp(attr->value.Text(), "string") == 0) {
      key_type = kFormElemString;
    } else if (strcmp(attr->value.Text(), "integer") != 0) {
      return RaiseError("Invalid primary key data type");
    }
  }
  // The record gets an "id" child that refers to the same foreign array, an integer unless
  // PrimaryKeyDataType says "string". It is appended before the tag's own children are read, so it
  // comes first.
  XmFormElem* key = XmFormElem::New(key_type, record.get());
  if (key == nullptr) return 5;
  key->name = MemberNameTable().InternText("id");
  key->foreignArray = record->foreignArray;
  if (int status = record->AppendChild(key)) {
    key->Release();
    return status;
  }
  if (int status = record->ParseChildTags(reader, form)) return status;
  *out = record.Detach();
  return 0;
}

int CreateSampleElem(XmTagReader* reader, XmForm* form, XmFormElem* parent, uint64_t name,
                     XmFormElem** out) {
  // Keeps a fetched or generated sample form alive until the function ends; sample points into it
  // and is still read after the clone, for its parameter declarations.
  Ref<XmForm> data_form;
  XmForm* sample_form = nullptr;
  if (int status = FindSampleForm(reader, form, false, &data_form, &sample_form)) return status;
  const XmTagAttr* path_attr = reader->FindAttr("TYPE");
  if (path_attr == nullptr) path_attr = reader->FindAttr("Sample");
  XmFormElem* sample = nullptr;
  if (int status = FindSample(form, sample_form,
                              path_attr != nullptr ? path_attr->value.Text() : nullptr, &sample)) {
    return status;
  }
  XmFormElem* raw = nullptr;
  if (int status = sample->CloneInto(parent, &raw, false)) return status;
  Ref<XmFormElem> copy = Ref<XmFormElem>::Adopt(raw);
  copy->name = name;
  // The use tag's attributes are laid over those cloned from the sample. Parameter values are
  // applied after them, so where both set the same attribute the parameter is read last.
  if (int status = copy->ParseElemTag(reader, form)) return status;
  if (int status = TakeSampleParams(reader, sample->paramDecls, &copy->paramValues)) return status;
  if (copy->paramValues.Count() != 0) {
    if (int status = copy->ApplySampleParams(copy.get(), form)) return status;
  }
  // Children written in the use tag are added after the sample's own. This has to come last,
  // because it moves the reader off the tag whose attributes were needed above.
  if (int status = copy->ParseChildTags(reader, form)) return status;
  *out = copy.Detach();
  return 0;
}

int XmFormElem::ParseInheritTag(XmTagReader* reader, XmForm* form) {
  Ref<XmForm> data_form;
  XmForm* base_form = nullptr;
  if (int status = FindSampleForm(reader, form, true, &data_form, &base_form)) return status;
  const XmTagAttr* type_attr = reader->FindAttr("TYPE");
  XmFormElem* base = nullptr;
  // The path starts at this element's parent, so it can name a sibling. An element joins its
  // parent only once it is fully read, so the sibling must stand earlier in the file. On the form
  // itself, which has no parent, this gives status 3.
  if (type_attr != nullptr && AttrIs(reader, "TYPE-BASE", "parent")) {
    if (parent == nullptr) return 3;
    base = FindFormElemByPath(parent, type_attr->value.Text());
    if (base == nullptr) return UnknownSample(type_attr->value.Text());
  } else if (int status =
                 FindSample(form, base_form,
                            type_attr != nullptr ? type_attr->value.Text() : nullptr, &base)) {
    return status;
  }
  // The condition is compiled once here, not run, and then attached to each inherited child.
  FormExprRef condition;
  if (const XmTagAttr* attr = reader->FindAttr("EXIST-REQ")) {
    if (int status = CompileFormExpr(attr->value, AttrPos(reader, attr), &condition)) return status;
  }
  if (int status = TakeSampleParams(reader, base->paramDecls, &paramValues)) return status;
  for (const XmFormElem* child : base->children) {
    XmFormElem* raw = nullptr;
    if (int status = child->CloneInto(this, &raw, false)) return status;
    Ref<XmFormElem> copy = Ref<XmFormElem>::Adopt(raw);
    // Unlike AddParsedChild, this refuses duplicates whatever ShowDebugMsg says, so an inherited
    // child cannot stand beside one of the same name that was read before it.
    if (ChildByAtom(copy->name) != nullptr) return DuplicateName(copy.get());
    if (condition) {
      // A child with its own condition gets both joined by AND, so the INHERIT condition narrows
      // the child's and does not replace it.
      if (copy->existReq) {
        FormExpr* both = FormExpr::CreateAnd(condition.get(), copy->existReq.get());
        if (both == nullptr) return 5;
        copy->existReq = FormExprRef::Adopt(both);
      } else {
        copy->existReq = condition;
      }
    }
    if (int status = AppendChild(copy.get())) return status;
    // The child list now owns the reference, so the Ref lets go of it. If applying the parameters
    // fails, the child stays with this element and is freed with it.
    XmFormElem* appended = copy.Detach();
    if (paramValues.Count() != 0) {
      if (int status = appended->ApplySampleParams(this, form)) return status;
    }
  }
  if (base->dynChildren) dynChildren = true;
  return reader->NextToken();
}

int ParseUseTag(XmTagReader* reader, XmForm* form) {
  const XmTagAttr* attr = reader->FindAttr("FORM");
  // A missing FORM gives status 3 without an error text of its own. Any content of the tag is
  // skipped at the end.
  if (attr == nullptr) return 3;
  Ref<XmForm> used;
  if (int status = FetchRelative(form, attr->value, &used)) return status;
  if (int status = form->AddUsedForm(used.get())) return status;
  return reader->SkipElement();
}

int ParseShareTag(XmTagReader* reader, XmForm* form) {
  FormShareEntry* entry = nullptr;
  // The entry belongs to the form from here on and is filled in place, so an error below leaves it
  // partly filled in a form whose load has failed.
  if (int status = form->AddShareEntry(&entry)) return status;
  const XmTagAttr* doc = reader->FindAttr("DOC");
  if (doc == nullptr) return RaiseError("DOC attribute required");
  if (int status = ResolveUrl(form, doc->value, &entry->docUrl)) return status;
  if (const XmTagAttr* attr = reader->FindAttr("FORM")) {
    BmUrl form_url;
    if (int status = ResolveUrl(form, attr->value, &form_url)) return status;
    Ref<XmForm> shared;
    if (int status = FetchForm(form_url, nullptr, &shared)) return status;
    // The entry takes over the reference from the local Ref. Catalog forms are kept in the entry
    // but not registered for the document URL; without FORM the entry holds just that URL.
    entry->form = shared.Detach();
    if (!entry->form->catalog) {
      if (int status = RegisterAutoDocForm(entry->docUrl, form_url, false)) return status;
    }
  }
  return reader->SkipElement();
}

int ParseAutoDocTag(XmTagReader* reader, XmForm* form) {
  BmStr doc_text;
  // URL-EXPR wins over URL, and its script runs in the form-load environment. Both the document
  // and the form URL are then resolved against this form's URL. The tag changes the registry and
  // adds no element.
  if (const XmTagAttr* attr = reader->FindAttr("URL-EXPR")) {
    if (int status = RunLoadScriptToStr(reader, form, attr, false, &doc_text)) return status;
  } else if (const XmTagAttr* url_attr = reader->FindAttr("URL")) {
    doc_text = url_attr->value;
  } else {
    return 3;
  }
  const XmTagAttr* form_attr = reader->FindAttr("FORM");
  if (form_attr == nullptr) return 3;
  BmUrl doc_url;
  BmUrl form_url;
  if (int status = ResolveUrl(form, doc_text, &doc_url)) return status;
  if (int status = ResolveUrl(form, form_attr->value, &form_url)) return status;
  if (int status = RegisterAutoDocForm(doc_url, form_url, false)) return status;
  return reader->NextToken();
}
