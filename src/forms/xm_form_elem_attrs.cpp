// The attributes of element tags in form files.
//
// Flags are true only for the exact value "1". Each attribute has a rule
// for its absence: cleared, kept (reading again onto an existing element,
// as sample uses do, leaves the field alone) or a default.
#include <strings.h>

#include <cstring>
#include <string>
#include <string_view>

#include "base/name_atom_table.h"
#include "base/number_text.h"
#include "base/raise_error.h"
#include "forms/form_load_env.h"
#include "forms/form_settings.h"
#include "forms/form_source_hooks.h"
#include "forms/xm_form.h"
#include "forms/xm_form_elem.h"
#include "util/ui_language_hooks.h"
#include "util/xm_tag_reader.h"

namespace {

// Null-safe, so a FindAttr result can be passed straight in: an absent attribute reads as false.
// The length test makes the match exact, so "true", "01" and "1 " are false too.
bool IsOne(const XmTagAttr* attr) {
  return attr != nullptr && attr->value.length == 1 && attr->value.data[0] == '1';
}

bool FlagOn(XmTagReader* reader, const char* name) { return IsOne(reader->FindAttr(name)); }

bool ValueIs(const XmTagAttr* attr, const char* text) {
  return attr != nullptr && strcmp(attr->value.Text(), text) == 0;
}

// substr stops at the end of the text, so a text shorter than the prefix simply compares unequal:
// "x" against "x-" is false.
bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// Flags read for every element tag. With keep set, an absent attribute
// leaves the field alone; otherwise it clears it.
struct FlagAttr {
  const char* name;
  bool XmFormElem::*field;
  bool keep;
};

// Rows are applied in table order, and two of them share the hidden field. OBSOLETE="1" with
// HIDDEN="0" ends as not hidden, while OBSOLETE="1" alone stays hidden. That needs keep on the
// HIDDEN row: without it an absent HIDDEN would clear what OBSOLETE set.
constexpr FlagAttr kCommonFlags[] = {
    {"TEMP", &XmFormElem::temp, false},
    {"NOT-NULL", &XmFormElem::notNull, false},
    {"DOC-ONLY", &XmFormElem::docOnly, true},
    {"OBSOLETE", &XmFormElem::hidden, true},
    {"HIDDEN", &XmFormElem::hidden, true},  // after OBSOLETE: HIDDEN decides
    {"SECONDARY", &XmFormElem::secondary, false},
    {"EXPR-FROM-SELF", &XmFormElem::exprFromSelf, false},
    {"EXPR-SHOW-ERRORS", &XmFormElem::exprShowErrors, false},
    {"EXPR-ON-DEMAND", &XmFormElem::exprOnDemand, false},
    {"FT-SOLID", &XmFormElem::ftSolid, false},
    {"FT", &XmFormElem::ft, false},
    {"FT-FOREIGN-DISP-NAME", &XmFormElem::ftForeignDispName, false},
    {"FT-IGNORE", &XmFormElem::ftIgnore, false},
    {"OPTIONAL", &XmFormElem::optional, false},
    {"ALLOW-HIDE", &XmFormElem::allowHide, false},
    {"ALL-ACCESS", &XmFormElem::allAccess, false},
    {"EXCLUDE-FROM-CLIENT-XQUERY-RESULTS", &XmFormElem::excludeFromClientXQueryResults, false},
    {"DYN-CHILDREN", &XmFormElem::dynChildren, true},
};

// Compiled attributes, in reading order; absent ones keep their field.
struct ExprAttr {
  const char* name;
  FormExprRef XmFormElem::*field;
};

constexpr ExprAttr kCommonExprs[] = {
    {"EXPR", &XmFormElem::expr},
    {"EXPR-INIT", &XmFormElem::exprInit},
    {"PREPROCESS-EXPR", &XmFormElem::preprocessExpr},
    {"UPDATE-ACTION", &XmFormElem::updateAction},
    {"EXIST-REQ", &XmFormElem::existReq},
    {"OnParseChild", &XmFormElem::onParseChild},
    {"FOREIGN-ARRAY", &XmFormElem::foreignArray},
    {"FAILED-ELEM", &XmFormElem::failedElem},
    {"FOREIGN-DISP-NAME", &XmFormElem::foreignDispName},
    {"FT-EXPR", &XmFormElem::ftExpr},
    {"FT-NAME-EXPR", &XmFormElem::ftNameExpr},
    {"FT-VALUE-EXPR", &XmFormElem::ftValueExpr},
};

// Read in a second pass, after the multiplicity and index flags, so a bad expression here ends the
// reading only once those fields are set.
constexpr ExprAttr kDispNameExprs[] = {
    {"PRIMARY-DISP-NAME", &XmFormElem::primaryDispName},
    {"EXTERNAL-DISP-NAME", &XmFormElem::externalDispName},
};

struct AlignName {
  const char* name;
  int32_t align;
};

// Names match exactly in lower case. "Left" matches no row, so colAlign keeps the value it had,
// just as for an absent COL-ALIGN.
constexpr AlignName kAlignNames[] = {
    {"left", kAlignLeft}, {"center", kAlignCenter}, {"right", kAlignRight}};

// A number attribute into field; absent keeps it. 13 for bad digits.
int ParseNumberAttr(XmTagReader* reader, const char* name, uint64_t* field) {
  const XmTagAttr* attr = reader->FindAttr(name);
  if (attr == nullptr) return 0;
  return ParseUInt64(attr->value, field);
}

}  // namespace

// An absent attribute returns 0 with the field untouched, so an expression from an earlier reading
// survives. The position joins the reader's source with the attribute's own line, which differs
// from the tag's first line when the tag spans several.
int XmFormElem::ParseExprAttr(XmTagReader* reader, const char* attr_name, FormExprRef* field) {
  const XmTagAttr* attr = reader->FindAttr(attr_name);
  if (attr == nullptr) return 0;
  const JsSourcePos position{reader->GetSourcePos().source, static_cast<int64_t>(attr->line)};
  return CompileFormExpr(attr->value, position, field);
}

int XmFormElem::ParseLocalizedAttr(XmTagReader* reader, XmForm* form, const char* attr_name,
                                   BmStr* field) {
  const XmTagAttr* attr = reader->FindLocalizedAttr(attr_name);
  if (attr == nullptr) return 0;
  // "##" segments are code: only forms from a design source may run it.
  if (form != nullptr && strstr(attr->value.Text(), "##") != nullptr) {
    // The check has to come before ExpandHashCodeExprs, which would run the segments. A refusal
    // returns its status and leaves the field as it was.
    if (int status = CheckElemSource(form->url)) return status;
  }
  const JsSourcePos position{reader->GetSourcePos().source, static_cast<int64_t>(attr->line)};
  return ExpandHashCodeExprs(attr->value, position, field);
}

// Name, type and parent must be set before this call: they are used here but not read from the
// tag. Later steps rely on earlier ones: ParseSecondary needs the secondary flag, CheckMethodExpr
// needs expr, and the not-null defaults need both NOT-NULL and DEFAULT. The first nonzero status
// ends the reading, and fields set up to then stay set.
int XmFormElem::ParseElemTag(XmTagReader* reader, XmForm* form) {
  if (int status = ParseLocalizedAttr(reader, form, "TITLE", &title)) return status;
  if (int status = ParseLocalizedAttr(reader, form, "COL-TITLE", &colTitle)) return status;
  for (const AlignName& entry : kAlignNames) {
    if (ValueIs(reader->FindAttr("COL-ALIGN"), entry.name)) colAlign = entry.align;
  }
  if (int status = ParseNumberAttr(reader, "EXP-MAX-LEN", &expMaxLen)) return status;
  sample = FlagOn(reader, "SAMPLE");
  if (sample) {
    // PARAM- attributes declare parameters only on a sample, so the flag must be known first.
    if (int status = ParseSampleParamDecls(reader)) return status;
  }
  for (const FlagAttr& flag : kCommonFlags) {
    const XmTagAttr* attr = reader->FindAttr(flag.name);
    // For an absent attribute without keep, IsOne(nullptr) gives the false that clears the field.
    // Keep protects only against absence: DOC-ONLY="0" still clears docOnly.
    if (attr != nullptr || !flag.keep) this->*flag.field = IsOne(attr);
  }
  for (const ExprAttr& entry : kCommonExprs) {
    if (int status = ParseExprAttr(reader, entry.name, &(this->*entry.field))) return status;
  }
  // Tests the field, not the attribute, so an expression kept from an earlier reading still allows
  // on-demand evaluation. It must follow both table loops, which set these two fields.
  if (!expr) exprOnDemand = false;
  if (const XmTagAttr* attr = reader->FindAttr("DEFAULT")) defaultValue = attr->value;
  const XmTagAttr* export_attr = reader->FindAttr("EXPORT-IGNORE-EXIST-REQ");
  // Three cases: "1" is true, any other text is false even if the default is true, and only an
  // absent attribute takes the default.
  exportIgnoreExistReq = export_attr != nullptr ? IsOne(export_attr) : ExportIgnoreExistReqDefault;

  // SINGLE wins if both flags are "1". With neither, the element is still single but marked as
  // undeclared. PRIMARY-KEY is looked at only under MULTIPLE, and primaryKey is not reset in the
  // other branches.
  if (FlagOn(reader, "SINGLE")) {
    multiplicity = kFormElemSingleDeclared;
  } else if (FlagOn(reader, "MULTIPLE")) {
    multiplicity = kFormElemMultiple;
    if (const XmTagAttr* attr = reader->FindAttr("PRIMARY-KEY")) {
      primaryKey = MemberNameTable().Intern(attr->value);
    }
  } else {
    multiplicity = kFormElemSingle;
  }
  indexed = FlagOn(reader, "INDEXED");
  // On an element that is not indexed these two options are not read and keep their former values.
  if (indexed) {
    ignoreCase = FlagOn(reader, "IGNORE-CASE");
    indexIncludeFields = FlagOn(reader, "INDEX-INCLUDE-FIELDS");
  }
  for (const ExprAttr& entry : kDispNameExprs) {
    if (int status = ParseExprAttr(reader, entry.name, &(this->*entry.field))) return status;
  }
  if (FlagOn(reader, "IDATA")) {
    // The companion name is stored as an atom: an element named "photo" gets the atom of
    // "idata_photo".
    idataElem = MemberNameTable().Intern(StrConcatText("idata_", GetName()));
    if (const XmTagAttr* attr = reader->FindAttr("IDATA-INDEXED")) idataIndexed = IsOne(attr);
  }
  // Once true, this flag stays true: reading another tag onto the same element cannot clear it.
  if (!ignoreSpelling) ignoreSpelling = FlagOn(reader, "IGNORE-SPELLING");
  cdataSection = ValueIs(reader->FindAttr("STORE-SECTION"), "cdata");

  if (int status = ParseSecondary()) return status;
  XmForm* own_form = GetForm();
  // In a catalog form, a child named exactly "id" under a multiple parent is indexed even without
  // INDEXED. This must stay after the INDEXED flag is read, which would otherwise clear it again.
  // The length test comes before memcmp so that only two-byte names are compared.
  if (own_form != nullptr && own_form->catalog && parent != nullptr && parent->IsMultiple() &&
      GetName().length == 2 && memcmp(GetName().Text(), "id", 2) == 0) {
    indexed = true;
  }
  if (int status = CheckMethodExpr(form)) return status;
  // A not-null integer or real without a default gets "0", a bool gets "false"; other types keep
  // the empty text. DEFAULT="" counts as no default here.
  if (notNull && defaultValue.IsEmpty()) {
    if (type == kFormElemInteger || type == kFormElemReal) defaultValue.AssignText("0");
    if (type == kFormElemBool) defaultValue.AssignText("false");
  }
  if (int status = CollectExtraAttrs(reader, form)) return status;
  return ParseParamRefAttrs(reader);
}

// Links a secondary element to its primary sibling by name: "person_sd" loses its last three
// characters and gains "_id", giving "person_id". The sibling must already be among the parent's
// children when this tag is read, or the load fails. Clearing primaryElem first keeps a repeated
// reading from leaving an old link. Names without "_sd" and children of a foreign array are
// accepted without a link.
int XmFormElem::ParseSecondary() {
  primaryElem = 0;
  if (!secondary || parent == nullptr || parent->foreignArray) return 0;
  const BmStr own = GetName();
  if (!own.EndsWith("_sd")) return 0;
  std::string primary(own.Text(), own.length - 3);
  primary += "_id";
  uint64_t atom = 0;
  if (!MemberNameTable().FindAtom(primary.data(), primary.size(), &atom) ||
      parent->ChildByAtom(atom) == nullptr) {
    const std::string message = "Primary element '" + primary + "' not found";
    return RaiseError(message.c_str());
  }
  primaryElem = atom;
  return 0;
}

// A method may lack EXPR only if the given form names a code library and the method sits exactly
// two levels below the form root: root, top element, method. One placed directly under the root or
// deeper down needs its own expression.
int XmFormElem::CheckMethodExpr(XmForm* form) {
  if (type != kFormElemMethod || expr) return 0;
  const bool has_library = form != nullptr && !form->codeLibUrl.path.IsEmpty();
  const bool below_top =
      parent != nullptr && parent->parent != nullptr && parent->parent->type == kFormElemForm;
  if (has_library && below_top) return 0;
  return RaiseError("'EXPR' requred.");
}

// The order matters: SUBTYPE may switch multiline on before MULTILINE has the last word, so
// SUBTYPE="code" with MULTILINE="0" gives single-line code. TYPE comes before LARGE, because
// without LARGE a binary string counts as large.
int XmFormElem::ParseStringAttrs(XmTagReader* reader) {
  FormElemTypeSettings::String& s = settings.str;
  if (const XmTagAttr* attr = reader->FindAttr("TYPE")) {
    if (strcasecmp(attr->value.Text(), "BINARY") == 0) s.binary = true;
  }
  if (const XmTagAttr* attr = reader->FindAttr("SUBTYPE")) {
    // Unlike TYPE and SUBSET, which ignore case, these names must match exactly; anything else,
    // even an empty SUBTYPE, is an error. RICH-TEXT is consulted only when SUBTYPE is absent.
    if (ValueIs(attr, "html")) {
      s.html = s.multiline = true;
    } else if (ValueIs(attr, "code")) {
      s.code = s.multiline = true;
    } else if (ValueIs(attr, "url")) {
      s.url = true;
    } else {
      return RaiseError("Invalid subtype");
    }
  } else {
    s.html = FlagOn(reader, "RICH-TEXT");
  }
  if (const XmTagAttr* attr = reader->FindAttr("SUBSET")) {
    if (strcasecmp(attr->value.Text(), "ALPHANUM") == 0) s.alphaNum = true;
  }
  if (const XmTagAttr* attr = reader->FindAttr("MULTILINE")) s.multiline = IsOne(attr);
  const XmTagAttr* large = reader->FindAttr("LARGE");
  s.large = large != nullptr ? IsOne(large) : s.binary;
  if (const XmTagAttr* attr = reader->FindAttr("EXT-DATA")) s.extData = IsOne(attr);
  if (int status = ParseNumberAttr(reader, "MAX-LEN", &s.maxLen)) return status;
  if (int status = ParseExprAttr(reader, "CONTENT-TYPE-EXPR", &s.contentTypeExpr)) return status;
  // Must come last, since it tests maxLen and the kind flags set above.
  ApplyAppDefaults();
  return 0;
}

// Fills in a length limit only when ObjectModel is set and maxLen is 0, so MAX-LEN="0" is treated
// like no limit given. A foreign array gets 63 whatever its other flags; otherwise only a plain
// single-line string gets 255. foreignArray must have been read before this runs.
void XmFormElem::ApplyAppDefaults() {
  FormElemTypeSettings::String& s = settings.str;
  if (!ObjectModel || s.maxLen != 0) return;
  if (foreignArray) {
    s.maxLen = 63;
  } else if (!s.binary && !s.html && !s.code && !s.multiline && !s.large) {
    s.maxLen = 255;
  }
}

int XmFormElem::ParseNumberAttrs(XmTagReader* reader) {
  FormElemTypeSettings::Number& n = settings.num;
  const bool real = type == kFormElemReal;
  if (real) {
    if (int status = ParseNumberAttr(reader, "PRECISION", &n.precision)) return status;
  }
  // POSITIVE decides alone: it rules out zero and negatives, and NOT-NEG is then not looked at.
  // Otherwise zero is allowed, and negatives only for a real without NOT-NEG.
  if (FlagOn(reader, "POSITIVE")) {
    n.zeroAllowed = false;
    n.negativeAllowed = false;
  } else {
    n.zeroAllowed = true;
    n.negativeAllowed = real && !FlagOn(reader, "NOT-NEG");
  }
  n.autoId = FlagOn(reader, "AUTO-ID");
  n.docId = !real && FlagOn(reader, "DOC-ID");
  return 0;
}

int XmFormElem::ParseSimpleTypeAttrs(XmTagReader* reader) {
  switch (type) {
    case kFormElemBool:
      settings.boolean.nullFalse = FlagOn(reader, "NULL-FALSE");
      break;
    case kFormElemDate: {
      // TIME has three states: absent is unspecified, "1" is with time, and any other text is
      // without time.
      const XmTagAttr* time = reader->FindAttr("TIME");
      settings.date.timeMode =
          time == nullptr ? kTimeUnspecified : (IsOne(time) ? kTimeWithTime : kTimeWithoutTime);
      settings.date.abstractTime = FlagOn(reader, "ABSTRACT-TIME");
      settings.date.localTime = FlagOn(reader, "LOCAL-TIME");
      break;
    }
    case kFormElemVariant:
      settings.variant.rValue = FlagOn(reader, "R-VALUE");
      settings.variant.strict = FlagOn(reader, "STRICT");
      break;
    default:
      break;
  }
  return 0;
}

// Each PARAM- attribute appends one declaration: PARAM-size="optional=1;default=5" declares an
// optional "size" with default "5". The 6 below is the length of "PARAM-". The entry is appended
// before its options are parsed, so bad options leave it in the list when the error returns.
int XmFormElem::ParseSampleParamDecls(XmTagReader* reader) {
  const uint64_t source = reader->GetSourcePos().source;
  for (uint64_t i = 0; i < reader->AttrCount; ++i) {
    const XmTagAttr& attr = reader->Attrs[i];
    if (!StartsWith(attr.name, "PARAM-")) continue;
    SampleParamDecl* decl = nullptr;
    if (int status = paramDecls.AppendNew(&decl)) return status;
    decl->name.AssignText(attr.name + 6);
    decl->position = JsSourcePos{source, static_cast<int64_t>(attr.line)};
    if (int status = ParseSampleParamOptions(decl, attr.value)) return status;
  }
  return 0;
}

int XmFormElem::ParseSampleParamOptions(SampleParamDecl* decl, const BmStr& options) {
  NameValueList list;
  if (list.ParsePairs(std::string_view(options.Text(), options.length), ';', '=', false, false) !=
      0) {
    return RaiseError("Invalid param options.");
  }
  // An empty value, "1" and "true" all mean optional; any other text means required. A default is
  // taken only for an optional parameter, and hasDefault tells an empty default text from none.
  const char* optional_value = list.GetValue("optional");
  decl->optional =
      optional_value != nullptr && (*optional_value == 0 || strcmp(optional_value, "1") == 0 ||
                                    strcmp(optional_value, "true") == 0);
  const char* default_value = list.GetValue("default");
  if (decl->optional && default_value != nullptr) {
    decl->hasDefault = true;
    decl->defaultValue.AssignText(default_value);
  }
  return 0;
}

// Decides which attributes Attr can see, and under which name. An ordinary form keeps "x-a" whole,
// turns "ns:a" into "a" and drops a plain "a"; a UI template keeps them all whole. Names starting
// with "lang-" are handled first, so an ordinary form drops them despite their colon.
int XmFormElem::CollectExtraAttrs(XmTagReader* reader, XmForm* form) {
  const bool ui_template = form != nullptr && form->uiTemplate;
  const UiLanguageHooks& hooks = GetUiLanguageHooks();
  for (uint64_t i = 0; i < reader->AttrCount; ++i) {
    const XmTagAttr& attr = reader->Attrs[i];
    const std::string_view attr_name(attr.name);
    if (attr_name == "QARSO-SOURCE-URL") continue;
    std::string_view kept_name;
    if (StartsWith(attr_name, "lang-")) {
      if (!ui_template) continue;
      const bool translating = hooks.ui_texts_loaded != nullptr && hooks.ui_texts_loaded();
      // With UI texts loaded, English attributes keep their full name, "lang-en:title", so they do
      // not replace "title". Otherwise only the current language passes: with "de",
      // "lang-de:title" becomes "title". The length test below rejects a missing language, which
      // would build the prefix "lang-:".
      if (translating && StartsWith(attr_name, "lang-en:")) {
        kept_name = attr_name;
      } else {
        const BmStr language = hooks.ui_language != nullptr ? hooks.ui_language() : BmStr();
        const std::string prefix = "lang-" + std::string(language.Text(), language.length) + ":";
        if (language.length != 2 || !StartsWith(attr_name, prefix)) continue;
        // The user's language replaces what an earlier attribute set.
        const std::string_view local = attr_name.substr(prefix.size());
        NameValuePair* pair = extraAttrs.FindExact(local);
        if (pair == nullptr) pair = extraAttrs.AppendPair(local, "");
        if (pair == nullptr) return 5;
        pair->value = attr.value;
        continue;
      }
    } else if (ui_template || StartsWith(attr_name, "x-") || attr_name == "UI:TEMPLATE") {
      kept_name = attr_name;
    } else {
      const size_t colon = attr_name.find(':');
      if (colon == std::string_view::npos) continue;
      // Only the part up to the first colon is cut: "a:b:c" is kept as "b:c".
      kept_name = attr_name.substr(colon + 1);
    }
    NameValuePair* pair = extraAttrs.AppendPair(kept_name, "");
    if (pair == nullptr) return 5;
    pair->value = attr.value;
  }
  return 0;
}

// "RWP-size" is stored as "size"; the 4 is the length of the prefix. CollectExtraAttrs does not
// skip these, so in a UI template they also appear among the extra attributes under their full
// name.
int XmFormElem::ParseParamRefAttrs(XmTagReader* reader) {
  for (uint64_t i = 0; i < reader->AttrCount; ++i) {
    const XmTagAttr& attr = reader->Attrs[i];
    if (!StartsWith(attr.name, "RWP-")) continue;
    NameValuePair* pair = paramRefs.AppendPair(attr.name + 4, "");
    if (pair == nullptr) return 5;
    pair->value = attr.value;
  }
  return 0;
}
