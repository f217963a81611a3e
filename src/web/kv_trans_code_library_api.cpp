#include "web/kv_trans_code_library_api.h"

#include <utility>
#include <vector>

#include "app/current_application.h"
#include "app/xm_application.h"
#include "scriptlib/code_library_api.h"
#include "scriptlib/js_code_collection.h"
#include "web/dispatch_table.h"
#include "web/kv_trans.h"
#include "web/web_request_events.h"
#include "web/web_settings.h"

namespace {

// How many times its size a JSON body's call holds at its peak besides
// the body: the copy, the parsed values and the arguments built of them.
constexpr uint64_t kJsonBuildFactor = 4;
// What one parsed value holds at least (an empty object in its array's
// slot is about that), charged beside the estimate above; one body may
// build values for at most a quarter of the budget.
constexpr uint64_t kJsonValueBytes = 128;

class KvTransApiView : public CodeLibraryApiTransaction {
 public:
  explicit KvTransApiView(KvTrans* trans) : trans_(trans) {}

  BmObject* RequestObject() override { return trans_; }
  BmStr RequestPath() override { return trans_->url.path; }
  BmStr RequestMethod() override { return trans_->method; }
  BmStr RequestContentType() override { return trans_->reqContentType; }
  // The body's copy, the JSON tree's texts and the method's argument
  // values are charged beside the body (a small deflated body may stand
  // for a large one), before the body is read into memory: a call the
  // budget cannot hold allocates nothing.
  int ReadRequestBody(BmStr* body) override {
    if (int status = trans_->ChargeBodyDerivedMemory(kJsonBuildFactor * trans_->contentLength)) {
      return status;
    }
    if (int status = trans_->BufferRequestBody()) return status;
    const BmBlock& bytes = *trans_->bodyBuffer.get();
    return body->AssignBytes(reinterpret_cast<const char*>(bytes.data), bytes.size);
  }
  int CallOnWebRequest(JsEnvironment* env) override { return ::CallOnWebRequest(trans_, env); }
  bool ResponseHeadersSent() override { return trans_->headersSent; }
  void SetJsonFault() override { trans_->useJsonFault = true; }
  void SetBadRequestFault() override { trans_->faultIsBadRequest = true; }
  void SetTooLargeFault() override { trans_->faultStatusCode = 413; }
  uint64_t JsonValueBudget() override {
    return GetServerSettings().requestBodyMemoryBudget / (4 * kJsonValueBytes);
  }
  int ChargeJsonValues(uint64_t values) override {
    return trans_->ChargeBodyDerivedMemory(values * kJsonValueBytes);
  }
  int StartResponse(int32_t status_code, const char* status_text,
                    const char* content_type) override {
    if (int status = trans_->SetRespWriteMode(2)) return status;
    trans_->respStatus = status_code;
    trans_->respStatusText = BmStr::FromText(status_text);
    trans_->respContentType = BmStr::FromText(content_type);
    return trans_->WriteRespHeaders(false);  // single mode: they leave at the flush
  }
  int WriteResponse(const void* bytes, uint64_t n) override { return trans_->WriteResp(bytes, n); }

 private:
  KvTrans* trans_;
};

void ListCodeLibraryApis(std::vector<CodeLibraryApiBase>* out) {
  std::vector<std::pair<BmStr, JsCodeLibrary*>> libraries;
  GetCurrentApplication()->codeLibraries->ListApiLibraries(&libraries);
  for (auto& [base, library] : libraries) out->push_back({std::move(base), library});
}

int ServeCodeLibraryApi(KvTrans* trans, void* library) {
  KvTransApiView view(trans);
  return HandleCodeLibraryApi(&view, static_cast<JsCodeLibrary*>(library));
}

}  // namespace

void InstallCodeLibraryApis() {
  WebDispatchTable& table = GetWebDispatchTable();
  table.list_code_library_apis = &ListCodeLibraryApis;
  table.code_library_api = &ServeCodeLibraryApi;
}
