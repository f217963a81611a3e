// Feeds arbitrary text to the query parser: parsing must end with a tree or
// the syntax error, never a crash, a hang or a leak. A parsed tree is also
// cloned, folded and marked as the planner and the SQL translation do, and
// evaluated over a small document: evaluation must end with a value or an
// error just the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "base/bm_str.h"
#include "base/name_atom_table.h"
#include "base/ref.h"
#include "base/thread_error.h"
#include "elements/elem_dynamic.h"
#include "elements/xm_elem.h"
#include "forms/xm_form_elem.h"
#include "util/xm_tag_reader.h"
#include "xquery/xq_eval_context.h"
#include "xquery/xq_parser.h"

namespace {

constexpr char kFuzzDocument[] =
    "<lib><sec n=\"1\"><p>a</p><p>5</p></sec><sec n=\"2\"><p>05</p><q>B</q></sec></lib>";

// The document's top element (one reference, kept for the whole run).
XmElem* FuzzDocument() {
  static XmElem* top = [] {
    auto reader = Ref<XmTagReader>::Adopt(new XmTagReader());
    reader->ReportText = true;
    XmElem* root =
        NewDynamicElem(nullptr, MemberNameTable().InternText("lib"), kFormElemString);
    if (reader->LoadBytes(kFuzzDocument, sizeof kFuzzDocument - 1, BmUrl::Empty()) != 0 ||
        reader->NextTag() != 0 || root->ReadDynamicXml(reader.get(), true, false) != 0) {
      abort();
    }
    return root;
  }();
  return top;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("MEMORY_MIMALLOC", "0", 0);  // the sanitizers see every block
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  BmStr text;
  if (size != 0 && text.AssignBytes(data, size) != 0) return 0;
  XqNodePtr tree;
  if (ParseXQuery(text, &tree) == 0) {
    XqNodePtr copy = tree->Clone();
    if (copy == nullptr) abort();
    copy->MarkRecordPaths();
    copy->FoldConstants();
    XqEvalContext context;
    BmVariant value;
    if (context.EvalNode(tree.get(), FuzzDocument(), &value) == 0) ReleaseValueObject(value);
    context.TruncateVariables(0);
  }
  ClearThreadError();
  return 0;
}
