#include "cluster/cluster_task.h"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "app/app_doc_values.h"
#include "app/caller_context.h"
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

int DispatchClusterJob(ClusterNode* node, JobInfo* job, JobFault* fault) {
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
    return SendClusterRequest(*node, BmStr::FromText("DeleteDoc"), params.get(), nullptr, nullptr);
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
  return SendClusterRequest(*node, BmStr::FromText("DeleteLargeField"), params.get(), nullptr,
                            nullptr);
}

// The file that keeps the number of the last job a node received: the
// node id in hex, so that no id names another path.
BmStr SentJobPath(const JobQueue& queue, const ClusterNode& node) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string name;
  for (uint64_t i = 0; i < node.id.length; ++i) {
    const auto c = static_cast<unsigned char>(node.id.Text()[i]);
    name += kHex[c >> 4];
    name += kHex[c & 15];
  }
  const BmStr folder = StrConcatText(queue.directory.Text(), BmStr::FromText("-nodes"));
  return JoinPath(folder, BmStr::FromText(name.c_str()));
}

// A missing or unreadable file: the node has received nothing yet, and
// gets every queued job (the nodes answer a repeated one with success).
void LoadSentJob(const JobQueue& queue, ClusterNode* node) {
  if (node->sentJobLoaded) return;
  node->sentJobLoaded = true;
  node->sentJob = 0;
  BmStr text;
  if (ReadFileToString(SentJobPath(queue, *node), &text) != 0) {
    ClearThreadError();
    return;
  }
  uint64_t value = 0;
  for (uint64_t i = 0; i < text.length && i < 10; ++i) {
    const char c = text.Text()[i];
    if (c < '0' || c > '9') return;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  if (text.length != 0 && text.length <= 10 && value <= UINT32_MAX) {
    node->sentJob = static_cast<uint32_t>(value);
  }
}

int StoreSentJob(const JobQueue& queue, ClusterNode* node, uint32_t number) {
  const BmStr path = SentJobPath(queue, *node);
  const BmStr folder = StrConcatText(queue.directory.Text(), BmStr::FromText("-nodes"));
  if (int status = MakeDirectoryChain(folder)) return status;
  if (int status = ReplaceFileWithString(path, BmStr::FromText(std::to_string(number).c_str()))) {
    return status;
  }
  node->sentJob = number;
  return 0;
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
const ClusterTaskTimes kFastTimes{100, 500, 2, true};

class ClusterTask : public BmThread {
 public:
  void Run() override;

 private:
  void GreetWaiting();
  void ReplicateDueNodes();

  // When a node whose greeting failed is greeted again.
  std::map<const ClusterNode*, std::chrono::steady_clock::time_point> greetAgain_;
};

bool IsGreeted(ClusterNode* node) {
  std::lock_guard<std::mutex> guard(node->lock);
  return node->greeted;
}

// A node's call failed: the error goes to the log as one line naming the
// node ("<before><id><after><error>"), and as the node may be down or
// restarted it is greeted again (with the failure pause between tries)
// before it gets more.
void NodeCallFailed(ClusterNode* node, const char* before, const char* after, int status) {
  const BmStr text = StrConcatText(
      StrConcatText(StrConcatText(before, node->id).Text(), BmStr::FromText(after)).Text(),
      FullErrorText(status));
  WriteErrorsLog("ClusterTask", text.Text());
  ClearThreadError();
  std::lock_guard<std::mutex> guard(node->lock);
  node->greeted = false;
}

// One greeting for each node not yet greeted; a node that is down now is
// greeted again after the failure pause while the others go on.
void ClusterTask::GreetWaiting() {
  const auto now = std::chrono::steady_clock::now();
  for (const auto& node : GetClusterConfig().nodes) {
    if (!HasHost(*node) || IsGreeted(node.get())) continue;
    auto again = greetAgain_.find(node.get());
    if (again != greetAgain_.end() && now < again->second) continue;
    const int status = GreetPeerNode(node.get());
    if (status == 2 || IsStopRequested()) return;
    if (status != 0) {
      WriteHostMessage(StrConcatText("ClusterTask error: ", FullErrorText(status)).Text());
      ClearThreadError();
      greetAgain_[node.get()] =
          now + std::chrono::milliseconds(GetClusterTaskTimes().failureSleepMs);
    }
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

// A node whose pass fails is greeted again before its next pass; the other
// nodes' passes go on meanwhile.
void ClusterTask::ReplicateDueNodes() {
  const ClusterTaskTimes& times = GetClusterTaskTimes();
  for (const auto& node : GetClusterConfig().nodes) {
    if (IsStopRequested()) return;
    if (!HasHost(*node) || !IsGreeted(node.get())) continue;
    const int64_t end = node->lastPassEnd.load();
    if (end != 0 && time(nullptr) - end < times.passIntervalSeconds) continue;
    const int64_t start = time(nullptr);
    if (int status = RunPass(node.get())) {
      if (status == 2 && IsStopRequested()) return;
      NodeCallFailed(node.get(), "Replication to ", " failed: ", status);
      // The next try comes after the failure pause, not at once.
      const int64_t pause = static_cast<int64_t>(times.failureSleepMs / 1000);
      node->lastPassEnd.store(time(nullptr) - times.passIntervalSeconds + pause);
      continue;
    }
    node->lastPassEnd.store(time(nullptr));
    node->lastPassStart.store(start);
    WriteLogLine("", StrConcatText("Replication pass done: ", node->id).Text(), 255);
  }
}

void ClusterTask::Run() {
  const ClusterTaskTimes& times = GetClusterTaskTimes();
  SleepUnlessStopped(times.cycleSleepMs);
  for (uint64_t cycle = 1; !IsStopRequested(); ++cycle) {
    // Each cycle is the main application's own work (a pass sets its own
    // application's caller); nothing carries over between cycles.
    const ScopedCaller caller(ApplicationCaller(MainApplication()));
    GreetWaiting();
    if (IsStopRequested()) return;
    if (int status = ReadNextClusterJob()) {
      LogTaskError(status);
      SleepUnlessStopped(times.failureSleepMs);
    }
    ReplicateDueNodes();
    if (times.logCycles) {
      const std::string line = "Cluster task cycle " + std::to_string(cycle) + " ended";
      WriteLogLine("", line.c_str(), 255);
    }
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
  const std::vector<JobIndexEntry> index = queue->IndexCopy();
  if (index.empty()) return 0;
  // Each greeted node gets the jobs after the last one it received, a
  // batch a cycle, so a node that is down holds back only itself.
  std::vector<uint32_t> aside;
  Ref<JobInfo> job = Ref<JobInfo>::Adopt(new JobInfo);
  for (const auto& node : config.nodes) {
    if (!HasHost(*node)) continue;
    LoadSentJob(*queue, node.get());
    if (!IsGreeted(node.get())) continue;
    size_t sent = 0;
    uint64_t delivered = 0;
    for (const JobIndexEntry& entry : index) {
      if (entry.number <= node->sentJob) continue;
      if (sent++ == JobQueue::kBatchSize || IsStopRequested()) break;
      if (std::find(aside.begin(), aside.end(), entry.number) != aside.end()) continue;
      int status = ReadJobFile(*queue, entry.number, job.get());
      JobFault fault = JobFault::kNone;
      if (status != 0) {
        const BmStr text =
            StrConcatText("Unable to read next job from the queue: ", FullErrorText(status));
        WriteErrorsLog("ClusterTask", text.Text());
        ClearThreadError();
        aside.push_back(entry.number);
      } else if ((status = DispatchClusterJob(node.get(), job.get(), &fault)) != 0) {
        if (fault != JobFault::kUnusable) {
          NodeCallFailed(node.get(), "Job for ", " not sent: ", status);
          break;  // the node gets it again once greeted
        }
        MoveJobAside(*queue, entry.number, status);
        aside.push_back(entry.number);
      } else {
        ++delivered;
      }
      if (int stored = StoreSentJob(*queue, node.get(), entry.number)) return stored;
    }
    if (delivered != 0) {
      const std::string line = "Cluster jobs sent to " +
                               std::string(node->id.Text(), node->id.length) + ": " +
                               std::to_string(delivered);
      WriteLogLine("", line.c_str(), 255);
    }
  }
  // A job leaves the queue once every node has received it.
  std::vector<uint32_t> done;
  for (const JobIndexEntry& entry : index) {
    bool everywhere = true;
    for (const auto& node : config.nodes) {
      if (HasHost(*node) && entry.number > node->sentJob) everywhere = false;
    }
    if (everywhere || std::find(aside.begin(), aside.end(), entry.number) != aside.end()) {
      done.push_back(entry.number);
    }
  }
  return done.empty() ? 0 : queue->RemoveJobs(done);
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
