#include "web/active_page.h"

#include <cstring>
#include <new>
#include <string>

#include "app/xm_doc_def_object.h"
#include "base/bm_error_info.h"
#include "base/name_atom_table.h"
#include "base/status_code.h"
#include "base/thread_error.h"
#include "script/js_environment.h"
#include "script/js_object.h"
#include "script/js_standard_environments.h"
#include "script/js_syntax_node.h"
#include "util/html_text.h"
#include "web/kv_trans.h"
#include "web/request_param_object.h"
#include "web/request_params.h"

namespace {

// The least Response: Write sends the text of its argument.
class PageResponse : public BmObject {
 public:
  explicit PageResponse(KvTrans* trans) : trans_(trans) {}
  BmStr GetClassName() const override { return BmStr::FromText("Response"); }
  int CallMethod(uint64_t atom, VariantArray* args, JsEnvironment* env, const JsSourcePos& position,
                 BmVariant* result) override {
    static const uint64_t write = MemberNameTable().InternText("Write");
    if (atom != write) return BmObject::CallMethod(atom, args, env, position, result);
    if (!trans_->headersSent) {
      if (int status = trans_->WriteRespHeaders(false)) return status;
    }
    if (args->count == 0) return 0;
    BmStr text = args->data[0]->ToStr();  // the code page's second argument is a flag
    return trans_->WriteResp(text.Text(), text.length);
  }

 private:
  KvTrans* trans_;  // the run's transaction outlives the object's use
};

int AddObjectVariable(JsEnvironment* env, const char* name, BmObject* object) {
  BmVariant value;
  value.SetObject(object);
  return env->AddVariable(MemberNameTable().InternText(name), std::move(value), 0);
}

void ReleaseRunObjects(KvTrans* trans, BmObject* trans_def) {
  if (trans_def != nullptr) trans_def->Release();
  for (RequestParamObject** field : {&trans->form, &trans->queryString, &trans->formAndQuery}) {
    if (*field != nullptr) (*field)->Release();
    *field = nullptr;
  }
  trans->query = nullptr;
  if (trans->responseObject != nullptr) trans->responseObject->Release();
  trans->responseObject = nullptr;
}

int ParseRequestParams(KvTrans* trans) {
  if (!trans->url.query.IsEmpty()) {
    if (int status = ParseUrlEncodedParams(trans->url.query, trans->queryString)) {
      return AnswerRefusedParams(trans, status);
    }
  }
  if (strcmp(trans->method.ToUpper().Text(), "POST") == 0) {
    if (int status = trans->ParseBodyParams()) return AnswerRefusedParams(trans, status);
  }
  uint64_t forms = trans->form->members.Count() + trans->form->HeldAsideCount();
  uint64_t queries = trans->queryString->members.Count() + trans->queryString->HeldAsideCount();
  if (forms == 0) {
    trans->query = trans->queryString;
  } else if (queries == 0) {
    trans->query = trans->form;
  } else {
    trans->formAndQuery->RemoveAll();
    if (int status = trans->formAndQuery->AppendFrom(*trans->form)) return status;
    if (int status = trans->formAndQuery->AppendFrom(*trans->queryString)) return status;
    trans->query = trans->formAndQuery;
  }
  return 0;
}

void WriteErrorAfterHead(KvTrans* trans, int result) {
  BmErrorInfo* error = CurrentErrorFor(result);
  BmStr message =
      ClientErrorText(error != nullptr ? error->GetMessageText() : GetStatusText(result));
  std::string text = std::string("<b>") + HtmlEncodeText(message).Text() + "</b>";
  trans->keepAlive = false;
  if (trans->headRequest) return;  // a HEAD answer carries no body, not even this
  // What the page wrote before its failure goes first (a lost peer shows
  // in the close).
  if (trans->respWriteMode == 1 && trans->respCache != nullptr) {
    (void)trans->respCache->FlushOutput();
  }
  (void)trans->WriteBodyBytes(text.data(), text.size());  // the connection closes anyway
}

}  // namespace

ActivePageFactories& GetActivePageFactories() {
  static ActivePageFactories factories;
  return factories;
}

int RunActivePage(KvTrans* trans, const PageRef& page, JsEnvironment* caller_env) {
  JsEnvironment env;
  int status = env.Init(&GlobalEnvironment());
  // The application object first, then the global environment's own
  // (the global properties such as CurDate), then the registered ones.
  if (status == 0) status = env.scopeObjects.InsertAt(0, XmDocDefObject::Instance());
  if (status == 0) status = env.AddGlobalScopeObjects();
  if (status != 0) return status;
  trans->SetActivityName("Processing active page...", true);
  const ActivePageFactories& factories = GetActivePageFactories();
  trans->responseObject = factories.make_response_object != nullptr
                              ? factories.make_response_object(trans)
                              : new (std::nothrow) PageResponse(trans);
  BmObject* trans_def =
      factories.make_trans_def_object != nullptr ? factories.make_trans_def_object(trans) : nullptr;
  // OnWebRequest may have built the query object already.
  if (trans->queryString != nullptr) trans->queryString->Release();
  trans->form = RequestParamObject::New();
  trans->queryString = RequestParamObject::New();
  trans->formAndQuery = RequestParamObject::New();
  if (trans->responseObject == nullptr || trans->form == nullptr || trans->queryString == nullptr ||
      trans->formAndQuery == nullptr) {
    status = 5;
  }
  if (status == 0) status = ParseRequestParams(trans);
  if (status == 0) status = AddObjectVariable(&env, "Request", trans);
  if (status == 0) status = AddObjectVariable(&env, "Response", trans->responseObject);
  if (status == 0) status = AddObjectVariable(&env, "Server", trans);
  if (status == 0) {
    trans->pageUrl = page->url;
    trans->respStatus = 200;
    trans->respStatusText = BmStr::FromText("OK");
    if (trans_def != nullptr) status = env.scopeObjects.Append(trans_def);
  }
  if (status == 0) status = trans->SetRespWriteMode(1);
  if (status == 0 && caller_env != nullptr) {
    JsVariable* thread = caller_env->FindVariable(MemberNameTable().InternText("ActiveThread"));
    if (thread != nullptr) {
      status = env.AddVariable(MemberNameTable().InternText("ActiveThread"), thread->value, 0);
    }
  }
  if (status == 0) {
    // The run holds the tree: a reload meanwhile cannot free it.
    std::shared_ptr<JsSyntaxNode> code = page->code;
    status = code->ExecStatement(&env);
    if (status == 2) status = 0;
    // While the whole answer is still held it is dropped, and the request
    // is answered with the error response; else the error text follows
    // what already left, and the connection closes.
    if (status != 0 && trans->headersSent && !trans->DropHeldResponse()) {
      WriteErrorAfterHead(trans, status);
    }
  }
  ReleaseRunObjects(trans, trans_def);
  return status;
}
