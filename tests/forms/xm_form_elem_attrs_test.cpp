// Element-tag attributes read from real tags.
#include <functional>

#include "forms/form_test_support.h"
#include "util/name_value_list.h"

namespace {

// One row of the table test. The type is handed to the parser by the row and is not read from the
// tag, which is why most tags carry no TYPE.
struct AttrCase {
  const char* tag;
  int32_t type;
  // Runs only after the parse has returned 0, so a check can use the element without testing for
  // null.
  std::function<void(const XmFormElem&)> check;
};

class XmFormElemAttrsTest : public FormsTest {};

TEST_F(XmFormElemAttrsTest, FlagsMultiplicityAndDefaults) {
  // Neighbouring rows differ in one attribute to show which one decides. TEMP="true" leaves the
  // flag off while TEMP="1" sets it, and OBSOLETE="1" hides an element unless HIDDEN is given too,
  // in which case HIDDEN="0" wins.
  const AttrCase cases[] = {
      {R"(<a TEMP="true"/>)", kFormElemRecord, [](const XmFormElem& e) { EXPECT_FALSE(e.temp); }},
      {R"(<a TEMP="1"/>)", kFormElemRecord, [](const XmFormElem& e) { EXPECT_TRUE(e.temp); }},
      {R"(<a OBSOLETE="1" HIDDEN="0"/>)", kFormElemRecord,
       [](const XmFormElem& e) { EXPECT_FALSE(e.hidden); }},
      {R"(<a OBSOLETE="1"/>)", kFormElemRecord, [](const XmFormElem& e) { EXPECT_TRUE(e.hidden); }},
      {R"(<a MULTIPLE="1" SINGLE="1" PRIMARY-KEY="k"/>)", kFormElemRecord,
       [](const XmFormElem& e) {
         // SINGLE beats MULTIPLE when a tag has both, and the key goes with it: primaryKey stays 0
         // here, while the next row, with MULTIPLE alone, keeps the atom of "k".
         EXPECT_EQ(e.multiplicity, kFormElemSingleDeclared);
         EXPECT_EQ(e.primaryKey, 0u);
       }},
      {R"(<a MULTIPLE="1" PRIMARY-KEY="k"/>)", kFormElemRecord,
       [](const XmFormElem& e) {
         EXPECT_EQ(e.multiplicity, kFormElemMultiple);
         EXPECT_EQ(e.primaryKey, Atom("k"));
       }},
      {R"(<a EXPR-ON-DEMAND="1"/>)", kFormElemString,
       [](const XmFormElem& e) { EXPECT_FALSE(e.exprOnDemand); }},
      {R"(<a EXPR-ON-DEMAND="1" EXPR="1"/>)", kFormElemString,
       [](const XmFormElem& e) { EXPECT_TRUE(e.exprOnDemand); }},
      {R"(<a COL-ALIGN="center" COL-ALIGN2="x" EXP-MAX-LEN="40"/>)", kFormElemString,
       [](const XmFormElem& e) {
         // The odd COL-ALIGN2 value neither fails the parse nor disturbs the alignment taken from
         // COL-ALIGN.
         EXPECT_EQ(e.colAlign, kAlignCenter);
         EXPECT_EQ(e.expMaxLen, 40u);
       }},
      {R"(<a INDEXED="0" IGNORE-CASE="1"/>)", kFormElemString,
       [](const XmFormElem& e) { EXPECT_FALSE(e.ignoreCase); }},
      {R"(<a INDEXED="1" IGNORE-CASE="1" INDEX-INCLUDE-FIELDS="1"/>)", kFormElemString,
       [](const XmFormElem& e) { EXPECT_TRUE(e.indexed && e.ignoreCase && e.indexIncludeFields); }},
      {R"(<skills IDATA="1" IDATA-INDEXED="1" STORE-SECTION="cdata"/>)", kFormElemString,
       [](const XmFormElem& e) {
         // The name is built from the tag's own name, so IDATA="1" on "skills" gives
         // "idata_skills".
         EXPECT_EQ(e.idataElem, Atom("idata_skills"));
         EXPECT_TRUE(e.idataIndexed);
         EXPECT_TRUE(e.cdataSection);
       }},
      {R"(<n NOT-NULL="1"/>)", kFormElemInteger,
       [](const XmFormElem& e) { EXPECT_STREQ(e.defaultValue.Text(), "0"); }},
      {R"(<b NOT-NULL="1"/>)", kFormElemBool,
       [](const XmFormElem& e) { EXPECT_STREQ(e.defaultValue.Text(), "false"); }},
      {R"(<s SUBTYPE="html"/>)", kFormElemString,
       [](const XmFormElem& e) { EXPECT_TRUE(e.settings.str.html && e.settings.str.multiline); }},
      {R"(<s SUBTYPE="html" MULTILINE="0"/>)", kFormElemString,
       [](const XmFormElem& e) { EXPECT_FALSE(e.settings.str.multiline); }},
      {R"(<s TYPE="Binary" SUBSET="alphanum"/>)", kFormElemString,
       [](const XmFormElem& e) {
         // TYPE="Binary" turns on two flags, binary and large, and is accepted with a capital B.
         // SUBSET adds alphaNum without touching them.
         EXPECT_TRUE(e.settings.str.binary && e.settings.str.large && e.settings.str.alphaNum);
       }},
      {R"(<s MAX-LEN="12"/>)", kFormElemString,
       [](const XmFormElem& e) { EXPECT_EQ(e.settings.str.maxLen, 12u); }},
      {R"(<r NOT-NEG="1"/>)", kFormElemReal,
       [](const XmFormElem& e) { EXPECT_FALSE(e.settings.num.negativeAllowed); }},
      {R"(<r PRECISION="3"/>)", kFormElemReal,
       [](const XmFormElem& e) {
         // A parsed real allows negatives unless NOT-NEG or POSITIVE is given, although a new real
         // starts with them off. An integer parsed from a bare tag keeps them off, as a later row
         // shows.
         EXPECT_TRUE(e.settings.num.negativeAllowed && e.settings.num.zeroAllowed);
         EXPECT_EQ(e.settings.num.precision, 3u);
       }},
      {R"(<i POSITIVE="1" DOC-ID="1"/>)", kFormElemInteger,
       [](const XmFormElem& e) {
         // POSITIVE rules out zero as well as negatives; the "or" inside EXPECT_FALSE demands that
         // both flags are off.
         EXPECT_FALSE(e.settings.num.zeroAllowed || e.settings.num.negativeAllowed);
         EXPECT_TRUE(e.settings.num.docId);
       }},
      {R"(<i/>)", kFormElemInteger,
       [](const XmFormElem& e) { EXPECT_FALSE(e.settings.num.negativeAllowed); }},
      {R"(<d TIME="0"/>)", kFormElemDate,
       [](const XmFormElem& e) { EXPECT_EQ(e.settings.date.timeMode, kTimeWithoutTime); }},
      {R"(<d TIME="1"/>)", kFormElemDate,
       [](const XmFormElem& e) { EXPECT_EQ(e.settings.date.timeMode, kTimeWithTime); }},
      {R"(<d/>)", kFormElemDate,
       [](const XmFormElem& e) { EXPECT_EQ(e.settings.date.timeMode, kTimeUnspecified); }},
  };
  for (const AttrCase& c : cases) {
    SCOPED_TRACE(c.tag);
    ElemRef elem;
    // An ASSERT, since the check below dereferences the element. It ends the whole test at the
    // first tag that fails, and the trace names that tag.
    ASSERT_EQ(ParseElem(c.tag, nullptr, c.type, &elem), 0) << LastError();
    c.check(*elem.get());
  }
}

// Reads two tags into one element to separate attributes that fall back when absent (TEMP,
// MULTIPLE) from those that keep their earlier value (DOC-ONLY, EXPR).
TEST_F(XmFormElemAttrsTest, SecondReadingAppliesAbsentRules) {
  XmTagReader first;
  ReadTag(&first, R"(<a TEMP="1" MULTIPLE="1" DOC-ONLY="1" EXPR="1 + 1"/>)");
  ElemRef elem = ElemRef::Adopt(XmFormElem::New(kFormElemInteger, nullptr));
  ASSERT_EQ(elem->ParseElemTag(&first, nullptr), 0);
  // Borrowed without a reference and used only to compare addresses at the end, never
  // dereferenced.
  FormExpr* expr = elem->expr.get();
  XmTagReader second;
  ReadTag(&second, "<a/>");
  ASSERT_EQ(elem->ParseElemTag(&second, nullptr), 0);
  EXPECT_FALSE(elem->temp);
  // Absence gives kFormElemSingle, a different value from the kFormElemSingleDeclared that an
  // explicit SINGLE="1" produces.
  EXPECT_EQ(elem->multiplicity, kFormElemSingle);
  EXPECT_TRUE(elem->docOnly);
  // The same pointer, so the second reading neither dropped nor recompiled the expression.
  EXPECT_EQ(elem->expr.get(), expr);
}

TEST_F(XmFormElemAttrsTest, NewElementsTakeTypeDefaults) {
  // RealPrecision is global, so it is put back after the loop. The checks in between are EXPECTs,
  // which do not leave the function, so the restoring line is reached even when they fail.
  const int32_t saved = RealPrecision;
  RealPrecision = 4;
  for (int32_t type : {kFormElemInteger, kFormElemReal}) {
    ElemRef elem = ElemRef::Adopt(XmFormElem::New(type, nullptr));
    EXPECT_TRUE(elem->settings.num.zeroAllowed);
    // Off for both types at this stage, reals included; it is reading a tag that switches it on
    // for a real.
    EXPECT_FALSE(elem->settings.num.negativeAllowed);
    EXPECT_EQ(elem->settings.num.precision, 4u);
  }
  RealPrecision = saved;
  EXPECT_EQ(ElemRef::Adopt(XmFormElem::New(kFormElemDate, nullptr))->settings.date.timeMode,
            kTimeUnspecified);
  EXPECT_EQ(ElemRef::Adopt(XmFormElem::New(kFormElemMethod, nullptr))->settings.method.resultType,
            kFormElemVariant);
  ExportIgnoreExistReqDefault = true;
  EXPECT_TRUE(ElemRef::Adopt(XmFormElem::New(kFormElemString, nullptr))->exportIgnoreExistReq);
}

TEST_F(XmFormElemAttrsTest, ObjectModelDefaultStringLengths) {
  const struct {
    const char* tag;
    // The length expected while ObjectModel is true; the length for false is worked out from it in
    // the loop.
    uint64_t on;
  } cases[] = {{"<s/>", 255},
               {R"(<s MULTILINE="1"/>)", 0},
               {R"(<s FOREIGN-ARRAY="x"/>)", 63},
               {R"(<s MAX-LEN="7"/>)", 7},
               {R"(<s TYPE="binary"/>)", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tag);
    ElemRef elem;
    // Each tag is parsed twice, with the global switch on and then off, so that the difference can
    // come only from the switch.
    ObjectModel = true;
    ASSERT_EQ(ParseElem(c.tag, nullptr, kFormElemString, &elem), 0) << LastError();
    EXPECT_EQ(elem->settings.str.maxLen, c.on);
    ObjectModel = false;
    ASSERT_EQ(ParseElem(c.tag, nullptr, kFormElemString, &elem), 0);
    // With the switch off only an explicit length survives. The bare tag goes from 255 to 0 and
    // FOREIGN-ARRAY from 63 to 0, while MAX-LEN="7" gives 7 both times.
    EXPECT_EQ(elem->settings.str.maxLen, c.on == 7 ? 7u : 0u);
  }
}

TEST_F(XmFormElemAttrsTest, RefusedAttributes) {
  ElemRef elem;
  // SUBTYPE is case-sensitive: the table test accepts "html", but "HTML" is refused.
  EXPECT_EQ(ParseElem(R"(<s SUBTYPE="HTML"/>)", nullptr, kFormElemString, &elem), 8);
  EXPECT_EQ(LastError(), "Invalid subtype");
  // Trailing text makes the whole number invalid, with its own status 13; it is not read as 12.
  EXPECT_EQ(ParseElem(R"(<s MAX-LEN="12a"/>)", nullptr, kFormElemString, &elem), 13);
  EXPECT_EQ(ParseElem(R"(<s EXPR="1 +"/>)", nullptr, kFormElemString, &elem), 8);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test that
  // leaves the rest of the message open.
  EXPECT_EQ(LastError().rfind("JavaScript syntax error.", 0), 0u) << LastError();
  // SAMPLE="1" is needed for the PARAM- attribute to be read as a declaration at all. The option
  // name "my opt" contains a space and is refused.
  EXPECT_EQ(
      ParseElem(R"(<s SAMPLE="1" PARAM-caption="my opt=1"/>)", nullptr, kFormElemString, &elem), 8);
  EXPECT_EQ(LastError(), "Invalid param options.");
}

TEST_F(XmFormElemAttrsTest, SecondaryElementNeedsItsPrimaryDeclaredBefore) {
  FormRef form = FormRef::Adopt(XmForm::New());
  XmFormElem* top = AddChild(form.get(), "doc", kFormElemRecord);
  ElemRef elem;
  // For the tag xx_sd the parser looks for xx_id in the given parent, which has no children yet.
  EXPECT_EQ(ParseElem(R"(<xx_sd SECONDARY="1"/>)", top, kFormElemString, &elem), 8);
  EXPECT_EQ(LastError(), "Primary element 'xx_id' not found");
  AddChild(top, "xx_id", kFormElemInteger);
  ASSERT_EQ(ParseElem(R"(<xx_sd SECONDARY="1"/>)", top, kFormElemString, &elem), 0);
  // The link is kept as the primary element's name atom, not as a pointer to it.
  EXPECT_EQ(elem->primaryElem, Atom("xx_id"));
}

// EXPR may be left out only if the form has a code library and the method is not placed directly
// under the form. The four parses after the first check vary those two conditions.
TEST_F(XmFormElemAttrsTest, MethodWithoutExprNeedsCodeLibraryBelowTop) {
  FormRef form = FormRef::Adopt(XmForm::New());
  XmFormElem* top = AddChild(form.get(), "doc", kFormElemRecord);
  ElemRef elem;
  EXPECT_EQ(ParseElem(R"(<m/>)", top, kFormElemMethod, &elem), 8);
  EXPECT_EQ(LastError(), "'EXPR' requred.");
  ASSERT_EQ(form->codeLibUrl.Parse("file:///forms/test.js", BmUrl::Empty()), 0);
  EXPECT_EQ(ParseElem(R"(<m/>)", top, kFormElemMethod, &elem), 0);
  // The library is still set, but with the form itself as parent it no longer excuses the missing
  // EXPR.
  EXPECT_EQ(ParseElem(R"(<m/>)", form.get(), kFormElemMethod, &elem), 8);
  EXPECT_EQ(ParseElem(R"(<m EXPR="1"/>)", form.get(), kFormElemMethod, &elem), 0);
}

TEST_F(XmFormElemAttrsTest, CatalogRecordIdIsIndexed) {
  FormRef form = FormRef::Adopt(XmForm::New());
  form->catalog = true;
  XmFormElem* top = AddChild(form.get(), "list", kFormElemRecord);
  XmFormElem* record = AddChild(top, "rec", kFormElemRecord);
  // Set on the element directly, because AddChild is given only a name and a type. Without it the
  // record would not be a repeating one.
  record->multiplicity = kFormElemMultiple;
  ElemRef id;
  ASSERT_EQ(ParseElem("<id/>", record, kFormElemInteger, &id), 0);
  EXPECT_TRUE(id->indexed);
  // The same tag one level higher, under a record that does not repeat, so it gets no index even
  // in a catalog.
  ASSERT_EQ(ParseElem("<id/>", top, kFormElemInteger, &id), 0);
  EXPECT_FALSE(id->indexed);
}

TEST_F(XmFormElemAttrsTest, SampleParameterDeclarations) {
  ElemRef elem;
  ASSERT_EQ(
      ParseElem(R"(<s SAMPLE="1" PARAM-caption="optional=0" PARAM-width="optional;default=10")"
                R"( PARAM-h="optional=true" PARAM-x="default=3"/>)",
                nullptr, kFormElemRecord, &elem),
      0);
  // An ASSERT because the loop below indexes entries 0 to 3.
  ASSERT_EQ(elem->paramDecls.Count(), 4u);
  // Entries follow the order of the attributes in the tag. "optional=0" means required,
  // "optional;default=10" gives both settings, and "default=3" without "optional" records no
  // default at all.
  const struct {
    const char* name;
    bool optional;
    bool has_default;
    const char* value;
  } expected[] = {{"caption", false, false, ""},
                  {"width", true, true, "10"},
                  {"h", true, false, ""},
                  {"x", false, false, ""}};
  for (uint64_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_STREQ(elem->paramDecls[i]->name.Text(), expected[i].name);
    EXPECT_EQ(elem->paramDecls[i]->optional, expected[i].optional);
    EXPECT_EQ(elem->paramDecls[i]->hasDefault, expected[i].has_default);
    EXPECT_STREQ(elem->paramDecls[i]->defaultValue.Text(), expected[i].value);
  }
  // Without SAMPLE="1" the PARAM- attribute declares nothing, yet the parse succeeds.
  ElemRef plain;
  ASSERT_EQ(ParseElem(R"(<s PARAM-caption="optional"/>)", nullptr, kFormElemRecord, &plain), 0);
  EXPECT_EQ(plain->paramDecls.Count(), 0u);
}

// Joins the pairs in stored order, so one string comparison covers names, values, order and count.
std::string ExtraAttrs(const XmFormElem& elem) {
  std::string out;
  for (const NameValuePair* pair : elem.extraAttrs.pairs) {
    out += std::string(pair->name.Text()) + "=" + pair->value.Text() + ";";
  }
  return out;
}

TEST_F(XmFormElemAttrsTest, ExtraAttributesOutsideUiTemplates) {
  const char* tag = R"(<a UI:WIDTH="5" UI:TEMPLATE="t" x-info="i" WIDTH="7" lang-ru:TITLE="r" )"
                    R"(QARSO-SOURCE-URL="u" RWP-TITLE="caption" p:q="v"/>)";
  ElemRef elem;
  ASSERT_EQ(ParseElem(tag, nullptr, kFormElemRecord, &elem), 0);
  // UI:WIDTH loses its prefix and its 5 is not replaced by the plain WIDTH="7", UI:TEMPLATE keeps
  // its prefix, and p:q is stored as q. The language title and the source URL leave no entry.
  EXPECT_EQ(ExtraAttrs(*elem.get()), "WIDTH=5;UI:TEMPLATE=t;x-info=i;q=v;");
  // RWP-TITLE="caption" becomes a reference saying that TITLE is to be filled from the parameter
  // "caption"; ApplySampleParams resolves such pairs.
  ASSERT_EQ(elem->paramRefs.pairs.count, 1u);
  EXPECT_STREQ(elem->paramRefs.pairs[0]->name.Text(), "TITLE");
  EXPECT_STREQ(elem->paramRefs.pairs[0]->value.Text(), "caption");
}

TEST_F(XmFormElemAttrsTest, ExtraAttributesInUiTemplates) {
  // Stands in for the application (src/app), which sets the real hook in the program.
  GetUiLanguageHooks().ui_language = [] { return BmStr::FromText("ru"); };
  GetUiLanguageHooks().ui_texts_loaded = nullptr;
  FormRef form = FormRef::Adopt(XmForm::New());
  // This flag, on the form passed as the last argument, is what makes the parser keep a plain
  // TITLE and apply the language prefixes.
  form->uiTemplate = true;
  ElemRef elem;
  ASSERT_EQ(ParseElem(R"(<a TITLE="t" lang-ru:TITLE="r" lang-de:TITLE="d" lang-en:X="e"/>)",
                      form.get(), kFormElemRecord, &elem, form.get()),
            0);
  // lang-ru:TITLE replaces what TITLE set; the other languages are dropped.
  EXPECT_EQ(ExtraAttrs(*elem.get()), "TITLE=r;");
  EXPECT_STREQ(elem->title.Text(), "r");
  // Stands in for the application (src/app), which sets the real hook in the program.
  GetUiLanguageHooks().ui_texts_loaded = [] { return true; };
  // Once the hook reports loaded texts, the lang-en attribute is kept with its prefix, although
  // the current language is still "ru".
  ASSERT_EQ(ParseElem(R"(<a lang-en:X="e"/>)", form.get(), kFormElemRecord, &elem, form.get()), 0);
  EXPECT_EQ(ExtraAttrs(*elem.get()), "lang-en:X=e;");
}

TEST_F(XmFormElemAttrsTest, TitlesExpandCodeSegments) {
  ElemRef elem;
  ASSERT_EQ(ParseElem(R"(<a TITLE="n ##2*3## of ##'x' + 1##" COL-TITLE="##"/>)", nullptr,
                      kFormElemRecord, &elem),
            0)
      << LastError();
  // Each part between a pair of ## marks is run as script and replaced by its result: 2*3 gives 6,
  // and 'x' + 1 joins to "x1".
  EXPECT_STREQ(elem->title.Text(), "n 6 of x1");
  // An opening mark with no partner is plain text.
  EXPECT_STREQ(elem->colTitle.Text(), "##");
  // A closed segment that is not valid script fails the whole parse instead of staying in the
  // title as text.
  EXPECT_EQ(ParseElem(R"(<a TITLE="##)(##"/>)", nullptr, kFormElemRecord, &elem), 8);
}

}  // namespace
