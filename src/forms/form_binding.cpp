// The steps that finish a loaded form: catalog checks, the code library
// bound to the form's METHODs, and the form events.
//
// A code library is script text whose top level holds only function
// declarations, each optionally preceded by "META:" strings of
// "name: value" lines (the options of the next function). Each function
// becomes the code of the top element's METHOD of that name (a new METHOD
// when the form declares none); its body moves out of the parsed tree into
// a shared FormExpr.
#include "forms/form_binding.h"

#include <cstring>
#include <string>
#include <string_view>

#include "base/name_atom_table.h"
#include "base/raise_error.h"
#include "base/t_file.h"
#include "forms/form_settings.h"
#include "forms/xm_form.h"
#include "script/js_parse_script.h"
#include "script/js_syntax_node.h"
#include "util/name_value_list.h"
#include "util/url_scheme_table.h"

namespace {

// The position of a name is also its index in eventHandlers, so the order must match the event
// numbering used there.
constexpr const char* kEventNames[kFormEventCount] = {
    "OnBeforeInit",
    "OnInit",
    "OnLocalInit",
    "OnCreate",
    "OnCheckWriteAccess",
    "OnLoad",
    "OnUpdateSecondaryData",
    "OnBeforeSave",
    "OnSave",
    "OnClientSave",
    "OnDelete",
    "OnClientDelete",
};

std::string Quote(const char* before, const BmStr& name, const char* after) {
  return std::string(before) + name.Text() + after;
}

int RaiseAt(const char* message, const JsSyntaxNode& node) {
  const BmStr text =
      StrConcat(BmStr::FromText((std::string(message) + "\n").c_str()), node.GetPositionText());
  return RaiseError(text);
}

// An option is on when present with an empty value, "1" or "true".
bool MetaOptionOn(const NameValueList& options, const char* name) {
  // A missing option gives null and is off. The comparison is exact, so "TRUE" or "yes" leaves the
  // option off too.
  const char* value = options.GetValue(name);
  return value != nullptr && (*value == 0 || strcmp(value, "1") == 0 || strcmp(value, "true") == 0);
}

// Adds the "name: value" lines after "META:" to the pending options; a line
// without a colon ends them quietly.
void ReadMetaOptions(const BmStr& text, NameValueList* options) {
  // Skips the five characters of "META:". The text must have passed IsMetaString first, since
  // substr throws on a shorter one.
  const std::string_view rest = std::string_view(text.Text(), text.length).substr(5);
  (void)options->ReadHeaderText(rest, false, true);  // 13 ends the options, keeping those read
}

bool IsMetaString(const JsSyntaxNode* node) {
  // Only a string literal qualifies; the caller rejects any other statement that is not a
  // function.
  if (node->kind != kNodeLiteral || node->value.kind != kKindString) return false;
  const BmStr text = node->value.ToStr();
  return strncmp(text.Text(), "META:", 5) == 0;
}

// The handler child named name of elem, checked to be a METHOD.
int FindMethodChild(XmFormElem* elem, const char* name, XmFormElem** out) {
  *out = elem->ChildByName(name);
  // A missing child is no error here: the status is 0 and *out is null, which callers use to tell
  // optional handlers apart.
  if (*out != nullptr && !(*out)->IsMethod()) {
    return RaiseError((std::string("'") + name + "' must be a method.").c_str());
  }
  return 0;
}

// A required handler: present and a METHOD.
int RequireMethodChild(XmFormElem* elem, const char* name, XmFormElem** out) {
  if (int status = FindMethodChild(elem, name, out)) return status;
  if (*out == nullptr) {
    return RaiseError((std::string("No '") + name + "' property defined.").c_str());
  }
  return 0;
}

int AppendIntegerChild(XmFormElem* parent, const char* name) {
  XmFormElem* child = XmFormElem::New(kFormElemInteger, parent);
  if (child == nullptr) return 5;
  child->name = MemberNameTable().InternText(name);
  if (int status = parent->AppendChild(child)) {
    // Until AppendChild succeeds the new element belongs to this function, so a failed append must
    // release it.
    child->Release();
    return status;
  }
  return 0;
}

// A hierarchical catalog links each record to its parent through an integer element, which is
// marked as indexed here. Unless ObjectModel is on, the records also gain two integer elements.
int CheckHierarchy(XmForm* form, XmFormElem* records) {
  XmFormElem* parent_id = records->ChildByAtom(form->parentIdElem);
  if (parent_id == nullptr) {
    return RaiseError("Parent ID element is not defined for hierarchical catalog.");
  }
  if (parent_id->type != kFormElemInteger) return RaiseError("Parent ID element must be integer.");
  parent_id->indexed = true;
  if (ObjectModel) return 0;
  if (int status = AppendIntegerChild(records, "__hcc")) return status;
  return AppendIntegerChild(records, "__hlevel");
}

}  // namespace

// Loads and parses the library, binds each function to the form, and last checks that no METHOD is
// left without code. That check has to follow the whole loop, as a function may stand anywhere in
// the library.
int BindCodeLibraryToForm(XmForm* form) {
  TFile* stream = nullptr;
  if (int status = form->codeLibUrl.Load(UrlLoadOptions(), &stream)) return status;
  BmStr text;
  // The read status is held back until the stream is closed, so a failed read does not leave it
  // open.
  const int read = stream->ReadAllToStr(&text, false);
  (void)stream->Close();  // everything was read
  if (read != 0) return read;
  text.DecodeUnicodeText();
  UrlResourceInfo info;
  // The library is watched only when its modification time is known; otherwise codeLibTime is left
  // alone.
  form->codeLibWatched = form->codeLibUrl.StatFile(&info) == 0 && info.hasModTime != 0;
  if (form->codeLibWatched) form->codeLibTime = info.modTime;

  JsSyntaxNode* raw = nullptr;
  if (int status = ParseScript(text, JsSourcePos{form->codeLibUrl.ToAtom(), 0}, &raw)) {
    return status;
  }
  // Deletes the tree on every return below. Bodies already moved into the form are no longer part
  // of it.
  struct TreeOwner {
    JsSyntaxNode* tree;
    ~TreeOwner() { JsSyntaxNode::Delete(tree); }
  } owner{raw};
  NameValueList pending;
  // The root can be a single function instead of a list. No META string precedes it then, so
  // pending is empty.
  if (raw->kind == kNodeFunction) {
    if (int status = form->BindFunctionDecl(raw, pending)) return status;
  } else if (raw->kind == kNodeStatementList) {
    for (JsSyntaxNode* statement : raw->items) {
      if (statement->kind == kNodeFunction) {
        if (int status = form->BindFunctionDecl(statement, pending)) return status;
        // Options apply to one function only. Several META strings in front of the same function
        // add up, because the list is cleared only here.
        pending.Clear();
      } else if (IsMetaString(statement)) {
        ReadMetaOptions(statement->value.ToStr(), &pending);
      } else {
        return RaiseAt("Code library may contain only function declarations", *statement);
      }
    }
  } else {
    return RaiseError("Inavalid code library structure");
  }
  // Reached without a top element only when the library declares no function, since
  // BindFunctionDecl fails in that case.
  if (form->topElem == nullptr) return 0;
  for (const XmFormElem* child : form->topElem->children) {
    if (child->IsMethod() && !child->expr) {
      return RaiseError(
          Quote("No matching function for '", child->GetName(), "' property").c_str());
    }
  }
  return 0;
}

// Gives the function's body to the METHOD of the same name, or builds a new METHOD for it under
// the top element. The options are read only for a new one; a declared METHOD keeps the settings
// from the form.
int XmForm::BindFunctionDecl(JsSyntaxNode* function, const NameValueList& options) {
  if (topElem == nullptr) return RaiseError("No top-level element defined.");
  const uint64_t function_name = function->funcName;
  if (XmFormElem* existing = topElem->ChildByAtom(function_name)) {
    // A name taken by another kind of element, or by a METHOD that already has code, is refused.
    // This also catches the same function declared twice in the library.
    if (!existing->IsMethod() || existing->expr) {
      const std::string message = Quote("'", existing->GetName(), "' already declared");
      return RaiseAt(message.c_str(), *function);
    }
    return TakeFunctionBody(function, existing);
  }
  // The Ref owns the new element, so each early return below frees it.
  Ref<XmFormElem> method = Ref<XmFormElem>::Adopt(XmFormElem::New(kFormElemMethod, topElem));
  if (!method) return 5;
  method->name = function_name;
  method->sourcePos = function->pos;
  FormElemTypeSettings::Method& m = method->settings.method;
  m.progressUiDepth = 1;
  m.allowCallFromClient = MetaOptionOn(options, "ALLOW-CALL-FROM-CLIENT");
  m.allowedInRestrictedZone = MetaOptionOn(options, "ALLOW-IN-RESTRICTED-ZONE");
  m.criticalSection = MetaOptionOn(options, "CRITICAL-SECTION");
  if (int status = method->methodParams.SetCount(function->params.count)) return status;
  for (uint64_t i = 0; i < function->params.count; ++i) {
    method->methodParams[i]->name = function->params[i]->name;
    method->methodParams[i]->type = kFormElemRecord;
  }
  // The body is set before the element joins the form, so a failure here leaves no METHOD without
  // code behind.
  if (int status = TakeFunctionBody(function, method.get())) return status;
  if (int status = topElem->AppendChild(method.get())) return status;
  (void)method.Detach();  // the top element holds it now
  return 0;
}

// Moves the body instead of copying it. The node's pointer is cleared so that deleting the parsed
// tree does not free the code now held by the METHOD.
int XmForm::TakeFunctionBody(JsSyntaxNode* function, XmFormElem* method) {
  FormExpr* body = FormExpr::Create(function->body);
  function->body = nullptr;  // Create took it over, also when it failed
  if (body == nullptr) return 5;
  method->expr = FormExprRef::Adopt(body);
  return 0;
}

int XmForm::BindEventHandlers() {
  for (int32_t event = 0; event < kFormEventCount; ++event) {
    if (int status = BindEventHandler(kEventNames[event], &eventHandlers[event])) return status;
  }
  return 0;
}

// A handler may be declared at the form's root or in its top element, but not in both, as there is
// one slot per event. With neither, the slot is left as it was and the status is 0.
int XmForm::BindEventHandler(const char* event_name, XmFormElem** slot) {
  XmFormElem* at_root = ChildByName(event_name);
  XmFormElem* at_top = topElem != nullptr ? topElem->ChildByName(event_name) : nullptr;
  if (at_root == nullptr && at_top == nullptr) return 0;
  if (at_root != nullptr && at_top != nullptr) {
    return RaiseError((std::string("'") + event_name + "' property duplicated.").c_str());
  }
  XmFormElem* found = at_root != nullptr ? at_root : at_top;
  if (!found->IsMethod()) {
    return RaiseError((std::string("'") + event_name + "' must be a method.").c_str());
  }
  *slot = found;
  return 0;
}

// Checks the shape of a catalog form and fills catalogHandlers on the way. The form passes with
// one repeated element under the top, an "id" in it, some way to match documents, and the build
// handlers that way calls for.
int CheckCatalogForm(XmForm* form) {
  XmFormElem* top = form->topElem;
  if (top == nullptr) return RaiseError("No top-level element defined.");
  if (top->children.count != 1 || !top->children[0]->IsMultiple()) {
    return RaiseError("Top-level element for documents catalog must be simple array.");
  }
  XmFormElem* records = top->children[0];
  XmFormElem* id = records->ChildByName("id");
  if (id == nullptr) return RaiseError("'id' element is not defined for the catalog.");
  if (id->type != kFormElemString && id->type != kFormElemInteger) {
    return RaiseError("'id' element must be integer in a catalog.");
  }
  // The catalog at this path needs no criteria or handlers, and it returns before the hierarchy
  // check as well.
  if (strcmp(form->url.path.Text(), "/qa_db_del_docs.xmd") == 0) {
    form->deletedDocsCatalog = true;
    return 0;
  }
  XmFormElem** handlers = form->catalogHandlers;
  // An object name already selects the documents, so it counts as a criterion and excludes the two
  // type matchers.
  const bool single_object = form->objectName != 0;
  if (int status = FindMethodChild(form, "MatchDocType", &handlers[kCatalogMatchDocType])) {
    return status;
  }
  if (handlers[kCatalogMatchDocType] != nullptr && single_object) {
    return RaiseError("'MatchDocType' cannot be used with single object catalog.");
  }
  if (int status = FindMethodChild(form, "MatchDoc", &handlers[kCatalogMatchDoc])) return status;
  if (int status = FindMethodChild(form, "MatchDocTypeExt", &handlers[kCatalogMatchDocTypeExt])) {
    return status;
  }
  const bool has_ext = handlers[kCatalogMatchDocTypeExt] != nullptr;
  if (has_ext && single_object) {
    return RaiseError("'MatchDocTypeExt' cannot be used with single object catalog.");
  }
  // True when neither an object name, MatchDocType nor MatchDoc is there. MatchDocTypeExt alone is
  // then enough, and the block for ordinary criteria is skipped.
  const bool no_criteria = !single_object && handlers[kCatalogMatchDocType] == nullptr &&
                           handlers[kCatalogMatchDoc] == nullptr;
  if (no_criteria && !has_ext) return RaiseError("No matching criteria defined.");
  if (!no_criteria) {
    // With ordinary criteria the form may build through OnBuildExt, which then requires
    // OnDeleteExt; without it, the record element must have OnBuild.
    if (int status = FindMethodChild(form, "OnBuildExt", &handlers[kCatalogOnBuildExt])) {
      return status;
    }
    if (handlers[kCatalogOnBuildExt] != nullptr) {
      if (int status = RequireMethodChild(form, "OnDeleteExt", &handlers[kCatalogOnDeleteExt])) {
        return status;
      }
    } else if (int status = RequireMethodChild(records, "OnBuild", &handlers[kCatalogOnBuild])) {
      return status;
    }
  }
  // MatchDocTypeExt makes the Ext pair compulsory even beside ordinary criteria. A form with
  // MatchDoc, OnBuild and MatchDocTypeExt passes the block above, then fails here with "No
  // 'OnBuildExt' property defined."
  if (has_ext) {
    if (int status = RequireMethodChild(form, "OnBuildExt", &handlers[kCatalogOnBuildExt])) {
      return status;
    }
    if (int status = RequireMethodChild(form, "OnDeleteExt", &handlers[kCatalogOnDeleteExt])) {
      return status;
    }
  }
  if (form->hier) return CheckHierarchy(form, records);
  return 0;
}
