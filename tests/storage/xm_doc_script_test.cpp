// The script face of documents, driven by scripts in the real engine, with
// the storage layer behind the binding members.
#include "documents/xm_doc_script.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "base/status_code.h"
#include "base/t_read_buf_file.h"
#include "catalog_fixture.h"
#include "documents/doc_thread.h"
#include "documents/xm_module.h"
#include "host/bm_thread.h"
#include "scriptlib/js_thread.h"
#include "script/js_parse_script.h"
#include "script/js_standard_environments.h"
#include "script/js_syntax_node.h"
#include "storage/db_url_schemes.h"
#include "support/command_peer.h"
#include "support/log_capture.h"
#include "support/variant_values.h"
#include "util/global_settings.h"

namespace fs = std::filesystem;

namespace {

// Runs script text against one document, doc_, which SetUp makes anew from the person form. Run
// gives back the status for scripts that may fail, and Eval gives the result text of scripts that
// must succeed.
class XmDocScriptTest : public CatalogTest {
 protected:
  static void SetUpTestSuite() {
    CatalogTest::SetUpTestSuite();
    // DocThreadTest calls this set-up again for its own suite, so registering the members has to
    // work more than once in a process.
    RegisterXmDocMembers();
  }
  void SetUp() override {
    CatalogTest::SetUp();
    registry_->dataDir = BmStr::FromText((dir_.path() / "data").c_str());
    RegisterUrlSchemes();
    // Marking the record as data puts the database under the dataDir set above, inside the test's
    // temporary folder.
    registry_->ObtainDbSpec(BmStr::FromText("db"))->data = true;
    WriteForm("forms/person.xmd", R"(<QARSO-FORM><person><id TYPE="integer"/><name TYPE="string"/>)"
                                  R"(<sub><deep TYPE="string"/></sub></person></QARSO-FORM>)");
    doc_ = NewDoc("forms/person.xmd", TextOfStr(FileUrl("p.xml").ToText()).c_str());
    SetField(doc_.get(), "name", StrValue("anna"));
  }
  // Returns the first status that is not 0, from parsing or from running. Each call has a fresh
  // environment, so script variables do not carry over, but changes to doc do. With safe set, the
  // script runs under SafeEnvironment instead of GlobalEnvironment.
  int Run(const std::string& text, std::string* out = nullptr, bool safe = false) {
    JsEnvironment env;
    EXPECT_EQ(env.Init(safe ? &SafeEnvironment() : &GlobalEnvironment()), 0);
    BmVariant doc;
    doc.SetObject(doc_.get());
    EXPECT_EQ(env.AddVariable(Atom("doc"), doc, 0), 0);
    BmStr script;
    EXPECT_EQ(script.AssignBytes(text.data(), text.size()), 0);
    JsSyntaxNode* tree = nullptr;
    JsSourcePos position;
    position.source = FileUrl("x.js").ToAtom();
    int status = ParseScript(script, position, &tree);
    BmVariant result;
    if (status == 0) status = tree->Run(&env, &result);
    JsSyntaxNode::Delete(tree);
    // The text is taken before ReleaseValueObject below, since the result may be an object that
    // the release frees. On failure out is left untouched.
    if (status == 0 && out != nullptr) *out = TextOfStr(result.ToStr());
    ReleaseValueObject(result);
    return status;
  }
  // A failing script is recorded with its text and the last error, but the test goes on with an
  // empty string.
  std::string Eval(const std::string& text) {
    std::string out;
    EXPECT_EQ(Run(text, &out), 0) << text << ": " << LastError();
    return out;
  }

  DocRef doc_;
};

TEST_F(XmDocScriptTest, MembersAndPaths) {
  EXPECT_EQ(Eval("doc.SubElem('') === doc"), "true");
  EXPECT_EQ(Eval("doc.SubElem('person.name')"), "anna");
  EXPECT_EQ(Run("doc.SubElem('other.name')"), 4);
  EXPECT_EQ(Eval("doc.TopOrChildElem('name')"), "anna");
  EXPECT_EQ(Eval("doc.person.name"), "anna");
  EXPECT_EQ(Eval("doc.FormUrl"), TextOfStr(FileUrl("forms/person.xmd").ToText()));
  EXPECT_EQ(Run("doc.WriteFt"), 8);  // a setter only
  EXPECT_EQ(LastError(), "Unknown object property: WriteFt");
  // The text '0' counts as false, a call without an argument counts as true, and an object is
  // refused with the changed state left alone.
  Eval("doc.SetChanged('0')");
  EXPECT_EQ(Eval("doc.IsChanged"), "false");
  Eval("doc.SetChanged()");
  EXPECT_EQ(Eval("doc.IsChanged"), "true");
  EXPECT_EQ(Run("doc.SetChanged(doc)"), 8);
  EXPECT_EQ(LastError(), "Invalid argument.");
  EXPECT_EQ(Run("doc.MakeReport()"), 3);
  EXPECT_EQ(Run("doc.LastSavedData"), 8);
  EXPECT_EQ(LastError(), "Last saved data is not enabled for this form");
  EXPECT_EQ(Run("doc.BuildPrintReport()"), 8);
  EXPECT_EQ(LastError(), "No combo form");
  EXPECT_EQ(Run("doc.SaveToStream('text')"), 3);

  const uint64_t before = CurrentDocList().docs.count;
  Eval("doc.SetCached()");
  Eval("doc.SetCached()");
  // Both calls count, because the list takes the same document a second time without looking for
  // the earlier entry.
  EXPECT_EQ(CurrentDocList().docs.count, before + 2);
}

TEST_F(XmDocScriptTest, SaveToUrlOptions) {
  ASSERT_EQ(Run("doc.SaveToUrl('out.xml', 'tabs')"), 0) << LastError();
  const std::string out = (dir_.path() / "out.xml").string();
  // With --noout xmllint prints nothing for a well-formed file, and its errors would join the
  // output. The whole output is therefore "0" only when the file parses.
  EXPECT_EQ(RunCommand("xmllint --noout " + ShellQuote(out) + " 2>&1; echo $?"), "0");
  EXPECT_NE(dir_.ReadFile("out.xml").find("\t<name>"), std::string::npos);
  EXPECT_EQ(Run("doc.SaveToUrl('bad.xml', 'a b=1')"), 8);
  EXPECT_EQ(LastError(), "Invalid options.");
  // The options are checked before the target is opened, so a refused save leaves no empty file
  // behind.
  EXPECT_FALSE(fs::exists(dir_.path() / "bad.xml"));
  // A stored version that cannot be read leaves the document as it is.
  Eval("doc.Url = 'x-local://db/missing.xml'");
  EXPECT_NE(Run("doc.Reload()"), 0);
  EXPECT_EQ(Eval("doc.person.name"), "anna");
}

// A restricted script that reaches the document writes nothing through it.
TEST_F(XmDocScriptTest, RestrictedCallersSaveNothing) {
  // These cover a save under a new name, a save to a URL and a save to the document's present URL.
  // Each has to be refused by itself.
  for (const char* code : {"doc.Save('safe.xml')", "doc.SaveToUrl('safe.xml')", "doc.Save()"}) {
    SCOPED_TRACE(code);
    EXPECT_EQ(Run(code, nullptr, true), 21);
  }
  EXPECT_FALSE(fs::exists(dir_.path() / "safe.xml"));
  // The same call from an unrestricted script works, which shows that the refusals came from the
  // environment and not from the path.
  ASSERT_EQ(Run("doc.SaveToUrl('safe.xml')"), 0) << LastError();
  EXPECT_TRUE(fs::exists(dir_.path() / "safe.xml"));
}

TEST_F(XmDocScriptTest, BindingToDatabases) {
  // No default database is set in this test, so leaving out the name is an error.
  EXPECT_EQ(Run("doc.BindToDb()"), 8);
  EXPECT_EQ(LastError(), "Default database has not been set.");
  ASSERT_EQ(Run("doc.BindToDb('db', 0)"), 0) << LastError();
  // Binding with 0 leaves an id that is a multiple of 256. The explicit 77 below is used as given
  // and becomes the file name in the document's URL.
  EXPECT_EQ(Eval("doc.DocID % 256"), "0");
  ASSERT_EQ(Run("doc.BindToDb('db', 77)"), 0) << LastError();
  EXPECT_EQ(Eval("doc.Url"), "x-local://db/objects/0000/77.xml");

  EXPECT_EQ(Run("doc.BindToDbObjectType('db', 'person')"), 8);
  EXPECT_EQ(LastError(), "Unregistered object type: 'person'");
  ObjectModel = true;
  WriteForm("forms/tag.xmd",
            R"(<QARSO-FORM STORAGE-TYPE="xml-files" OWN-ID-SPACE="1"><tag><id TYPE="string"/>)"
            R"(</tag></QARSO-FORM>)");
  ASSERT_OK(Db("db")->AddObjectType(Form("forms/tag.xmd")));
  // The type is registered by now, so the call gets past the type lookup that stopped 'person' and
  // fails on the absent id instead.
  EXPECT_EQ(Run("doc.BindToDbObjectType('db', 'tag')"), 8);
  EXPECT_EQ(LastError(), "Object ID is not specified.");
}

// A native that waits until its thread is asked to stop (or 5 s pass).
std::atomic<int> waiting{0};
int WaitForStop(uint64_t, JsArgList*, JsEnvironment*, const JsSourcePos&, BmVariant*) {
  ++waiting;
  for (int i = 0; i < 5000 && !IsStopRequested(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  --waiting;
  // Running out of time ends with 0, so kStatusCancelled always means that a stop was asked for.
  return IsStopRequested() ? kStatusCancelled : 0;
}

// Adds scripts that run on a thread of the document's own. Every test may leave such a thread
// behind, so TearDown waits for it before the document goes away.
class DocThreadTest : public XmDocScriptTest {
 protected:
  static void SetUpTestSuite() {
    XmDocScriptTest::SetUpTestSuite();
    ASSERT_EQ(GlobalEnvironment().AddNativeFunctionByName("waitForStop", &WaitForStop), 0);
  }
  void TearDown() override {
    WaitIdle();
    // Puts the default hooks back in case a test ended early with its failing start still
    // installed.
    GetDocThreadHooks() = DocThreadHooks();
    XmDocScriptTest::TearDown();
  }
  // Waits first for the thread to stop running and then for the document to let go of it, as the
  // second can come later than the first. Each wait gives up after about 5 s without reporting it,
  // so callers check the state themselves.
  void WaitIdle() {
    for (int i = 0; i < 5000 && DocActiveThreadIsRunning(doc_.get()); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (int i = 0; i < 5000 && doc_->ActiveThread != nullptr; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
};

TEST_F(DocThreadTest, OneThreadAtATimeStoppedWithoutALogLine) {
  ScopedLogCapture logs;
  // EvalThread returns while the script is still waiting, which lets the next lines see a running
  // thread and a refused second one.
  ASSERT_EQ(Run("doc.EvalThread('waitForStop()')"), 0) << LastError();
  EXPECT_EQ(Eval("doc.ActiveThreadIsRunning"), "true");
  EXPECT_EQ(Run("doc.EvalThread('1')"), 3);
  // The thread keeps the document alive without the scripts' references.
  XmDoc* raw = doc_.get();
  // The count ends where it began: AddRef adds one, Adopt takes that one over, and the assignment
  // drops the reference doc_ held before. Adding first keeps the count from touching zero on the
  // way.
  raw->AddRef();
  doc_ = DocRef::Adopt(raw);
  Eval("doc.KillActiveThread()");
  // The stop is a request that waitForStop notices in its own loop, so the end of the thread has
  // to be waited for.
  WaitIdle();
  EXPECT_EQ(Eval("doc.ActiveThreadIsRunning"), "false");
  EXPECT_TRUE(logs.TextsOf("").empty());
  // The text parses, so the call itself returns 0. The error comes up on the thread, where the log
  // line is its only trace here.
  ASSERT_EQ(Run("doc.EvalThread('no_such_function()')"), 0);
  WaitIdle();
  EXPECT_EQ(logs.TextsOf("").size(), 1u);
  Eval("doc.KillActiveThread()");  // no thread: nothing happens
}

TEST_F(DocThreadTest, RefusalsLeaveNoThread) {
  // A syntax error is reported to the caller straight away, before the document has a thread.
  EXPECT_NE(Run("doc.EvalThread('(')"), 0);
  EXPECT_EQ(doc_->ActiveThread, nullptr);
  std::string out;
  EXPECT_EQ(Run("doc.EvalThread('1')", &out, true), 21);
  EXPECT_EQ(Run("doc.EvalThread()"), 16);
  // A start that fails leaves the document free for the next one.
  GetDocThreadHooks().start = [](BmThread*) { return 3; };
  EXPECT_EQ(Run("doc.EvalThread('1')"), 3);
  EXPECT_EQ(doc_->ActiveThread, nullptr);
  // With the default start back, the same call has to succeed. TearDown waits for the thread it
  // leaves running.
  GetDocThreadHooks() = DocThreadHooks();
  EXPECT_EQ(Run("doc.EvalThread('1')"), 0);
}

// The document's code works for whoever called EvalThread: the caller's
// copy is taken on the calling thread and is the thread's caller for the
// run (the application layer fills these hooks; here they record).
TEST_F(DocThreadTest, TheThreadRunsAsTheCallerOfEvalThread) {
  static int copy_value = 7;
  // Static, so that the hooks can reach them without captures, and atomic, because the hooks are
  // called on two threads. They are reset below since statics outlive a repeated run of the test.
  static std::atomic<int> copies{0}, entered{0}, left{0}, freed{0};
  static std::atomic<std::thread::id> copied_on{}, entered_on{};
  copies = entered = left = freed = 0;
  JsThreadCallerHooks& hooks = GetJsThreadCallerHooks();
  const JsThreadCallerHooks before = hooks;
  hooks.copy_caller = []() -> void* {
    ++copies;
    copied_on = std::this_thread::get_id();
    return &copy_value;
  };
  // One hook serves both ends of the run: the copy is passed on entering and null on leaving.
  hooks.enter_caller = [](void* copy) {
    if (copy == &copy_value) {
      ++entered;
      entered_on = std::this_thread::get_id();
    } else if (copy == nullptr) {
      ++left;
    }
  };
  hooks.free_caller = [](void* copy) {
    if (copy == &copy_value) ++freed;
  };
  ASSERT_EQ(Run("doc.EvalThread('1')"), 0) << LastError();
  WaitIdle();
  // WaitIdle watches only the document, and the thread may leave its caller after letting the
  // document go, so this is waited for separately.
  for (int i = 0; i < 5000 && left == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(copies, 1);
  EXPECT_EQ(copied_on.load(), std::this_thread::get_id());
  EXPECT_EQ(entered, 1);
  EXPECT_NE(entered_on.load(), std::this_thread::get_id());
  EXPECT_EQ(left, 1);
  EXPECT_EQ(freed, 0);  // taken by the run, not dropped
  // A start that fails drops the copy.
  GetDocThreadHooks().start = [](BmThread*) { return 3; };
  EXPECT_EQ(Run("doc.EvalThread('1')"), 3);
  GetDocThreadHooks() = DocThreadHooks();
  // The second copy was made before the start was tried. No run took it over, so EvalThread has to
  // free it, which makes two copies and one freed.
  EXPECT_EQ(copies, 2);
  EXPECT_EQ(freed, 1);
  hooks = before;
}

TEST(XmModuleTest, StoreHookLoadNameFollowsTheSetting) {
  // A setting that is present but empty switches the pointer name on, just like "1" and "true".
  // "yes" is not taken as true and gives the default name, as "0" and an absent setting do.
  struct Case {
    const char* value;  // null: absent
    const char* name;
  } cases[] = {{nullptr, "LoadUrl"}, {"0", "LoadUrl"},    {"yes", "LoadUrl"},
               {"", "LoadUrlPtr"},   {"1", "LoadUrlPtr"}, {"true", "LoadUrlPtr"}};
  ResetXmModuleStepsForTest();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value != nullptr ? c.value : "(absent)");
    // Each case starts without the setting, so the value of the case before cannot show through,
    // least of all in the absent case.
    GlobalSettings.Clear();
    if (c.value != nullptr) {
      ASSERT_NE(GlobalSettings.AppendPair("DB-STORE-HOOK-LOAD-PTR", c.value), nullptr);
    }
    // Runs once for every case, so the name has to be worked out from the setting on each call and
    // not only on the first.
    InitXmModule();
    EXPECT_EQ(TextOfStr(MemberNameTable().GetName(StoreHookLoadUrlAtom())), c.name);
  }
  // Later suites call store hooks by the default name.
  GlobalSettings.Clear();
  InitXmModule();
}

}  // namespace
