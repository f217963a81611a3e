// Samples of screen forms: how a reference finds its sample, and the ITEM,
// instance-by-tag, INHERIT and USE elements that copy samples.
#include <cstring>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <string>

#include "app/current_application.h"
#include "app/xm_application.h"
#include "base/name_atom_table.h"
#include "base/thread_error.h"
#include "elements/elem_expr.h"
#include "screens/fa_attr_reader.h"
#include "screens/screen_form.h"
#include "script/js_environment.h"
#include "script/js_syntax_node.h"
#include "util/xm_tag_reader.h"

namespace {

// A single leading dot is skipped, so ".Grid" and "Grid" search the same path from the root, while
// a reference that starts with two dots finds nothing. A form without a root, as a light record
// is, yields null too.
const FaFormItem* FindInForm(const ScreenForm& form, const BmStr& reference) {
  if (form.root == nullptr) return nullptr;
  const char* text = reference.Text();
  if (text[0] != '.') return form.root->FindByPath(reference);
  if (text[1] == '.') return nullptr;
  return form.root->FindByPath(BmStr::FromText(text + 1));
}

// The shared sample forms of the calling thread's application, copied
// under its list lock so that no lock is held while a form is parsed.
std::vector<void*> SharedSampleForms(XmApplication* app) {
  std::shared_lock<std::shared_mutex> guard(app->scriptListsLock);
  // The copy is a snapshot of plain pointers: a form registered or swapped in after this point is
  // not seen by the search in progress.
  std::vector<void*> list;
  for (void* entry : app->sharedSampleScreenForms) list.push_back(entry);
  return list;
}

// Matches by pointer, not by URL. If another thread has already swapped this light record, no
// entry matches and the list stays as it is. The lock is exclusive because listings read the same
// entries under the shared one.
void ReplaceSharedForm(XmApplication* app, void* light, ScreenForm* full) {
  std::unique_lock<std::shared_mutex> guard(app->scriptListsLock);
  for (void*& entry : app->sharedSampleScreenForms) {
    if (entry == light) entry = full;
  }
}

// Tells from the light scan's names alone whether a form is worth parsing in full.
bool Indexed(const ScreenForm& form, uint64_t atom) {
  for (uint64_t name : form.sampleNames) {
    if (name == atom) return true;
  }
  return false;
}

// FORM-DATA-EXPR: the form text a script gives, parsed without a URL and
// kept by the form being parsed.
int FormFromDataExpr(XmTagReader* reader, const XmTagAttr& attr, ScreenForm* owner,
                     ScreenForm** out) {
  const FaAttrReader r{reader, nullptr};
  FaScript code;
  if (int status = CompileFaScript(attr.value, r.PositionOf(attr), &code)) return status;
  JsEnvironment env;
  if (int status = MakeDocScopeChain(&env, nullptr)) return status;
  BmVariant value;
  // Only status 4 is wrapped in the message about the expression; other codes go up unchanged.
  if (int status = code->Run(&env, &value)) {
    if (status != 4) return status;
    return RaiseErrorWithInner("Unable to evaluate form data expression", status);
  }
  // The shared pointer frees the form if parsing fails. The owner takes its share only after a
  // successful parse, and that share keeps the plain pointer in *out valid after this function
  // returns.
  auto form = std::shared_ptr<ScreenForm>(new (std::nothrow) ScreenForm());
  if (form == nullptr) return 5;
  if (int status = ParseScreenFormText(form.get(), value.ToStr(), BmUrl())) return status;
  try {
    owner->dataForms.push_back(form);
  } catch (const std::bad_alloc&) {
    return 5;
  }
  *out = form.get();
  return 0;
}

// The sample form of FORM or FORM-DATA-EXPR, or none.
int ChooseSampleForm(XmTagReader* reader, ScreenForm* form, ScreenForm** out) {
  *out = nullptr;
  // FORM wins when both attributes are present: the data expression is then not even compiled.
  // Relative URLs resolve against the form being parsed.
  if (const XmTagAttr* attr = reader->FindAttr("FORM")) {
    BmUrl url;
    if (int status = url.Parse(attr->value.Text(), form->url)) return status;
    return GetScreenForm(url, out);
  }
  if (const XmTagAttr* attr = reader->FindAttr("FORM-DATA-EXPR")) {
    return FormFromDataExpr(reader, *attr, form, out);
  }
  // Neither attribute is no error here. The null *out tells ChooseSample to look TYPE up from the
  // form being parsed.
  return 0;
}

// The sample of an ITEM or INHERIT element; single_child: a sample form's
// root with one sample child stands for that child.
int ChooseSample(XmTagReader* reader, ScreenForm* form, bool single_child,
                 const FaFormItem** out) {
  ScreenForm* sample_form = nullptr;
  if (int status = ChooseSampleForm(reader, form, &sample_form)) return status;
  // With a sample form given, TYPE is searched in that form alone. Without one, FindSampleItem
  // also tries the used forms and the application's shared ones.
  if (const XmTagAttr* type = reader->FindAttr("TYPE")) {
    *out = sample_form != nullptr ? FindInForm(*sample_form, type->value)
                                  : FindSampleItem(*form, type->value);
    if (*out != nullptr) return 0;
    return RaiseError((std::string("Unknown sample item: '") + type->value.Text() + "'").c_str());
  }
  if (sample_form == nullptr || sample_form->root == nullptr) {
    return RaiseError("Either TYPE or FORM attribute required");
  }
  // For single_child, a root whose only child has its sample flag set gives that child; a root
  // with two children, or with one plain child, gives the root itself.
  const FaFormItem* root = sample_form->root;
  *out = single_child && root->children.size() == 1 && root->children[0]->sample != 0
             ? root->children[0]
             : root;
  return 0;
}

// A copy of sample under parent with copies of its children, no sample.
int MakeInstance(const FaFormItem& sample, FaFormItem* parent, FaFormItem** out) {
  // The copy takes its form from the parent, so a parent is required.
  if (parent == nullptr) return 3;
  if (int status = FaFormItem::CloneTree(sample, parent, parent->form, out)) return status;
  (*out)->sample = 0;
  return 0;
}

// The stop test follows the marking, so stop itself is marked and its ancestors are not.
void MarkPages(FaFormItem* from, const FaFormItem* stop) {
  for (FaFormItem* item = from; item != nullptr; item = item->parent) {
    item->containsPage = 1;
    if (item == stop) break;
  }
}

// The zone a child element goes to: its NAME among the zones, else the
// first.
int ZoneOf(FaFormItem* instance, XmTagReader* reader, FaFormItem** first, FaFormItem** out) {
  size_t zone = 0;
  const std::vector<uint64_t>& zones = instance->innerZones;
  // NAME matters only when there is a choice. A name without an atom, or one that matches no zone,
  // leaves the child in zone 0.
  if (zones.size() > 1) {
    if (const XmTagAttr* name = reader->FindAttr("NAME")) {
      uint64_t atom = 0;
      if (MemberNameTable().FindAtom(name->value.Text(), name->value.length, &atom)) {
        // Index 0 is already the default, so the search starts at 1: with zones A, B, C, the name
        // C gives 2.
        for (size_t i = 1; i < zones.size(); ++i) {
          if (zones[i] == atom) zone = i;
        }
      }
    }
  }
  // The list must not be empty; ParseInstanceTag comes this way only for a sample that has zones.
  // Zone 0 is looked up once and then kept in *first, so later children go to the same item even
  // if an earlier child brought in another item of that name.
  FaFormItem* item = zone == 0 && *first != nullptr ? *first : instance->FindByNameAtom(zones[zone]);
  if (item == nullptr) {
    const BmStr name = MemberNameTable().GetName(zones[zone]);
    return RaiseError((std::string("Missing inner zone: ") + name.Text()).c_str());
  }
  if (zone == 0) *first = item;
  *out = item;
  return 0;
}

int ParseZoneChild(FaFormItem* instance, XmTagReader* reader, FaFormItem** first) {
  const char* tag = reader->TagName;
  // INHERIT works on the instance itself, because InheritSample picks the first inner zone on its
  // own.
  if (strcmp(tag, "INHERIT") == 0) return InheritSample(instance, reader);
  if (strcmp(tag, "USE") == 0 || strcmp(tag, "ATTRIBUTE") == 0 ||
      strcmp(tag, "ATTRIBUTE-MAPPING") == 0 || strcmp(tag, "ACCELERATOR") == 0) {
    return RaiseError("Element is not allowed here");
  }
  // The zone is chosen before the child is parsed, while the reader still stands on the child's
  // tag and its NAME can be read.
  FaFormItem* zone = nullptr;
  if (int status = ZoneOf(instance, reader, first, &zone)) return status;
  FaFormItem* child = nullptr;
  const int status = ParseFaItemElem(reader, instance->form, zone, &child);
  // Status 4 means there is no child to append; the body goes on with the next element.
  if (status == 4) return 0;
  if (status != 0) return status;
  const bool page = child->type == kFaPage || child->containsPage != 0;
  if (int failed = zone->AppendChild(child)) return failed;
  if (page) MarkPages(zone, instance);
  return 0;
}

// The body of an instance whose sample has inner zones.
int ParseZoneChildren(FaFormItem* instance, XmTagReader* reader) {
  if (!reader->HasContent) return reader->NextToken();
  // Built before the reader moves on, since TagName then names another tag. For GRID the expected
  // end is "/GRID".
  const std::string end_tag = std::string("/") + reader->TagName;
  if (int status = reader->NextToken()) return status;
  FaFormItem* first = nullptr;
  // Any closing tag ends the loop, and the comparison after it rejects one that belongs to another
  // element with 13. Each child must leave the reader past its own element, or the loop would meet
  // it again.
  while (reader->TagName[0] != '/') {
    if (int status = ParseZoneChild(instance, reader, &first)) return status;
  }
  if (end_tag != reader->TagName) return 13;
  return reader->NextToken();
}

// Attributes that mappings route without KEEP-ORIGINAL are hidden from the
// instance's own readers.
constexpr char kHiddenAttr[] = "xxxxxx";

// Only the name is overwritten. The look-ahead copy must be taken before this runs, as
// ApplyMappings finds its attributes by their real names.
void HideMappedAttrs(const FaFormItem& instance, XmTagReader* reader) {
  for (uint64_t i = 0; i < reader->AttrCount; ++i) {
    const FaAttrMapping* mapping = instance.FindAttrMapping(reader->Attrs[i].name);
    if (mapping != nullptr && mapping->keepOriginal == 0) reader->Attrs[i].name = kHiddenAttr;
  }
}

// Runs on the copy of the opening tag, in the order the attributes were written, and stops at the
// first failure.
int ApplyMappings(FaFormItem* instance, XmTagReader* look_ahead) {
  for (uint64_t i = 0; i < look_ahead->AttrCount; ++i) {
    const FaAttrMapping* mapping = instance->FindAttrMapping(look_ahead->Attrs[i].name);
    if (mapping == nullptr) continue;
    if (int status = instance->ApplyAttrMapping(look_ahead, i, *mapping)) return status;
  }
  return 0;
}

int ParseInstanceTag(FaFormItem* instance, const FaFormItem& sample, XmTagReader* reader) {
  // Inherited attributes are dropped first, so that those the tag itself sets are read afterwards
  // and stay.
  if (const XmTagAttr* drop = reader->FindAttr("DROP-ATTRIBUTE")) {
    if (int status = instance->DropAttrs(drop->value)) return status;
  }
  // The copy must not answer to the sample's name or count as a sample. The tag's own attributes
  // may set both again below.
  instance->sample = 0;
  instance->nameAtom = 0;
  // Points at the sample itself, not at a copy, so the sample has to outlive the instance.
  instance->sampleSource = &sample;
  const bool mapped = !instance->attrMappings.empty();
  XmTagReader look_ahead;
  if (mapped) {
    reader->CopyStateTo(&look_ahead);
    HideMappedAttrs(*instance, reader);
  }
  if (int status = instance->ParseCommonAttrs(reader)) return status;
  if (int status = instance->ApplyAttrDecls(reader)) return status;
  instance->CollectPassThroughAttrs(reader);
  // The flag was cleared above, so a nonzero value means that this tag declares a sample of its
  // own, which may take parameters.
  if (instance->sample != 0) {
    if (int status = instance->ParseParamAttrs(reader)) return status;
  }
  const int status = sample.innerZones.empty() ? ParseSpecialChild(instance, reader)
                                               : ParseZoneChildren(instance, reader);
  if (status != 0) return status;
  // Mappings come last, when the body has been parsed and the children they may route to exist.
  // The reader has left the opening tag by then, hence the copy.
  return mapped ? ApplyMappings(instance, &look_ahead) : 0;
}

}  // namespace

// The form's own samples hide those of used forms, and these hide the shared ones. Used forms are
// tried in the order they were added.
const FaFormItem* FindSampleItem(const ScreenForm& form, const BmStr& reference) {
  if (reference.length == 0) return nullptr;
  if (const FaFormItem* found = FindInForm(form, reference)) return found;
  for (const ScreenForm* used : form.usedForms) {
    if (const FaFormItem* found = FindInForm(*used, reference)) return found;
  }
  return FindSharedSampleItem(reference);
}

// A light record is parsed in full the first time one of its sample names
// is asked for, and its full record takes its place in the list.
const FaFormItem* FindSharedSampleItem(const BmStr& reference) {
  XmApplication* app = GetCurrentApplication();
  if (app == nullptr || reference.length == 0) return nullptr;
  uint64_t atom = NameAtomTable::kNoAtom;
  (void)MemberNameTable().FindAtom(reference.Text(), reference.length, &atom);
  for (void* entry : SharedSampleForms(app)) {
    auto* form = static_cast<ScreenForm*>(entry);
    if (form->root == nullptr) {
      // Skipping here keeps forms that lack the name unparsed.
      if (!Indexed(*form, atom)) continue;
      ScreenForm* full = nullptr;
      // A form that fails to parse ends the search: the status is logged and later entries are not
      // tried.
      if (int status = GetScreenForm(form->url, &full)) {
        LogStatus(status);
        return nullptr;
      }
      // A form that names its own samples gets its record while it is
      // still being built: listings on other threads must not see that.
      if (full->state == ScreenForm::kParsed) ReplaceSharedForm(app, form, full);
      // The search uses the full record even when it was not put in the list, since a form still
      // being built may already hold the sample.
      form = full;
    }
    if (const FaFormItem* found = FindInForm(*form, reference)) return found;
  }
  return nullptr;
}

// Flattens nested use into one list, so FindSampleItem needs no recursion. The duplicate check
// also ends cycles: if B uses A, adding B to A gives {B}, then A itself is added, giving {B, A},
// and the next round finds both present.
int AddUsedForm(ScreenForm* form, ScreenForm* added) {
  for (const ScreenForm* used : form->usedForms) {
    if (used == added) return 0;
  }
  try {
    form->usedForms.push_back(added);
  } catch (const std::bad_alloc&) {
    return 5;
  }
  // Copied first: a form that uses itself grows the list it walks.
  const std::vector<ScreenForm*> nested = added->usedForms;
  for (ScreenForm* used : nested) {
    if (int status = AddUsedForm(form, used)) return status;
  }
  return 0;
}

// Unlike ParseInstanceTag, this does not clear the name, record the sample's source or apply
// mappings. The caller receives the instance and appends it.
int ParseSampleItem(XmTagReader* reader, ScreenForm* form, FaFormItem* parent, FaFormItem** out) {
  const FaFormItem* sample = nullptr;
  if (int status = ChooseSample(reader, form, true, &sample)) return status;
  FaFormItem* instance = nullptr;
  if (int status = MakeInstance(*sample, parent, &instance)) return status;
  int status = instance->ParseCommonAttrs(reader);
  if (status == 0) status = instance->ApplyAttrDecls(reader);
  if (status == 0 && instance->sample != 0) status = instance->ParseParamAttrs(reader);
  if (status == 0) status = ParseSpecialChild(instance, reader);
  if (status != 0) {
    // The instance has not been handed out yet, so a failure in any of the steps above must
    // release it here.
    instance->Release();
    return status;
  }
  *out = instance;
  return 0;
}

int ParseSampleTagItem(XmTagReader* reader, ScreenForm* form, FaFormItem* parent,
                       FaFormItem** out) {
  const FaFormItem* sample = FindSampleItem(*form, BmStr::FromText(reader->TagName));
  // An unknown tag is not an error: it becomes an empty container that keeps the source position,
  // and its content is skipped.
  if (sample == nullptr) {
    auto* item = new (std::nothrow) FaFormItem(kFaContainer, form, parent);
    if (item == nullptr) return 5;
    item->sourcePos = reader->GetSourcePos();
    if (int status = reader->SkipElement()) {
      item->Release();
      return status;
    }
    *out = item;
    return 0;
  }
  FaFormItem* instance = nullptr;
  if (int status = MakeInstance(*sample, parent, &instance)) return status;
  // Replaces the position copied from the sample with that of the tag that uses it.
  instance->sourcePos = reader->GetSourcePos();
  if (int status = ParseInstanceTag(instance, *sample, reader)) {
    instance->Release();
    return status;
  }
  *out = instance;
  return 0;
}

// Copies the sample's children only; the sample's own attributes are not taken over. If a copy
// fails, the children appended before it stay in the target.
int InheritSample(FaFormItem* item, XmTagReader* reader) {
  const FaFormItem* sample = nullptr;
  if (int status = ChooseSample(reader, item->form, false, &sample)) return status;
  FaFormItem* target = item;
  // An ordinary item with zones receives the children in its first zone. An item that is itself a
  // sample receives them directly.
  if (item->sample == 0 && !item->innerZones.empty()) {
    target = item->FindByNameAtom(item->innerZones[0]);
    if (target == nullptr) {
      const BmStr name = MemberNameTable().GetName(item->innerZones[0]);
      return RaiseError((std::string("Missing inner zone: ") + name.Text()).c_str());
    }
  }
  // Copied first: inheriting from an ancestor grows the list it walks.
  const std::vector<FaFormItem*> children = sample->children;
  for (const FaFormItem* child : children) {
    FaFormItem* copy = nullptr;
    if (int status = FaFormItem::CloneTree(*child, target, target->form, &copy)) return status;
    copy->sample = 0;
    if (int status = target->AppendChild(copy)) return status;
  }
  return reader->SkipElement();
}

// Samples are looked up while elements are parsed, so a USE element serves only the elements that
// come after it.
int UseForm(FaFormItem* item, XmTagReader* reader) {
  const XmTagAttr* attr = reader->FindAttr("FORM");
  if (attr == nullptr) return 3;
  BmUrl url;
  if (int status = url.Parse(attr->value.Text(), item->form->url)) return status;
  ScreenForm* used = nullptr;
  if (int status = GetScreenForm(url, &used)) return status;
  if (int status = AddUsedForm(item->form, used)) return status;
  return reader->SkipElement();
}
