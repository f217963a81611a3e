#include "script/js_cycle_collector.h"

#include <mutex>

#include "base/t_array.h"
#include "script/js_array.h"
#include "script/js_object.h"

// The run list of a thread: a ring through a sentinel node. An examination
// marks the nodes it holds with its own (empty) list, so that it tells them
// from the nodes of other threads' lists and of none.
struct JsCycleList {
  JsCycleNode head;
  // Changed under the list lock; read without it by the owning thread, which
  // alone adds to the list.
  std::atomic<uint64_t> count{0};
  uint32_t depth = 0;  // runs entered on the thread

  JsCycleList() { head.prev = head.next = &head; }
};

namespace {

std::mutex& ListLock() {
  static std::mutex lock;
  return lock;
}

thread_local JsCycleList tRunList;

// Takes a listed node off its ring, under the list lock; false when it is
// on none. A node under examination is on no ring and keeps its mark: the
// examination holds it and lets it go at its end.
bool Unlink(JsCycleNode* node) {
  JsCycleList* list = node->list.load(std::memory_order_relaxed);
  if (list == nullptr || node->prev == nullptr) return false;
  node->prev->next = node->next;
  node->next->prev = node->prev;
  node->prev = node->next = nullptr;
  list->count.fetch_sub(1, std::memory_order_relaxed);
  node->list.store(nullptr, std::memory_order_relaxed);
  return true;
}

JsCycleNode* NodeOf(BmObject* object) {
  if (auto* plain = dynamic_cast<JsObject*>(object)) return &plain->cycleNode;
  if (auto* array = dynamic_cast<JsArray*>(object)) return &array->cycleNode;
  return nullptr;
}

// The node of a child when the list it is on is `list`, else null.
JsCycleNode* NodeOn(BmObject* child, const JsCycleList* list) {
  JsCycleNode* node = NodeOf(child);
  return node != nullptr && node->list.load(std::memory_order_relaxed) == list ? node : nullptr;
}

// Calls visit with each object that a listed object's values hold.
template <typename Visit>
void ForEachChild(const JsCycleNode* node, Visit visit) {
  if (node->array) {
    const auto* array = static_cast<const JsArray*>(node->owner);
    for (uint64_t i = 0; i < array->Count(); ++i) {
      if (BmObject* object = array->ObjectAt(i)) visit(object);
    }
  } else {
    for (const JsMember* member : static_cast<JsObject*>(node->owner)->members.entries) {
      const BmVariant& value = member->value;
      if (value.kind == kKindObject && value.object != nullptr) visit(value.object);
    }
  }
}

// Takes the list's objects over for examination, each with a reference of
// its own; an object that is dying elsewhere is left to its destructor.
// False, with every node unlisted, when there is no room for the nodes.
bool TakeOver(JsCycleList* list, JsCycleList* examining, TArray<JsCycleNode*>* nodes) {
  std::lock_guard<std::mutex> lock(ListLock());
  const bool room = nodes->SetCount(list->count.load(std::memory_order_relaxed)) == 0;
  uint64_t taken = 0;
  for (JsCycleNode* node = list->head.next; node != &list->head;) {
    JsCycleNode* next = node->next;
    node->prev = node->next = nullptr;
    if (room && node->owner->TryAddRef()) {
      node->list.store(examining, std::memory_order_relaxed);
      node->trial = 0;
      node->live = false;
      (*nodes)[taken++] = node;
    } else {
      node->list.store(nullptr, std::memory_order_relaxed);
    }
    node = next;
  }
  list->head.prev = list->head.next = &list->head;
  list->count.store(0, std::memory_order_relaxed);
  if (room) (void)nodes->SetCount(taken);  // shrinking cannot fail
  return room;
}

// Marks live every node reached from one held from outside. False when the
// work list could not grow: the marking is then incomplete.
bool MarkLive(const TArray<JsCycleNode*>& nodes, const JsCycleList* examining) {
  TArray<JsCycleNode*> work;
  bool complete = true;
  auto reach = [&](JsCycleNode* node) {
    if (node->live) return;
    node->live = true;
    if (work.Append(node) != 0) complete = false;
  };
  for (JsCycleNode* node : nodes) {
    if (node->trial > 0) reach(node);
  }
  while (work.count > 0) {
    JsCycleNode* node = work[work.count - 1];
    (void)work.SetCount(work.count - 1);  // shrinking cannot fail
    ForEachChild(node, [&](BmObject* child) {
      if (JsCycleNode* reached = NodeOn(child, examining)) reach(reached);
    });
  }
  return complete;
}

// Trial deletion over the nodes, each holding the examination's reference.
void Examine(const TArray<JsCycleNode*>& nodes, const JsCycleList* examining) {
  for (JsCycleNode* node : nodes) node->trial = node->owner->RefCount() - 1;
  for (JsCycleNode* node : nodes) {
    ForEachChild(node, [&](BmObject* child) {
      if (JsCycleNode* held = NodeOn(child, examining)) --held->trial;
    });
  }
  for (JsCycleNode* node : nodes) {
    // More holders among the listed objects than references: some value
    // does not own its object, and nothing here can be trusted.
    if (node->trial < 0) return;
  }
  if (!MarkLive(nodes, examining)) return;
  // Emptying the unreachable ones breaks their cycles; the examination's
  // references keep each of them until the end.
  for (JsCycleNode* node : nodes) {
    if (node->live) continue;
    if (node->array) {
      static_cast<JsArray*>(node->owner)->RemoveAll();
    } else {
      static_cast<JsObject*>(node->owner)->RemoveAllMembers();
    }
  }
}

void ExamineRunList(JsCycleList* list) {
  JsCycleList examining;
  TArray<JsCycleNode*> nodes;
  if (!TakeOver(list, &examining, &nodes)) return;
  Examine(nodes, &examining);
  for (JsCycleNode* node : nodes) node->list.store(nullptr, std::memory_order_relaxed);
  for (JsCycleNode* node : nodes) node->owner->Release();  // frees the emptied ones
}

}  // namespace

void TrackCycles(JsCycleNode* node, BmObject* owner, bool array) {
  node->owner = owner;
  node->array = array;
  JsCycleList* list = &tRunList;
  if (list->depth == 0) return;
  std::lock_guard<std::mutex> lock(ListLock());
  node->prev = list->head.prev;
  node->next = &list->head;
  list->head.prev->next = node;
  list->head.prev = node;
  node->list.store(list, std::memory_order_relaxed);
  list->count.fetch_add(1, std::memory_order_relaxed);
}

void UntrackCycles(JsCycleNode* node) {
  if (node->list.load(std::memory_order_relaxed) == nullptr) return;
  std::lock_guard<std::mutex> lock(ListLock());
  (void)Unlink(node);  // a node under examination cannot be dying
}

void LeaveCycleCollection(BmObject* object) {
  std::lock_guard<std::mutex> lock(ListLock());
  JsCycleNode* first = NodeOf(object);
  if (first == nullptr || !Unlink(first)) return;
  TArray<JsCycleNode*> work;
  if (work.Append(first) != 0) return;
  while (work.count > 0) {
    JsCycleNode* node = work[work.count - 1];
    (void)work.SetCount(work.count - 1);  // shrinking cannot fail
    ForEachChild(node, [&](BmObject* child) {
      JsCycleNode* reached = NodeOf(child);
      if (reached == nullptr || !Unlink(reached)) return;
      (void)work.Append(reached);  // without room the rest stays listed
    });
  }
}

JsCycleRunScope::JsCycleRunScope() { ++tRunList.depth; }

JsCycleRunScope::~JsCycleRunScope() {
  JsCycleList* list = &tRunList;
  if (--list->depth == 0 && list->count.load(std::memory_order_relaxed) > 0) ExamineRunList(list);
}

uint64_t ListedCycleObjectsForTest() { return tRunList.count.load(std::memory_order_relaxed); }
