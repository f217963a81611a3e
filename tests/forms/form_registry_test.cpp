// The form registry over real files: one load per URL, failures, threads,
// fragments, bindings and mappings.
#include <latch>
#include <thread>
#include <vector>

#include "base/bm_call_stack.h"
#include "forms/form_files.h"

namespace {

// Drives the form registry through fetches, drops, bindings, mappings and fragments, and watches
// the open counter and the registry's own lists to see what really happened. A form moves from the
// listed forms to the retired ones when it is dropped, and is freed once nothing holds it. Holders
// are counted references, elements of its tree, bindings, forms that use it, and raw pointers from
// Fetch, which pin it. The threaded tests slow the open down so that loads overlap, and gather
// results in slots that are read after the threads are joined.
class FormRegistryTest : public FormFilesTest {};

// The array element has an empty name, so paths reach it as "*" or as an empty step, and its name
// atom is 0.
const char* kSimple =
    R"(<QARSO-FORM><doc><items><ELEM NAME="" MULTIPLE="1"><v TYPE="integer"/></ELEM></items></doc></QARSO-FORM>)";

TEST_F(FormRegistryTest, OneUrlLoadsOnce) {
  XmForm* first = nullptr;
  XmForm* second = nullptr;
  ASSERT_EQ(Load("a.xmd", kSimple, &first), 0) << LastError();
  ASSERT_EQ(Fetch("a.xmd", &second), 0);
  EXPECT_EQ(first, second);
  // The counter proves that the second fetch did not read the file again; equal pointers alone
  // would not show that.
  EXPECT_EQ(g_form_opens, 1);
  EXPECT_EQ(FindCachedFormRef(Url("a.xmd")).get(), first);
  EXPECT_EQ(FindCachedFormRef(Url("b.xmd")).get(), nullptr);
  // A cache lookup that finds nothing must not start a load, so the count is still 1.
  EXPECT_EQ(g_form_opens, 1);
}

TEST_F(FormRegistryTest, ConcurrentFetchesShareOneLoad) {
  Write("a.xmd", kSimple);
  // The delay holds the first load open long enough for the other threads to arrive while it is
  // still running.
  g_open_delay_ms = 200;
  // Both vectors get their full size before a thread starts, so each thread writes its own slot
  // and nothing is reallocated under it.
  std::vector<XmForm*> got(16, nullptr);
  std::vector<int> status(16, -1);
  std::vector<std::thread> threads;
  std::latch start(16);
  for (int i = 0; i < 16; ++i) {
    threads.emplace_back([&, i] {
      // The latch releases the threads together once the last one has been created.
      start.arrive_and_wait();
      status[i] = Fetch("a.xmd", &got[i]);
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(g_form_opens, 1);
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(status[i], 0);
    EXPECT_EQ(got[i], got[0]);
  }
  ASSERT_NE(got[0], nullptr);
  // A waiter must receive the finished form, not one that is registered but still being read.
  EXPECT_NE(got[0]->topElem, nullptr);
}

TEST_F(FormRegistryTest, FailedLoadLeavesNothingAndWaitersGetTheFailure) {
  Write("bad.xmd", "<QARSO-FORM><a TYPE=\"nosuch\"/></QARSO-FORM>");
  // The open is slow, so every thread finds the form registered and waits.
  g_open_delay_ms = 300;
  std::vector<std::string> errors(8);
  std::vector<int> status(8, -1);
  std::vector<std::thread> threads;
  std::latch start(8);
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      XmForm* form = nullptr;
      status[i] = Fetch("bad.xmd", &form);
      // The current error belongs to the thread, so its text has to be taken here, before the
      // thread ends.
      errors[i] = LastError();
    });
  }
  for (std::thread& t : threads) t.join();
  // Eight failures come from a single open: the waiters take over the result and do not try again
  // themselves.
  EXPECT_EQ(g_form_opens, 1);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(status[i], 8);
    EXPECT_EQ(errors[i].rfind("Unable to load form ", 0), 0u) << errors[i];
  }
  // If the failed form stayed listed, the corrected file below could not load under the same URL.
  EXPECT_EQ(registry_->forms.count, 0u);
  g_open_delay_ms = 0;
  Write("bad.xmd", kSimple);
  XmForm* form = nullptr;
  ASSERT_EQ(Fetch("bad.xmd", &form), 0);
  // One open for the failed load and one for the corrected file.
  EXPECT_EQ(g_form_opens, 2);
}

// Loading a reaches b, which names a again while a is still loading on the same thread; that is
// allowed and ends the recursion. b then loads c.
TEST_F(FormRegistryTest, UseCycleListsEachFormOnce) {
  Write("a.xmd", R"(<QARSO-FORM><USE FORM="b.xmd"/><a/></QARSO-FORM>)");
  Write("b.xmd", R"(<QARSO-FORM><USE FORM="a.xmd"/><USE FORM="c.xmd"/><b/></QARSO-FORM>)");
  Write("c.xmd", R"(<QARSO-FORM><c/></QARSO-FORM>)");
  XmForm* a = nullptr;
  ASSERT_EQ(Fetch("a.xmd", &a), 0) << LastError();
  XmForm* b = FindCachedFormRef(Url("b.xmd")).get();
  XmForm* c = FindCachedFormRef(Url("c.xmd")).get();
  ASSERT_NE(b, nullptr);
  // The list of a holds b and, through b, also c, but not a itself, although the cycle leads back
  // to it.
  ASSERT_EQ(a->usedForms.count, 2u);
  EXPECT_EQ(a->usedForms[0], b);
  EXPECT_EQ(a->usedForms[1], c);
  ASSERT_EQ(b->usedForms.count, 2u);
  EXPECT_EQ(b->usedForms[0], a);
  // The lookup goes on into the used forms: a has no element c of its own.
  EXPECT_EQ(a->FindSampleElem("c"), c->topElem);
}

TEST_F(FormRegistryTest, CrossThreadCycleFailsInsteadOfHanging) {
  Write("a.xmd", R"(<QARSO-FORM><USE FORM="b.xmd"/><a/></QARSO-FORM>)");
  Write("b.xmd", R"(<QARSO-FORM><USE FORM="a.xmd"/><b/></QARSO-FORM>)");
  // Each thread must have registered its own form before it reaches the other's USE; the delay
  // makes that overlap likely but not certain.
  g_open_delay_ms = 100;
  int status_a = -1, status_b = -1;
  std::string error_a, error_b;
  std::thread ta([&] {
    XmForm* form = nullptr;
    status_a = Fetch("a.xmd", &form);
    // The failure text is fetched on the thread that failed, for the same reason as LastError
    // elsewhere.
    error_a = GetFailureText(status_a).Text();
  });
  std::thread tb([&] {
    XmForm* form = nullptr;
    status_b = Fetch("b.xmd", &form);
    error_b = GetFailureText(status_b).Text();
  });
  ta.join();
  tb.join();
  // With both loads under way when each reaches the other's USE, the wait
  // that would close the cycle fails, and with it both loads. (A thread
  // started too late to overlap finds both forms loaded.)
  if (status_a != 0 || status_b != 0) {
    // One failing side brings down the other, because each form needs the other one to load.
    EXPECT_EQ(status_a, 8);
    EXPECT_EQ(status_b, 8);
    EXPECT_TRUE(error_a.find("Circular form reference") != std::string::npos ||
                error_b.find("Circular form reference") != std::string::npos)
        << error_a << " / " << error_b;
    g_open_delay_ms = 0;
  }
  // Nothing failed stays registered; one thread alone loads both.
  XmForm* form = nullptr;
  ASSERT_EQ(Fetch("a.xmd", &form), 0) << LastError();
  // Only b is listed, since a form does not count itself as used.
  EXPECT_EQ(form->usedForms.count, 1u);
}

TEST_F(FormRegistryTest, DroppedFormsReloadAndStayAlive) {
  XmForm* a = nullptr;
  XmForm* b = nullptr;
  ASSERT_EQ(Load("a.xmd", kSimple, &a), 0);
  ASSERT_EQ(Load("b.xmd", kSimple, &b), 0);
  // The mask is matched against the URL, so b.xmd stays listed.
  DropCachedForms("*/a.xmd");
  EXPECT_EQ(FindCachedFormRef(Url("a.xmd")).get(), nullptr);
  XmForm* again = nullptr;
  ASSERT_EQ(Fetch("a.xmd", &again), 0);
  // The old form is retired and not freed, so its address cannot be reused and the comparison is
  // sound.
  EXPECT_NE(again, a);
  EXPECT_NE(a->topElem, nullptr);  // still alive for its users
  XmForm* b_again = nullptr;
  ASSERT_EQ(Fetch("b.xmd", &b_again), 0);
  EXPECT_EQ(b_again, b);
  // Using b after its removal is fine here because Fetch handed it out as a raw pointer and
  // thereby pinned it.
  RemoveCachedForm(b);
  EXPECT_EQ(FindCachedFormRef(Url("b.xmd")).get(), nullptr);
  AddFormToCache(b);
  EXPECT_EQ(FindCachedFormRef(Url("b.xmd")).get(), b);
  // Listed again, it is no longer retired; a is (pinned by its fetch).
  ASSERT_EQ(registry_->retired.count, 1u);
  EXPECT_EQ(registry_->retired[0], a);
  EXPECT_FALSE(b->retired.load());
}

// A retired form goes once nothing holds it: its counted users, an element
// of its tree held from outside, or a borrowed hand-out (which pins it).
TEST_F(FormRegistryTest, RetiredFormsGoOnceNothingHoldsThem) {
  Write("a.xmd", R"(<QARSO-FORM><USE FORM="b.xmd"/><a><x/></a></QARSO-FORM>)");
  Write("b.xmd", R"(<QARSO-FORM><USE FORM="a.xmd"/><b/></QARSO-FORM>)");
  Write("c.xmd", kSimple);
  // FetchForm gives a counted reference. Fetch would pin the forms, and the collections below
  // could then never free them.
  Ref<XmForm> a;
  ASSERT_EQ(FetchForm(Url("a.xmd"), nullptr, &a), 0) << LastError();
  Ref<XmForm> c;
  ASSERT_EQ(FetchForm(Url("c.xmd"), nullptr, &c), 0);
  Ref<XmFormElem> x = Ref<XmFormElem>::Share(a->topElem->ChildByName("x"));
  DropCachedForms("*.xmd");
  EXPECT_EQ(registry_->forms.count, 0u);
  // b is retired as well, though the test never fetched it directly: the USE in a loaded it.
  EXPECT_EQ(registry_->retired.count, 3u);
  // The cycle a-b stays while the element x is held, though a's own
  // reference is gone.
  a.Reset();
  CollectRetiredForms();
  EXPECT_EQ(registry_->retired.count, 3u);
  // The held element can still reach its form, which is why the tree has to stay whole.
  EXPECT_NE(x->GetForm(), nullptr);
  x.Reset();
  CollectRetiredForms();
  // a and b still refer to each other, yet both go: references from inside a retired cycle do not
  // keep it alive.
  ASSERT_EQ(registry_->retired.count, 1u);
  EXPECT_EQ(registry_->retired[0], c.get());
  c.Reset();
  CollectRetiredForms();
  EXPECT_EQ(registry_->retired.count, 0u);

  // A form handed out borrowed stays, since its holder does not count it.
  XmForm* borrowed = nullptr;
  ASSERT_EQ(Fetch("c.xmd", &borrowed), 0);
  DropCachedForms("*.xmd");
  EXPECT_EQ(registry_->retired.count, 1u);
  EXPECT_NE(borrowed->topElem, nullptr);
}

// Retired forms that a listed form uses stay for it.
TEST_F(FormRegistryTest, RetiredFormUsedByAListedFormStays) {
  Write("a.xmd", R"(<QARSO-FORM><USE FORM="b.xmd"/><a/></QARSO-FORM>)");
  Write("b.xmd", R"(<QARSO-FORM><b/></QARSO-FORM>)");
  Ref<XmForm> a;
  ASSERT_EQ(FetchForm(Url("a.xmd"), nullptr, &a), 0) << LastError();
  a.Reset();  // the list keeps it
  DropCachedForms("*/b.xmd");
  EXPECT_EQ(registry_->retired.count, 1u);
  Ref<XmForm> again;
  ASSERT_EQ(FetchForm(Url("a.xmd"), nullptr, &again), 0);
  // a still finds the element b through the retired form, so dropping b does not break forms
  // already loaded.
  EXPECT_NE(again->FindSampleElem("b"), nullptr);
  DropCachedForms("*/a.xmd");  // a goes, and b with it
  // Until this reset the counted reference in again would keep a, and a would keep b.
  again.Reset();
  CollectRetiredForms();
  EXPECT_EQ(registry_->retired.count, 0u);
}

TEST_F(FormRegistryTest, FragmentsParseOncePerText) {
  const BmStr text = BmStr::FromText("<F><x TYPE=\"integer\"/><y/></F>");
  XmForm* first = nullptr;
  XmForm* second = nullptr;
  XmForm* other = nullptr;
  ASSERT_EQ(ParseFormFragment(text, &first), 0) << LastError();
  // The string is built anew, so the match rests on the text and not on the string object.
  ASSERT_EQ(ParseFormFragment(BmStr::FromText("<F><x TYPE=\"integer\"/><y/></F>"), &second), 0);
  // One extra space makes a different text and so a separate form, though the elements are the
  // same.
  ASSERT_EQ(ParseFormFragment(BmStr::FromText("<F> <x TYPE=\"integer\"/><y/></F>"), &other), 0);
  EXPECT_EQ(first, second);
  EXPECT_NE(first, other);
  EXPECT_TRUE(first->sample);
  EXPECT_EQ(first->children.count, 2u);  // several top-level elements
  // Fragments are kept apart from the forms listed by URL.
  EXPECT_EQ(registry_->forms.count, 0u);
}

TEST_F(FormRegistryTest, ResolveElemFormRef) {
  Write("doc.xmd", kSimple);
  Ref<XmFormElem> elem;
  BmUrl ref = Url("doc.xmd");
  ref.fragment.AssignText("doc.items.*");
  ASSERT_EQ(ResolveElemFormRef(ref, &elem), 0) << LastError();
  EXPECT_EQ(elem->name, 0u);
  EXPECT_EQ(elem->parent->name, Atom("items"));
  // The empty step between the two dots picks the unnamed array element, just as "*" does.
  ref.fragment.AssignText("doc.items..v");
  ASSERT_EQ(ResolveElemFormRef(ref, &elem), 0);
  EXPECT_EQ(elem->type, kFormElemInteger);
  ref.fragment.AssignText("doc.nothing_here_zz2");
  EXPECT_EQ(ResolveElemFormRef(ref, &elem), 3);
  // A reference without a fragment names no element and gives the same status 3 as an unknown
  // path.
  ref.fragment.Free();
  EXPECT_EQ(ResolveElemFormRef(ref, &elem), 3);
}

TEST_F(FormRegistryTest, AutoDocBindingsAndMappings) {
  Write("a.xmd", kSimple);
  Write("b.xmd", kSimple);
  // This file is never written; the document's URL serves only as the key of the binding.
  BmUrl doc = Url("data/one.xml");
  XmForm* found = nullptr;
  // Status 4 says that the document has no binding.
  EXPECT_EQ(FindAutoDocForm(doc, &found), 4);
  ASSERT_EQ(RegisterAutoDocForm(doc, Url("a.xmd"), false), 0);
  ASSERT_EQ(RegisterAutoDocForm(doc, Url("b.xmd"), true), 0);
  // The second registration replaced the first, so one document keeps one binding.
  EXPECT_EQ(registry_->autoDocs.count, 1u);
  ASSERT_EQ(FindAutoDocForm(doc, &found), 0);
  EXPECT_EQ(found, FindCachedFormRef(Url("b.xmd")).get());

  FormMappingEntry entry;
  EXPECT_FALSE(FindFormMapping(Url("a.xmd"), &entry));
  ASSERT_EQ(RegisterFormMapping(Url("a.xmd"), Url("b.xmd")), 0);
  // The later mapping wins. c.xmd does not exist, so registering a mapping does not load its
  // target.
  ASSERT_EQ(RegisterFormMapping(Url("a.xmd"), Url("c.xmd")), 0);
  ASSERT_TRUE(FindFormMapping(Url("a.xmd"), &entry));
  EXPECT_TRUE(entry.replacementUrl.Equals(Url("c.xmd")));
  EXPECT_EQ(registry_->mappings.count, 1u);
  DeleteAllFormMappings();
  EXPECT_FALSE(FindFormMapping(Url("a.xmd"), &entry));
}

// A binding holds its form: a dropped form stays while it is bound and goes
// when the binding moves to another form.
TEST_F(FormRegistryTest, AutoDocBindingHoldsItsForm) {
  Write("a.xmd", kSimple);
  Write("b.xmd", kSimple);
  const BmUrl doc = Url("data/one.xml");
  ASSERT_EQ(RegisterAutoDocForm(doc, Url("a.xmd"), false), 0) << LastError();
  DropCachedForms("*/a.xmd");
  EXPECT_EQ(registry_->retired.count, 1u);
  ASSERT_EQ(RegisterAutoDocForm(doc, Url("b.xmd"), false), 0);
  // Moving the binding frees the old form by itself, without a call to CollectRetiredForms.
  EXPECT_EQ(registry_->retired.count, 0u);
}

TEST_F(FormRegistryTest, SubFormsCopyTheElement) {
  XmForm* form = nullptr;
  ASSERT_EQ(Load("doc.xmd", kSimple, &form), 0);
  XmFormElem* item = FindFormElemByPath(form, "doc.items.*");
  BmUrl sub_url = Url("doc.xmd");
  sub_url.query.AssignText("array_path=doc.items.*");
  Ref<XmForm> sub;
  ASSERT_EQ(RegisterSubFormUrl(sub_url, item, &sub), 0);
  ASSERT_NE(sub->topElem, nullptr);
  EXPECT_NE(sub->topElem, item);
  // The source element is MULTIPLE, but its copy becomes a top element and must be single.
  EXPECT_EQ(sub->topElem->multiplicity, kFormElemSingle);
  EXPECT_EQ(sub->topElem->parent, sub.get());
  // The children are copied too and point to the new parent, not into the source form.
  EXPECT_EQ(sub->topElem->children[0]->parent, sub->topElem);
  Ref<XmForm> again;
  // The URL alone decides: a different element is passed, yet the sub-form made first comes back.
  ASSERT_EQ(RegisterSubFormUrl(sub_url, form->topElem, &again), 0);
  EXPECT_EQ(again.get(), sub.get());
}

}  // namespace

namespace {

// Each waiter of a failed load owns its error: pushing frames and adding
// parameters on sixteen threads at once touches sixteen errors.
TEST_F(FormRegistryTest, WaitersOfAFailedLoadOwnTheirErrors) {
  Write("bad.xmd", "<QARSO-FORM><a TYPE=\"nosuch\"/></QARSO-FORM>");
  g_open_delay_ms = 300;
  constexpr int kThreads = 16;
  constexpr int kFrames = 200;
  // Counted references keep the errors alive after their threads have ended, so they can be
  // compared below.
  std::vector<Ref<BmErrorInfo>> errors(kThreads);
  std::vector<uint64_t> frames(kThreads, 0);
  std::vector<std::thread> threads;
  std::latch start(kThreads);
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      XmForm* form = nullptr;
      const int status = Fetch("bad.xmd", &form);
      BmErrorInfo* error = CurrentErrorFor(status);
      // Leaving early keeps the slot empty, which the check after the join reports.
      if (error == nullptr) return;
      const uint64_t before = error->call_stack != nullptr ? error->call_stack->frames.count : 0;
      for (int k = 0; k < kFrames; ++k) PushCallStackFrame(status, JsSourcePos(), 0, 0);
      (void)AddErrorParamText(status, "Waiter", std::to_string(i).c_str());
      // Only the growth is kept. With one error shared between waiters it would take in other
      // threads' frames and differ from 200.
      frames[i] = error->call_stack->frames.count - before;
      errors[i] = Ref<BmErrorInfo>::Share(error);
    });
  }
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) {
    ASSERT_TRUE(errors[i]) << i;
    EXPECT_EQ(frames[i], static_cast<uint64_t>(kFrames)) << i;
    const std::string text = errors[i]->GetMessageText().Text();
    EXPECT_EQ(text.rfind("Unable to load form ", 0), 0u) << text;
    // The message must end in this waiter's own number: for i = 12 the last two characters are
    // "12".
    EXPECT_EQ(text.substr(text.size() - std::to_string(i).size()), std::to_string(i)) << text;
    for (int j = 0; j < i; ++j) EXPECT_NE(errors[i].get(), errors[j].get());
  }
}

// A registered form is shared by every document: its element types stay.
TEST_F(FormRegistryTest, RegisteredFormsKeepTheirTypes) {
  RegisterXmFormElemMembers();
  XmForm* form = nullptr;
  ASSERT_EQ(Load("a.xmd", kSimple, &form), 0) << LastError();
  XmFormElem* items = form->topElem->ChildByName("items");
  XmFormElem* v = items->children.data[0]->ChildByName("v");
  BmVariant type;
  type.SetText("string");
  EXPECT_EQ(v->SetProperty(Atom("Type"), type), 3);
  EXPECT_EQ(LastError(), "The type of a form element in use cannot change");
  EXPECT_EQ(v->type, kFormElemInteger);
  // Setting the type it already has is no change and is accepted.
  type.SetText("integer");
  EXPECT_EQ(v->SetProperty(Atom("Type"), type), 0);
  XmFormElem* copy = nullptr;
  // The clone has no parent and belongs to no registered form, so its type may still change.
  ASSERT_EQ(v->CloneInto(nullptr, &copy, false), 0);
  type.SetText("date");
  EXPECT_EQ(copy->SetProperty(Atom("Type"), type), 0);
  EXPECT_EQ(copy->type, kFormElemDate);
  // CloneInto leaves a reference with the caller, who must give it back.
  copy->Release();
}

}  // namespace
