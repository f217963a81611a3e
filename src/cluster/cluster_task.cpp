#include "cluster/cluster_task.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "app/app_doc_values.h"
#include "app/current_application.h"
#include "app/xm_application.h"
#include "base/bm_error_info.h"
#include "base/local_time.h"
#include "base/bm_variant.h"
#include "base/log_registry.h"
#include "base/name_atom_table.h"
#include "base/ref.h"
#include "base/runtime_hooks.h"
#include "base/status_code.h"
#include "base/thread_error.h"
#include "cluster/cluster_client.h"
#include "cluster/cluster_config.h"
#include "cluster_api_common.h"
#include "cluster/db_replicator.h"
#include "cluster/job_info.h"
#include "cluster/job_queue.h"
#include "cluster/multi_tenant.h"
#include "elements/xm_elem.h"
#include "host/bm_thread.h"
#include "text_param.h"
#include "util/directory_tree.h"
#include "util/file_access.h"
#include "util/file_path.h"

namespace {

using cluster_internal::FullErrorText;

void LogTaskError(int status) {
  WriteErrorsLog("ClusterTask", FullErrorText(status).Text());
  ClearThreadError();
}

uint64_t Atom(const char* name) { return MemberNameTable().InternText(name); }

int QueueJob(JobInfo* job) {
  if (MultiTenantMode.load()) {
    XmApplication* app = GetCurrentApplication();
    cluster_internal::SetTextParam(job, "TenantID", app != nullptr ? app->tenantId : BmStr());
  }
  ClusterConfig& config = GetClusterConfig();
  if (config.jobQueue == nullptr) return RaiseError("Cluster job queue is not open");
  return config.jobQueue->Enqueue(*job);
}

JobInfo* NewJob(const char* action, const BmUrl& url) {
  auto* job = new JobInfo;
  cluster_internal::SetTextParam(job, "Action", BmStr::FromText(action));
  cluster_internal::SetTextParam(job, "DocUrl", url.ToText());
  return job;
}

// A job property; "No such property: " + name when it is missing.
int JobProperty(JobInfo* job, const char* name, BmVariant* out) {
  const JsMember* member = job->FindMember(Atom(name));
  if (member == nullptr) return RaiseError(StrConcatText("No such property: ", BmStr::FromText(name)));
  *out = member->value;
  return 0;
}

// Why a job can never be sent; the call failures are not among them.
enum class JobFault { kNone, kUnusable };

int JobUrl(JobInfo* job, BmUrl* url, JobFault* fault) {
  BmVariant text;
  int status = JobProperty(job, "DocUrl", &text);
  if (status == 0) status = url->Parse(text.ToStr().Text(), BmUrl::Empty());
  if (status != 0) *fault = JobFault::kUnusable;
  return status;
}

// Only the slave nodes have a host: the "nodes" entries of a master's
// configuration are peers that call it, never called back.
bool HasHost(const ClusterNode& node) { return !node.host.IsEmpty(); }

int SendToEveryNode(const char* method, JsObject* params) {
  for (const auto& node : GetClusterConfig().nodes) {
    if (!HasHost(*node)) continue;
    Ref<JsObject> copy = Ref<JsObject>::Adopt(new JsObject);
    for (uint64_t i = 0; i < params->members.Count(); ++i) {
      (void)copy->SetProperty(params->members[i]->name, params->members[i]->value);
    }
    if (int status = SendClusterRequest(*node, BmStr::FromText(method), copy.get(), nullptr,
                                        nullptr)) {
      return status;
    }
  }
  return 0;
}

int DispatchClusterJob(JobInfo* job, JobFault* fault) {
  *fault = JobFault::kNone;
  BmVariant action;
  BmVariant tenant;
  int status = JobProperty(job, "Action", &action);
  if (status == 0 && MultiTenantMode.load()) status = JobProperty(job, "TenantID", &tenant);
  if (status != 0) {
    *fault = JobFault::kUnusable;
    return status;
  }
  const BmStr name = action.ToStr();
  const std::string_view view(name.Text(), name.length);
  const bool delete_doc = view == "DeleteDoc";
  if (!delete_doc && view != "DeleteLargeField") {
    *fault = JobFault::kUnusable;
    return RaiseError(StrConcatText("Unknown job action:", name));
  }
  BmUrl url;
  if ((status = JobUrl(job, &url, fault)) != 0) return status;
  Ref<JsObject> params = Ref<JsObject>::Adopt(new JsObject);
  if (MultiTenantMode.load()) cluster_internal::SetTextParam(params.get(), "TenantID", tenant.ToStr());
  if (delete_doc) {
    cluster_internal::SetTextParam(params.get(), "Url", url.ToText());
    return SendToEveryNode("DeleteDoc", params.get());
  }
  BmVariant field;
  int64_t id = 0;
  status = JobProperty(job, "LargeFieldID", &field);
  if (status == 0) status = field.kind == kKindReal ? 0 : field.ToInt64(&id);
  if (field.kind == kKindReal) id = static_cast<int64_t>(field.real);
  if (status != 0) {
    *fault = JobFault::kUnusable;
    return status;
  }
  cluster_internal::SetTextParam(params.get(), "DocUrl", url.ToText());
  BmVariant number;
  number.SetInteger(id);
  (void)params->SetProperty(Atom("FieldID"), number);
  return SendToEveryNode("DeleteLargeField", params.get());
}

// Keeps the job file for a person to look at; the queue forgets it.
void MoveJobAside(const JobQueue& queue, uint32_t number, int status) {
  const BmStr text = StrConcatText("Job set aside: ", FullErrorText(status));
  WriteErrorsLog("ClusterTask", text.Text());
  ClearThreadError();
  const BmStr aside = StrConcatText(queue.directory.Text(), BmStr::FromText("-failed"));
  const BmStr from = MakeJobFilePath(queue, number);
  char name[32];
  snprintf(name, sizeof name, "%09" PRIu32 ".xjob", number);
  if (MakeDirectoryChain(aside) != 0 ||
      MoveFileTo(from.Text(), JoinPath(aside, BmStr::FromText(name)).Text()) != 0) {
    ClearThreadError();  // removed with the batch all the same: it can never be sent
  }
}

const ClusterTaskTimes kNormalTimes;
const ClusterTaskTimes kFastTimes{100, 500, 2};

class ClusterTask : public BmThread {
 public:
  void Run() override;

 private:
  bool GreetAll();
  void ReplicateDueNodes();
};

bool ClusterTask::GreetAll() {
  const ClusterTaskTimes& times = GetClusterTaskTimes();
  for (;;) {
    bool all = true;
    for (const auto& node : GetClusterConfig().nodes) {
      if (!HasHost(*node)) continue;
      {
        std::lock_guard<std::mutex> guard(node->lock);
        if (node->greeted) continue;
      }
      const int status = GreetPeerNode(node.get());
      if (status == 2 || IsStopRequested()) return false;
      if (status != 0) {
        // A node that is down now is greeted again later: ending here
        // would send nothing until a restart.
        WriteHostMessage(StrConcatText("ClusterTask error: ", FullErrorText(status)).Text());
        ClearThreadError();
        all = false;
      }
    }
    if (all) return true;
    SleepUnlessStopped(times.failureSleepMs);
    if (IsStopRequested()) return false;
  }
}

int RunPass(ClusterNode* node) {
  if (!MultiTenantMode.load()) return RunDbReplication(node, MainApplication());
  const uint64_t count = TenantCount();
  for (uint64_t i = 0; i < count; ++i) {
    XmApplication* app = TenantAt(i);
    if (app == nullptr) break;
    if (int status = RunDbReplication(node, app)) return status;
  }
  return 0;
}

void ClusterTask::ReplicateDueNodes() {
  const ClusterTaskTimes& times = GetClusterTaskTimes();
  for (const auto& node : GetClusterConfig().nodes) {
    if (IsStopRequested()) return;
    if (!HasHost(*node)) continue;
    const int64_t end = node->lastPassEnd.load();
    if (end != 0 && time(nullptr) - end < times.passIntervalSeconds) continue;
    const int64_t start = time(nullptr);
    if (int status = RunPass(node.get())) {
      if (status == 2 && IsStopRequested()) return;
      LogTaskError(status);
      SleepUnlessStopped(times.failureSleepMs);
      return;
    }
    node->lastPassEnd.store(time(nullptr));
    node->lastPassStart.store(start);
  }
}

void ClusterTask::Run() {
  const ClusterTaskTimes& times = GetClusterTaskTimes();
  SleepUnlessStopped(times.cycleSleepMs);
  if (IsStopRequested() || !GreetAll()) return;
  while (!IsStopRequested()) {
    if (int status = ReadNextClusterJob()) {
      LogTaskError(status);
      SleepUnlessStopped(times.failureSleepMs);
    }
    ReplicateDueNodes();
    SleepUnlessStopped(times.cycleSleepMs);
  }
}

}  // namespace

const ClusterTaskTimes& GetClusterTaskTimes() {
  static const bool fast = [] {
    const char* value = getenv("TARVO_CLUSTER_TEST_FAST");
    return value != nullptr && *value != 0;
  }();
  return fast ? kFastTimes : kNormalTimes;
}

int EnqueueClusterDeleteDoc(const BmUrl& url) {
  Ref<JobInfo> job = Ref<JobInfo>::Adopt(NewJob("DeleteDoc", url));
  return QueueJob(job.get());
}

int EnqueueClusterDeleteLargeField(const BmUrl& url, uint64_t id) {
  Ref<JobInfo> job = Ref<JobInfo>::Adopt(NewJob("DeleteLargeField", url));
  BmVariant number;
  number.SetInteger(static_cast<int64_t>(id));
  (void)job->SetProperty(Atom("LargeFieldID"), number);
  return QueueJob(job.get());
}

int GreetPeerNode(ClusterNode* node) {
  Ref<JsObject> params = Ref<JsObject>::Adopt(new JsObject);
  cluster_internal::SetTextParam(params.get(), "src_node_id", GetClusterConfig().nodeId);
  XmElem* result = nullptr;
  if (int status = SendClusterRequest(*node, BmStr::FromText("Hello"), params.get(), nullptr,
                                      &result)) {
    return status;
  }
  Ref<XmElem> held = Ref<XmElem>::Adopt(result);
  if (ElemChild(result, "server_node_id") == nullptr) {
    return RaiseError("No such property: server_node_id");
  }
  const BmStr answered = ElemChildText(result, "server_node_id");
  if (answered.length != node->id.length ||
      memcmp(answered.Text(), node->id.Text(), answered.length) != 0) {
    const BmStr both = StrConcatText(StrConcatText(node->id.Text(), BmStr::FromText(" ")).Text(), answered);
    return RaiseError(StrConcatText("Cluster node id mismatch: ", both));
  }
  {
    std::lock_guard<std::mutex> guard(node->lock);
    node->greeted = true;
  }
  WriteLogLine("", StrConcatText("Peer node greeting done: ", node->id).Text(), 255);
  return 0;
}

int ReadNextClusterJob() {
  ClusterConfig& config = GetClusterConfig();
  JobQueue* queue = config.jobQueue.get();
  if (queue == nullptr) return 0;
  std::vector<uint32_t> numbers;
  if (int status = queue->CollectJobs({}, &numbers)) return status;
  std::vector<uint32_t> done;
  Ref<JobInfo> job = Ref<JobInfo>::Adopt(new JobInfo);
  for (uint32_t number : numbers) {
    if (int status = ReadJobFile(*queue, number, job.get())) {
      const BmStr text =
          StrConcatText("Unable to read next job from the queue: ", FullErrorText(status));
      WriteErrorsLog("ClusterTask", text.Text());
      ClearThreadError();
      done.push_back(number);
      continue;
    }
    JobFault fault = JobFault::kNone;
    if (int status = DispatchClusterJob(job.get(), &fault)) {
      if (fault != JobFault::kUnusable) {
        // The jobs sent before it go again with it: the nodes answer a
        // repeated deletion with success.
        if (!done.empty()) (void)queue->RemoveJobs(done);
        return status;
      }
      MoveJobAside(*queue, number, status);
    }
    done.push_back(number);
  }
  if (done.empty()) return 0;
  return queue->RemoveJobs(done);
}

int StartClusterTask() {
  if (!ClusterIsMaster()) return 0;
  if (FindLog("replication") == nullptr) {
    (void)RegisterLog("replication", true, LogParams());  // the passes go on without their file
  }
  auto* task = new ClusterTask;
  task->SetDesc("Cluster task");
  const int status = task->Start();
  task->Release();  // the running thread holds its own reference
  return status;
}

int RunDbReplication(ClusterNode* node, XmApplication* app) {
  DbReplicator replicator;
  replicator.application = app;
  replicator.destination = node;
  replicator.logName = BmStr::FromText("replication");
  const int64_t start = node->lastPassStart.load();
  if (start != 0) {
    if (int status = DateFromRawSeconds(start, &replicator.startDate)) return status;
    replicator.hasStartDate = true;
  }
  return replicator.Run();
}
