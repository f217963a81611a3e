// METHOD declarations read from real form files.
#include "forms/form_files.h"

namespace {

// Checks how method declarations in a form turn into settings, parameters and results on the
// element. A body of XML is wrapped in a doc element, written to a temporary file and fetched, and
// the tests then look up children of doc and inspect what the reader stored. Refused bodies go
// through ExpectInner, which wants status 8 and compares the inner error's message, because the
// outer error speaks of the load as a whole. The elements belong to forms held by the registry,
// which TearDown deletes, so their pointers serve within one test only.
class FormMethodDeclTest : public FormFilesTest {
 protected:
  // Loads a form whose top element doc holds body; the doc element.
  int LoadDoc(const std::string& body, XmFormElem** doc, const std::string& name = "m.xmd") {
    XmForm* form = nullptr;
    const int status = Load(name, "<QARSO-FORM>\n<doc>" + body + "</doc></QARSO-FORM>", &form);
    *doc = status == 0 ? form->topElem : nullptr;
    return status;
  }
  void ExpectInner(const std::string& body, const std::string& message) {
    SCOPED_TRACE(body);
    XmFormElem* doc = nullptr;
    // Each body gets its own file name because the registry keeps forms by URL: a name that had
    // already loaded would give back the old form with status 0.
    EXPECT_EQ(LoadDoc(body, &doc, "f" + std::to_string(++n_) + ".xmd"), 8);
    EXPECT_EQ(InnerError(), message);
  }
  std::string ParamNames(const MethodParamArray& params) {
    std::string out;
    // The separator after each name shows both order and count, so x followed by y gives "x;y;".
    for (const MethodParam* p : params)
      out += std::string(MemberNameTable().GetName(p->name).Text()) + ";";
    return out;
  }
  int n_ = 0;
};

TEST_F(FormMethodDeclTest, ResultTypesAndOldStyleParameters) {
  XmFormElem* doc = nullptr;
  ASSERT_EQ(
      LoadDoc(R"(<METHOD NAME="a" EXPR="1"/><METHOD NAME="b" TYPE="record" EXPR="1"/>)"
              R"(<c PROPERTY="1" PARAMS="x,y" EXPR="1" DEPENDS="p,q"/>)"
              R"(<d PROPERTY="1" Param="x" EXPR="1"/><e PROPERTY="1" EXPR="1" NEW-STYLE="1"/>)",
              &doc),
      0)
      << LastError();
  const XmFormElem* a = doc->ChildByName("a");
  // Without a TYPE the result is a variant.
  EXPECT_EQ(a->settings.method.resultType, kFormElemVariant);
  EXPECT_FALSE(a->settings.method.oldStyle);
  EXPECT_TRUE(a->settings.method.inlineCode);
  EXPECT_EQ(a->settings.method.progressUiDepth, 1u);
  EXPECT_EQ(doc->ChildByName("b")->settings.method.resultType, kFormElemRecord);
  const XmFormElem* c = doc->ChildByName("c");
  EXPECT_EQ(ParamNames(c->methodParams), "x;y;");
  EXPECT_EQ(c->methodParams[0]->type, kFormElemVariant);
  // PARAMS marks the list as declared, while the single Param of d fills the same array and leaves
  // the mark off.
  EXPECT_TRUE(c->settings.method.paramListDeclared);
  // A PROPERTY="1" method is old style unless NEW-STYLE="1" comes with it, as on e.
  EXPECT_TRUE(c->settings.method.oldStyle);
  ASSERT_EQ(c->dependencies.count, 2u);
  EXPECT_EQ(c->dependencies[1], Atom("q"));
  const XmFormElem* d = doc->ChildByName("d");
  EXPECT_EQ(ParamNames(d->methodParams), "x;");
  EXPECT_FALSE(d->settings.method.paramListDeclared);
  EXPECT_FALSE(doc->ChildByName("e")->settings.method.oldStyle);
  // Binary is refused as a result type, although a PARAM may have it.
  ExpectInner(R"(<METHOD NAME="m" TYPE="binary" EXPR="1"/>)", "Unknown element type");
}

TEST_F(FormMethodDeclTest, NewStyleParametersAndResults) {
  XmFormElem* doc = nullptr;
  ASSERT_EQ(
      LoadDoc(
          R"(<METHOD NAME="m" EXPR="1"><PARAM NAME="s" TYPE="string" OPTIONAL="1" DEFAULT=""/>)"
          R"(<PARAM NAME="b" TYPE="binary" STREAM-ACCESS="1"/><PARAM NAME="r"><f TYPE="integer"/><g/></PARAM>)"
          R"(<PARAM NAME="any" ANY-CHILDREN="1"><z/></PARAM><RESULT/></METHOD>)",
          &doc),
      0)
      << LastError();
  const XmFormElem* m = doc->ChildByName("m");
  ASSERT_EQ(m->methodParams.Count(), 4u);
  const MethodParam* s = m->methodParams[0];
  EXPECT_EQ(s->type, kFormElemString);
  // An empty DEFAULT still counts as having a default.
  EXPECT_TRUE(s->optional && s->hasDefault);
  EXPECT_TRUE(m->methodParams[1]->binary && m->methodParams[1]->streamAccess);
  const MethodParam* r = m->methodParams[2];
  // This PARAM has no TYPE; its child elements make it a record.
  EXPECT_EQ(r->type, kFormElemRecord);
  ASSERT_TRUE(r->record);
  EXPECT_EQ(r->record->children.count, 2u);
  EXPECT_EQ(r->record->ChildByName("f")->type, kFormElemInteger);
  // ANY-CHILDREN leaves the entry without a record even though z is written inside it.
  EXPECT_FALSE(m->methodParams[3]->record);
  ASSERT_EQ(m->methodResults.Count(), 1u);
  // A lone RESULT may go unnamed, which shows as name 0.
  EXPECT_EQ(m->methodResults[0]->name, 0u);
  EXPECT_EQ(m->children.count, 0u);  // records hang from the entries only
  EXPECT_EQ(m->FindMethodParam("r"), r);
}

TEST_F(FormMethodDeclTest, ProgressRecords) {
  XmFormElem* doc = nullptr;
  ASSERT_EQ(
      LoadDoc(
          R"(<METHOD NAME="m" EXPR="1" PROGRESS="1" PROGRESS-UI-DEPTH="3"/>)"
          R"(<METHOD NAME="n" EXPR="1" PROGRESS-UI-DEPTH="3x"><STATISTICS><count TYPE="integer"/></STATISTICS></METHOD>)"
          R"(<METHOD NAME="o" EXPR="1" PROGRESS-UI-DEPTH=""/>)",
          &doc),
      0)
      << LastError();
  const XmFormElem* m = doc->ChildByName("m");
  ASSERT_TRUE(m->settings.method.progress);
  std::string names;
  for (const XmFormElem* child : m->settings.method.progress->children) {
    names += std::string(child->GetName().Text()) + ":" + FormElemTypeName(child->type) + ";";
  }
  // PROGRESS="1" alone builds these five fields, in this order.
  EXPECT_EQ(
      names,
      "TaskName:string;ActivityName:string;ItemName:string;ItemIndex:integer;TotalCount:integer;");
  EXPECT_EQ(m->settings.method.progressUiDepth, 3u);
  const XmFormElem* n = doc->ChildByName("n");
  // Text that is not wholly a number, such as 3x, leaves the depth at 1, and so does the empty
  // text of o.
  EXPECT_EQ(n->settings.method.progressUiDepth, 1u);
  ASSERT_TRUE(n->settings.method.statistics);
  EXPECT_NE(n->settings.method.statistics->ChildByName("count"), nullptr);
  EXPECT_EQ(doc->ChildByName("o")->settings.method.progressUiDepth, 1u);
  // The attribute has already created the record, so the child element is a second definition.
  ExpectInner(R"(<METHOD NAME="m" EXPR="1" PROGRESS="1"><PROGRESS/></METHOD>)",
              "'PROGRESS' already defined");
}

TEST_F(FormMethodDeclTest, RefusedDeclarations) {
  // A nameless RESULT is accepted alone but not beside another one.
  ExpectInner(R"(<METHOD NAME="m" EXPR="1"><RESULT NAME="a"/><RESULT/></METHOD>)",
              "NAME attribute required");
  ExpectInner(R"(<METHOD NAME="m" EXPR="1"><PARAM/></METHOD>)", "NAME attribute required");
  ExpectInner(R"(<m PROPERTY="1" EXPR="1" CALLER-ENV="1" RUN-ASYNC="1"/>)",
              "CALLER-ENV cannot be used with RUN attributes");
  ExpectInner(R"(<METHOD NAME="m" EXPR="1" CALLER-ENV="1"/>)",
              "CALLER-ENV cannot be used with new method declaration");
  ExpectInner(R"(<m PROPERTY="1" EXPR="1" PARAMS="a" SET-VALUE-ACTION="1"/>)",
              "SET-VALUE-ACTION is not allowed for a method with parameters");
  ExpectInner(R"(<METHOD NAME="m" EXPR="1"><OTHER/></METHOD>)", "Invalid child");
  XmFormElem* doc = nullptr;
  // RUN-ON-SERVER may stand beside CALLER-ENV, unlike RUN-ASYNC above.
  ASSERT_EQ(LoadDoc(R"(<m PROPERTY="1" EXPR="1" CALLER-ENV="1" RUN-ON-SERVER="1"/>)", &doc), 0);
  EXPECT_TRUE(doc->ChildByName("m")->settings.method.callerEnv);
}

}  // namespace
