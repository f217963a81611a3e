// Freeing plain objects and arrays that hold themselves.
//
// Reference counts never free a cycle (`o.z = o`, `a[1] = a`, a tree whose
// nodes keep their parent). While a top-level script run is in progress on
// a thread (JsCycleRunScope), every JsObject and JsArray made by their New
// on that thread is listed in the thread's run list; an object that dies
// takes itself off. When the top-level run ends, the listed objects still
// alive are examined by trial deletion: an object's count less the
// references that other listed objects hold says whether anything outside
// the list still holds it. Those held from outside stay, with every listed
// object they reach; the others can only reach one another and are freed.
// The list is then empty: survivors are not examined again.
//
// What is not found: a cycle closed after the run that made its objects
// ended, and one that runs through an object of another class (a function,
// a class object, a session). Those objects stay, as before.
//
// Threads: each thread's list has a lock of its own, so that listing and
// unlisting the objects a thread makes and drops (every object of a run
// passes twice) meets no other thread; an object may still die on any
// thread, which then takes the lock of the list its node names. Lists are
// never freed (a thread's list goes back to a pool when the thread ends), so
// a thread that read a node's list just before it changed still locks a
// live lock, and looks again under it. The examination reads the members of
// the listed objects without their owners' cooperation, so an object handed
// to another thread must be taken off first (LeaveCycleCollection): plain
// objects and arrays have no lock of their own. The examination holds a
// reference on each object it reads, so none can die under it.
#pragma once

#include <atomic>
#include <cstdint>

class BmObject;
struct JsCycleList;

// The listing of one JsObject or JsArray: the member cycleNode of each,
// which is how the collector finds the object from the node. prev and next
// are guarded by the lock of the list that `list` names.
struct JsCycleNode {
  JsCycleNode* prev = nullptr;
  JsCycleNode* next = nullptr;
  // 0: not listed; a JsCycleList's address: on that list's ring; an odd
  // value: held by the examination that the value marks (on no ring).
  std::atomic<uintptr_t> list{0};
  int32_t trial = 0;  // the examination's count
  bool array = false;  // the owner is a JsArray, else a JsObject
  bool live = false;

  JsCycleNode() = default;
  JsCycleNode(const JsCycleNode&) = delete;
  JsCycleNode& operator=(const JsCycleNode&) = delete;
};

// Lists a new object of the calling thread when a top-level run is in
// progress there; owner is the JsObject or the JsArray (array true) whose
// cycleNode node is.
void TrackCycles(JsCycleNode* node, BmObject* owner, bool array);
// Takes the node off its list; nothing when it is not listed. Any thread.
void UntrackCycles(JsCycleNode* node);
// Takes object and every listed plain object or array it reaches off their
// lists, for objects that another thread or a shared store will hold.
void LeaveCycleCollection(BmObject* object);

// Marks a script run; the outermost one on a thread lists the objects made
// while it lasts and examines them when it ends.
class JsCycleRunScope {
 public:
  JsCycleRunScope();
  ~JsCycleRunScope();
  JsCycleRunScope(const JsCycleRunScope&) = delete;
  JsCycleRunScope& operator=(const JsCycleRunScope&) = delete;
};

// Test seam: the objects listed for the calling thread's run.
uint64_t ListedCycleObjectsForTest();
