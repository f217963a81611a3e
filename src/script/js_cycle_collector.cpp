#include "script/js_cycle_collector.h"

#include <cassert>
#include <cstddef>
#include <mutex>
#include <thread>

#include "base/t_array.h"
#include "script/js_array.h"
#include "script/js_object.h"

// The run list of a thread: a ring through a sentinel node, guarded by its
// own lock. The lock is a flag rather than a mutex: it is held for a few
// pointer writes, and the thread that owns the list is nearly always the
// only one that takes it.
struct JsCycleList {
  JsCycleNode head;
  std::atomic<bool> locked{false};
  // Changed under the lock; read without it by the owning thread, which
  // alone adds to the list.
  std::atomic<uint64_t> count{0};
  uint32_t depth = 0;            // runs entered on the owning thread
  JsCycleList* spare = nullptr;  // the pool's link while no thread owns it

  JsCycleList() { head.prev = head.next = &head; }

  void Lock() {
    if (!locked.exchange(true, std::memory_order_acquire)) return;
    LockSlow();
  }
  void Unlock() { locked.store(false, std::memory_order_release); }

 private:
  [[gnu::noinline]] void LockSlow() {
    for (uint32_t spins = 0;; ++spins) {
      if (!locked.load(std::memory_order_relaxed) &&
          !locked.exchange(true, std::memory_order_acquire)) {
        return;
      }
      // A holder that lost its processor keeps the lock a while.
      if (spins >= 64) std::this_thread::yield();
    }
  }
};

namespace {

constexpr uintptr_t kExamined = 1;  // the low bit of an examination's mark

// Lists whose thread ended, for threads to come; never freed.
std::mutex& PoolLock() {
  static std::mutex lock;
  return lock;
}
JsCycleList* gSpareLists = nullptr;

// The calling thread's list; null until its first run.
thread_local JsCycleList* tList = nullptr;
// Set when the thread's list owner has ended: a run after that gives its
// list back itself.
thread_local bool tOwnerEnded = false;

// The thread's list (empty: the outermost run empties it when it ends) to
// the pool.
void GiveBackList(JsCycleList* list) {
  std::lock_guard<std::mutex> lock(PoolLock());
  list->spare = gSpareLists;
  gSpareLists = list;
  tList = nullptr;
}

// Gives the thread's list back to the pool when the thread ends.
struct ThreadListOwner {
  ~ThreadListOwner() {
    tOwnerEnded = true;
    if (tList != nullptr) GiveBackList(tList);
  }
};

[[gnu::noinline]] JsCycleList* AttachList() {
  JsCycleList* list = nullptr;
  {
    std::lock_guard<std::mutex> lock(PoolLock());
    if (gSpareLists != nullptr) {
      list = gSpareLists;
      gSpareLists = list->spare;
      list->spare = nullptr;
    }
  }
  if (list == nullptr) list = new JsCycleList();
  if (!tOwnerEnded) {
    static thread_local ThreadListOwner owner;
    (void)&owner;
  }
  tList = list;
  return list;
}

uintptr_t Address(const JsCycleList* list) { return reinterpret_cast<uintptr_t>(list); }

// Takes a node off its ring; the caller holds the lock of list, which the
// node names.
void UnlinkLocked(JsCycleNode* node, JsCycleList* list) {
  node->prev->next = node->next;
  node->next->prev = node->prev;
  node->prev = node->next = nullptr;
  list->count.store(list->count.load(std::memory_order_relaxed) - 1, std::memory_order_relaxed);
  node->list.store(0, std::memory_order_relaxed);
}

// Takes a listed node off its ring under its list's lock; false when it is
// on none (not listed, or held by an examination, which lets it go at its
// end). A node leaves its list only for none or for an examination, never
// for another list, so the second look under the lock is the last.
bool Unlink(JsCycleNode* node) {
  const uintptr_t named = node->list.load(std::memory_order_acquire);
  if (named == 0 || (named & kExamined) != 0) return false;
  auto* list = reinterpret_cast<JsCycleList*>(named);
  list->Lock();
  const bool listed = node->list.load(std::memory_order_relaxed) == named;
  if (listed) UnlinkLocked(node, list);
  list->Unlock();
  return listed;
}

// The object whose cycleNode node is: it lies at a fixed distance before
// the node.
BmObject* OwnerOf(const JsCycleNode* node) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
  constexpr size_t kObjectOffset = offsetof(JsObject, cycleNode);
  constexpr size_t kArrayOffset = offsetof(JsArray, cycleNode);
#pragma GCC diagnostic pop
  char* place = reinterpret_cast<char*>(const_cast<JsCycleNode*>(node));
  if (node->array) return reinterpret_cast<JsArray*>(place - kArrayOffset);
  return reinterpret_cast<JsObject*>(place - kObjectOffset);
}

JsCycleNode* NodeOf(BmObject* object) {
  if (auto* plain = dynamic_cast<JsObject*>(object)) return &plain->cycleNode;
  if (auto* array = dynamic_cast<JsArray*>(object)) return &array->cycleNode;
  return nullptr;
}

// The node of a child when the examination that mark names holds it, else
// null.
JsCycleNode* NodeOn(BmObject* child, uintptr_t mark) {
  JsCycleNode* node = NodeOf(child);
  return node != nullptr && node->list.load(std::memory_order_relaxed) == mark ? node : nullptr;
}

// Calls visit with each object that a listed object's values hold.
template <typename Visit>
void ForEachChild(const JsCycleNode* node, Visit visit) {
  if (node->array) {
    const auto* array = static_cast<const JsArray*>(OwnerOf(node));
    for (uint64_t i = 0; i < array->Count(); ++i) {
      if (BmObject* object = array->ObjectAt(i)) visit(object);
    }
  } else {
    for (const JsMember* member : static_cast<JsObject*>(OwnerOf(node))->members.entries) {
      const BmVariant& value = member->value;
      if (value.kind == kKindObject && value.object != nullptr) visit(value.object);
    }
  }
}

// Takes the list's objects over for examination, each with a reference of
// its own, marked with mark; an object that is dying elsewhere is left to
// its destructor. False, with every node unlisted, when there is no room
// for the nodes.
bool TakeOver(JsCycleList* list, uintptr_t mark, TArray<JsCycleNode*>* nodes) {
  list->Lock();
  const bool room = nodes->SetCount(list->count.load(std::memory_order_relaxed)) == 0;
  uint64_t taken = 0;
  for (JsCycleNode* node = list->head.next; node != &list->head;) {
    JsCycleNode* next = node->next;
    node->prev = node->next = nullptr;
    if (room && OwnerOf(node)->TryAddRef()) {
      node->list.store(mark, std::memory_order_relaxed);
      node->trial = 0;
      node->live = false;
      (*nodes)[taken++] = node;
    } else {
      node->list.store(0, std::memory_order_relaxed);
    }
    node = next;
  }
  list->head.prev = list->head.next = &list->head;
  list->count.store(0, std::memory_order_relaxed);
  list->Unlock();
  if (room) (void)nodes->SetCount(taken);  // shrinking cannot fail
  return room;
}

// Marks live every node reached from one held from outside. False when the
// work list could not grow: the marking is then incomplete.
bool MarkLive(const TArray<JsCycleNode*>& nodes, uintptr_t mark) {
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
      if (JsCycleNode* reached = NodeOn(child, mark)) reach(reached);
    });
  }
  return complete;
}

// Trial deletion over the nodes, each holding the examination's reference.
void Examine(const TArray<JsCycleNode*>& nodes, uintptr_t mark) {
  for (JsCycleNode* node : nodes) node->trial = OwnerOf(node)->RefCount() - 1;
  for (JsCycleNode* node : nodes) {
    ForEachChild(node, [&](BmObject* child) {
      if (JsCycleNode* held = NodeOn(child, mark)) --held->trial;
    });
  }
  for (JsCycleNode* node : nodes) {
    // More holders among the listed objects than references: some value
    // does not own its object, and nothing here can be trusted.
    if (node->trial < 0) return;
  }
  if (!MarkLive(nodes, mark)) return;
  // Emptying the unreachable ones breaks their cycles; the examination's
  // references keep each of them until the end.
  for (JsCycleNode* node : nodes) {
    if (node->live) continue;
    if (node->array) {
      static_cast<JsArray*>(OwnerOf(node))->RemoveAll();
    } else {
      static_cast<JsObject*>(OwnerOf(node))->RemoveAllMembers();
    }
  }
}

void ExamineRunList(JsCycleList* list) {
  // The address of a local of this examination, odd: nested examinations
  // (a destructor that runs a script) mark their nodes apart.
  char token = 0;
  const uintptr_t mark = reinterpret_cast<uintptr_t>(&token) | kExamined;
  TArray<JsCycleNode*> nodes;
  if (!TakeOver(list, mark, &nodes)) return;
  Examine(nodes, mark);
  for (JsCycleNode* node : nodes) node->list.store(0, std::memory_order_release);
  for (JsCycleNode* node : nodes) OwnerOf(node)->Release();  // frees the emptied ones
}

}  // namespace

void TrackCycles(JsCycleNode* node, [[maybe_unused]] BmObject* owner, bool array) {
  node->array = array;
  assert(OwnerOf(node) == owner);
  JsCycleList* list = tList;
  if (list == nullptr || list->depth == 0) return;
  list->Lock();
  node->prev = list->head.prev;
  node->next = &list->head;
  list->head.prev->next = node;
  list->head.prev = node;
  node->list.store(Address(list), std::memory_order_relaxed);
  list->count.store(list->count.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  list->Unlock();
}

void UntrackCycles(JsCycleNode* node) {
  if (node->list.load(std::memory_order_relaxed) == 0) return;
  (void)Unlink(node);  // a node under examination cannot be dying
}

void LeaveCycleCollection(BmObject* object) {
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

JsCycleRunScope::JsCycleRunScope() {
  JsCycleList* list = tList;
  if (list == nullptr) list = AttachList();
  ++list->depth;
}

JsCycleRunScope::~JsCycleRunScope() {
  JsCycleList* list = tList;
  if (--list->depth != 0) return;
  if (list->count.load(std::memory_order_relaxed) > 0) ExamineRunList(list);
  // A run after the thread's owner ended keeps no list past its end. The
  // examination may have run scripts on the same list, whose end then gave
  // it back already (and another thread may own it now).
  if (tOwnerEnded && tList == list && list->depth == 0) GiveBackList(list);
}

uint64_t ListedCycleObjectsForTest() {
  return tList != nullptr ? tList->count.load(std::memory_order_relaxed) : 0;
}
