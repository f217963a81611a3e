// Sample parameters: the attributes a sample declares for its instances
// (ATTRIBUTE, PARAM-), the mappings that route an instance's attributes to
// inner items, DROP-ATTRIBUTE and the attributes passed through.
#include <strings.h>

#include <cstring>
#include <string>

#include "base/bm_variant.h"
#include "base/name_atom_table.h"
#include "base/owned_str_array.h"
#include "base/str_edit.h"
#include "base/thread_error.h"
#include "screens/fa_attr_reader.h"
#include "util/name_value_list.h"
#include "util/xm_tag_reader.h"

namespace {

std::vector<BmStr> SplitCommas(const BmStr& text) {
  OwnedStrArray parts;
  SplitStr(text, ',', &parts);
  std::vector<BmStr> out;
  for (uint64_t i = 0; i < parts.count; ++i) out.push_back(parts.At(i));
  return out;
}

// These three names cannot be routed to another item, nor be the result of a NEW-NAME. Requiring a
// nonempty name lets ApplyAttrMapping read an empty newName as "not given".
bool IsMappableAttrName(const BmStr& name) {
  const char* text = name.Text();
  return name.length != 0 && strcmp(text, "NAME") != 0 && strcmp(text, "SAMPLE") != 0 &&
         strcmp(text, "INNER-ALIAS") != 0;
}

// An option with an empty value counts as true. The pair must not be null; the caller tests that
// first.
bool IsTrueOption(const NameValuePair* pair) {
  const char* value = pair->value.Text();
  return pair->value.length == 0 || strcmp(value, "1") == 0 || strcmp(value, "true") == 0;
}

// Reads the options in the value of a PARAM- attribute, as pairs split by ";" and "=". For
// "optional=1;default=5" the result is required 0, hasDefault 1 and defaultText "5".
int ParseParamOptions(FaDeclaredAttr* decl, const BmStr& text) {
  NameValueList options;
  if (options.ParsePairs(std::string_view(text.Text(), text.length), ';', '=', true, false) != 0) {
    return RaiseError("Invalid param options.");
  }
  if (const NameValuePair* subtype = options.Find("subtype")) {
    if (subtype->value.length != 0) {
      if (strcmp(subtype->value.Text(), "code") != 0) {
        return RaiseError(
            (std::string("Invalid parameter subtype: ") + subtype->value.Text()).c_str());
      }
      decl->expression = 1;
    }
  }
  decl->kind = kKindString;
  const NameValuePair* optional = options.Find("optional");
  // Parameters are required unless told otherwise, the reverse of ParseAttrDecl, where REQUIRED
  // has to be written.
  decl->required = optional == nullptr || !IsTrueOption(optional);
  if (const NameValuePair* value = options.Find("default")) {
    // A default counts only for an optional parameter, so "default=5" alone leaves hasDefault
    // untouched. This is why required is settled first.
    if (!decl->required) {
      decl->hasDefault = 1;
      decl->defaultText = value->value;
    }
  }
  return 0;
}

// Integers: an optional "-" and digits; bools: "0" or "1".
int ParseDeclaredValue(FaDeclaredValue* value, const BmStr& text, const FaDeclaredAttr& decl) {
  value->kind = decl.kind;
  switch (decl.kind) {
    case kKindInteger:
      // The first character is checked here, so a leading "+" or space is refused with 13 before
      // ParseInt64 sees the text.
      if (text.length == 0 || !(text.Text()[0] == '-' || (text.Text()[0] >= '0' && text.Text()[0] <= '9'))) {
        return 13;
      }
      return text.ParseInt64(&value->integer);
    case kKindBool:
      if (strcmp(text.Text(), "0") != 0 && strcmp(text.Text(), "1") != 0) {
        return RaiseError((std::string("Invalid boolean value: \"") + text.Text() + "\"").c_str());
      }
      value->boolean = text.Text()[0] == '1';
      return 0;
    default:
      // Kinds other than integer and bool end up as kKindString, whatever the declaration held, so
      // ValueText returns their text unchanged.
      value->kind = kKindString;
      value->text = text;
      return 0;
  }
}

// Gives the value as script source for ApplyDecl to compile. A bool written as "1" is printed as
// "true", so the script sees a boolean and not a number.
BmStr ValueText(const FaDeclaredValue& value) {
  if (value.kind == kKindInteger) return BmStr::FromText(std::to_string(value.integer).c_str());
  if (value.kind == kKindBool) return BmStr::FromText(value.boolean ? "true" : "false");
  return value.text;
}

// The pointer goes into the vector itself and is valid only until the vector grows.
FaDeclaredValue* FindValue(std::vector<FaDeclaredValue>* values, uint64_t atom) {
  for (FaDeclaredValue& value : *values) {
    if (value.atom == atom) return &value;
  }
  return nullptr;
}

// Stores one declared attribute on the item. A written attribute wins; without it a required
// declaration fails, even if it has a default. Otherwise a value the item already holds is kept,
// and only a new value takes the default. With default "5" and 8 already stored, a tag lacking the
// attribute leaves 8.
int ApplyDecl(FaFormItem* item, XmTagReader* reader, const FaDeclaredAttr& decl) {
  const BmStr name = MemberNameTable().GetName(decl.atom);
  const XmTagAttr* attr = reader->FindAttr(name.Text());
  if (attr == nullptr && decl.required) {
    return RaiseError(("'" + std::string(name.Text()) + "' attribute required.").c_str());
  }
  // Nothing to set: a value the item already holds keeps its position and script as well.
  if (attr == nullptr && !decl.hasDefault) return 0;
  FaDeclaredValue* value = FindValue(&item->declaredValues, decl.atom);
  const bool cloned = value != nullptr;
  if (value == nullptr) {
    item->declaredValues.emplace_back();
    value = &item->declaredValues.back();
    value->atom = decl.atom;
  }
  if (attr != nullptr) {
    if (int status = ParseDeclaredValue(value, attr->value, decl)) return status;
  } else if (!cloned) {
    if (int status = ParseDeclaredValue(value, decl.defaultText, decl)) return status;
  }
  value->pos = reader->GetSourcePos();
  if (!decl.expression) {
    value->expr = nullptr;
    return 0;
  }
  // Script errors should point at the attribute that was written; a default or kept value has
  // none, so the tag's position is used.
  const JsSourcePos position =
      attr != nullptr ? FaAttrReader{reader, item}.PositionOf(*attr) : value->pos;
  return CompileFaScript(ValueText(*value), position, &value->expr);
}

// A mapping for TITLE also takes TITLE-EXPR: the name is 10 long, ends in "-EXPR", and its first 5
// characters equal the mapped name. The test n > 5 keeps a bare "-EXPR" from matching an empty
// name.
bool MatchesMapped(const BmStr& mapped, const char* name) {
  const size_t n = strlen(name);
  if (strcmp(mapped.Text(), name) == 0) return true;
  return n > 5 && strcmp(name + n - 5, "-EXPR") == 0 && mapped.length == n - 5 &&
         memcmp(mapped.Text(), name, n - 5) == 0;
}

}  // namespace

int FaFormItem::ParseAttrDecl(XmTagReader* reader) {
  const XmTagAttr* name = reader->FindAttr("NAME");
  if (name == nullptr) return RaiseError("'NAME' attribute required");
  uint64_t atom = 0;
  if (int status = InternFaName(name->value, &atom)) return status;
  // Names are compared as atoms, so the name has to be interned before the duplicate check.
  for (const FaDeclaredAttr& decl : declaredAttrs) {
    if (decl.atom == atom) return RaiseError("Attribute already declared");
  }
  declaredAttrs.emplace_back();
  FaDeclaredAttr& decl = declaredAttrs.back();
  decl.atom = atom;
  if (const XmTagAttr* type = reader->FindAttr("TYPE")) {
    static constexpr struct {
      const char* word;
      uint32_t kind;
    } kTypes[] = {{"string", kKindString}, {"integer", kKindInteger}, {"bool", kKindBool}, {"expr", 0}};
    bool known = false;
    for (const auto& entry : kTypes) {
      if (strcmp(type->value.Text(), entry.word) != 0) continue;
      decl.kind = entry.kind;
      // TYPE="expr" is no kind of its own: it sets the expression flag, which makes ApplyDecl
      // compile the value.
      decl.expression = strcmp(entry.word, "expr") == 0;
      known = true;
    }
    if (!known) {
      return RaiseError((std::string("Invalid property type: ") + type->value.Text()).c_str());
    }
  }
  decl.required = FaIsOne(reader->FindAttr("REQUIRED"));
  // The default is stored unchecked. Text that does not fit the type fails only when ApplyDecl has
  // to use it.
  if (const XmTagAttr* value = reader->FindAttr("DEFAULT")) {
    decl.hasDefault = 1;
    decl.defaultText = value->value;
  }
  return reader->SkipElement();
}

int FaFormItem::ParseParamAttrs(XmTagReader* reader) {
  for (uint64_t i = 0; i < reader->AttrCount; ++i) {
    const XmTagAttr& attr = reader->Attrs[i];
    if (strncmp(attr.name, "PARAM-", 6) != 0) continue;
    declaredAttrs.emplace_back();
    FaDeclaredAttr& decl = declaredAttrs.back();
    decl.byParam = 1;
    // The name is what follows the six characters of the prefix: PARAM-TITLE declares TITLE.
    if (int status = InternFaName(BmStr::FromText(attr.name + 6), &decl.atom)) return status;
    if (int status = ParseParamOptions(&decl, attr.value)) return status;
    decl.pos = FaAttrReader{reader, this}.PositionOf(attr);
  }
  return 0;
}

// Works in declaration order and stops at the first failure; values set by earlier declarations
// stay on the item.
int FaFormItem::ApplyAttrDecls(XmTagReader* reader) {
  for (const FaDeclaredAttr& decl : declaredAttrs) {
    if (int status = ApplyDecl(this, reader, decl)) return status;
  }
  return 0;
}

int FaFormItem::ParseAttrMapping(XmTagReader* reader) {
  attrMappings.emplace_back();
  FaAttrMapping& mapping = attrMappings.back();
  const XmTagAttr* names = reader->FindAttr("NAME");
  if (names == nullptr) return RaiseError("NAME attribute is required");
  mapping.names = SplitCommas(names->value);
  for (const BmStr& name : mapping.names) {
    if (!IsMappableAttrName(name)) return RaiseError("Invalid mapped attribute name");
  }
  const XmTagAttr* targets = reader->FindAttr("TARGET");
  if (targets == nullptr) return RaiseError("TARGET attribute is required");
  for (const BmStr& target : SplitCommas(targets->value)) {
    if (target.length == 0) return RaiseError("Invalid mapped attribute target name");
    uint64_t atom = 0;
    // Targets are kept as atoms and looked up only in ApplyAttrMapping, so a mapping may name an
    // item that does not exist yet.
    if (int status = InternFaName(target, &atom)) return status;
    mapping.targets.push_back(atom);
  }
  if (const XmTagAttr* attr = reader->FindAttr("NEW-NAME")) {
    // One new name cannot serve several attributes, since they would all arrive at the target
    // under it.
    if (mapping.names.size() != 1) {
      return RaiseError("NEW-NAME cannot be used for multiple attributes");
    }
    if (!IsMappableAttrName(attr->value)) return RaiseError("Invalid mapped attribute new name");
    mapping.newName = attr->value;
  }
  if (const XmTagAttr* attr = reader->FindAttr("NEW-VALUE")) {
    if (mapping.names.size() != 1) {
      return RaiseError("NEW-VALUE cannot be used for multiple attributes");
    }
    mapping.newValue = attr->value;
  }
  mapping.keepOriginal = FaIsOne(reader->FindAttr("KEEP-ORIGINAL"));
  return reader->SkipElement();
}

// The first mapping in declaration order wins. The pointer goes into attrMappings, so it must not
// be held while ParseAttrMapping adds another.
const FaAttrMapping* FaFormItem::FindAttrMapping(const char* name) const {
  for (const FaAttrMapping& mapping : attrMappings) {
    for (const BmStr& mapped : mapping.names) {
      if (MatchesMapped(mapped, name)) return &mapping;
    }
  }
  return nullptr;
}

int FaFormItem::ApplyAttrMapping(XmTagReader* reader, uint64_t index,
                                 const FaAttrMapping& mapping) {
  XmTagReader single;
  reader->CopyStateTo(&single);
  // The targets are given a reader that shows just this attribute, renamed or with a new value
  // where the mapping says so. An empty newName or newValue leaves what was written.
  single.AttrCount = 1;
  single.Attrs[0] = reader->Attrs[index];
  if (mapping.newName.length != 0) single.Attrs[0].name = mapping.newName.Text();
  if (mapping.newValue.length != 0) single.Attrs[0].value = mapping.newValue;
  const char* written = reader->Attrs[index].name;
  for (uint64_t atom : mapping.targets) {
    FaFormItem* target = FindByNameAtom(atom);
    if (target == nullptr) {
      const BmStr name = MemberNameTable().GetName(atom);
      return RaiseError((std::string("Mapping target has not been found: ") + name.Text()).c_str());
    }
    // A target with a mapping of its own for this attribute passes it on and does not take it
    // itself. That mapping is looked up by the name as written and works from the original reader,
    // not from the renamed copy.
    if (const FaAttrMapping* own = target->FindAttrMapping(written)) {
      if (int status = target->ApplyAttrMapping(reader, index, *own)) return status;
      continue;
    }
    if (int status = target->ParseCommonAttrs(&single)) return status;
    // Other optional declarations of the target find no attribute in this reader. ApplyDecl then
    // keeps the values the target already has instead of putting defaults over them.
    if (int status = target->ApplyAttrDecls(&single)) return status;
  }
  return 0;
}

int FaFormItem::DropAttrs(const BmStr& value) {
  for (const BmStr& name : SplitCommas(value)) {
    if (strcmp(name.Text(), "WIDTH") != 0) {
      return RaiseError((std::string("Attribute is not droppable: ") + name.Text()).c_str());
    }
    // Both forms of the width go: the measure returns to kMeasureAuto with 0, and the script is
    // cleared so that it cannot supply a width either.
    width = FaMeasure();
    scripts[kScriptWidthExpr] = nullptr;
  }
  return 0;
}

// Copies the tag's attributes in their order, leaving out the names in kKept. Names are compared
// whole, so TYPE stays behind while TYPE-EXPR is passed through.
void FaFormItem::CollectPassThroughAttrs(XmTagReader* reader) {
  static constexpr const char* kKept[] = {"TYPE", "UNIT", "FORM-EXPR", "FORM-DATA-EXPR", "VAR",
                                          "EXPR"};
  for (uint64_t i = 0; i < reader->AttrCount; ++i) {
    const XmTagAttr& attr = reader->Attrs[i];
    bool kept = false;
    for (const char* name : kKept) kept = kept || strcmp(attr.name, name) == 0;
    if (!kept) passThrough.emplace_back(BmStr::FromText(attr.name), attr.value);
  }
}
