// What the connection workers' two files share: the pool of epoll sets
// and idle threads, and the steps each file takes for the other.
// connection_workers.cpp holds the records, parking, the deadline sweep and
// the threads' start and end; connection_watchdog.cpp the hand-over of a set
// to a leader (the followers' stack) and the watchdog. The design is told
// in web/connection_workers.h.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "net/tcp_listener.h"
#include "web/connection_workers.h"

// The place of one open connection in the set.
struct ConnectionRecord {
  // generation << 1 | waiting: the connection waits in the set for its
  // next bytes, and an event or the sweep may take it.
  std::atomic<uint64_t> state{0};
  std::atomic<uint64_t> deadline{0};  // read by the sweep without the state
  ConnectionWork work;                // written by the parker before the state says so
  bool watched = false;               // the socket is in its set (armed or not)
  bool addressCounted = false;        // counted among its client address's connections
  uint32_t address = 0;               // the client's, while it is counted
  uint32_t set = 0;                   // which of the pool's sets: for good
};

namespace connection_pool {

constexpr uint64_t kIdleSliceMs = 500;
// Connections are spread over a few epoll sets (one per two processors,
// up to kMaxSets: with fewer sets than processors a busy set's thread
// finds more of its connections ready at once and sleeps less, and the
// clients and the kernel keep processors of their own). One thread at a time waits on a set, its leader; when its
// connections' bytes come, the leader leaves to serve them and, once done,
// takes whatever else of its set is ready without sleeping, much as an
// event loop does. The other idle threads sleep in a stack, and the
// watchdog hands a set whose serving thread is busy for longer than
// kPromoteAfterMs (a page that waits on a database, a slow client) to one
// of them, so a slow request never holds up its set's other connections
// for long. A leader also accepts from the web ports (shared with their
// accept loops): a new connection whose first bytes are there already is
// served by the thread that was woken for it anyway.
constexpr uint32_t kMaxSets = 8;
constexpr uint64_t kPromoteAfterMs = 1;

struct alignas(64) WaitSet {
  int epoll = -1;
  std::atomic<int> led{0};             // 1 while a leader waits on it
  std::atomic<uint64_t> busySince{0};  // when its leader last left to serve; 0: nobody serves it
  std::atomic<int64_t> parked{0};      // connections waiting in it
  SharedListenView listens;           // the listening sockets it holds
};

// The waiting place of one follower: it sleeps on its own state word, so
// that handing it a set is one store and, only when it really sleeps, one
// wake-up. Records are never freed (an ending thread leaves its record to
// the next one): a late wake-up is at worst a spurious one.
enum : uint32_t {
  kFollowerAwake = 0,     // waiting, not asleep yet: a hand-over needs no wake-up
  kFollowerSleeping = 1,  // asleep on the word
  kFollowerHanded = 2,    // a set to lead is there
};

struct Follower {
  std::atomic<uint32_t> state{kFollowerAwake};
  uint32_t set = 0;  // written under the pool's lock before the state says so
};

struct WorkerPool {
  WaitSet sets[kMaxSets];
  std::atomic<uint32_t> setCount{0};  // 0 until the sets are made
  std::atomic<int64_t> connections{0};  // open: served or waiting
  std::atomic<int64_t> live{0};         // threads
  std::atomic<int64_t> idle{0};         // threads waiting for work, in all sets
  std::atomic<uint64_t> refused{0};
  std::atomic<uint64_t> longSteps{0};  // ShareSetBeforeLongWork's calls
  std::atomic<uint64_t> lastRefusalLog{0};
  std::atomic<uint64_t> nextSweep{0};
  std::atomic<uint64_t> maxThreads{1};  // "MAX-CONNECTION-THREADS", for the watchdog
  std::atomic<int64_t> starting{0};     // threads started to lead and not there yet
  std::atomic<uint64_t> threadEnds{0};  // threads that left the pool, ever
  std::atomic<bool> watchdog{false};    // running
  std::mutex lock;  // the lists
  std::vector<ConnectionRecord*> records;
  std::vector<ConnectionRecord*> freeRecords;
  // Open connections of each client address (MAX-CONNECTIONS-PER-ADDRESS).
  std::unordered_map<uint32_t, uint64_t> perAddress;
  std::vector<Follower*> followers;  // asleep or about to be; the last one is warmest
  std::vector<Follower*> spareFollowers;  // not taken by a live thread
  std::vector<Follower*> allFollowers;    // never freed
};

// The calling thread's follower record: Follow takes one, a thread that
// leaves the pool gives it back.
extern constinit thread_local Follower* tFollower;

// One pass of the deadline sweep when it is due, by whichever thread
// passes first.
void SweepWhenDue(WorkerPool* pool, uint64_t now);
// Counts one thread more unless the cap is reached.
bool CountThread(WorkerPool* pool);
// A pool thread for work, or with none (a thread that only waits); the
// caller counted it.
int StartWorker(const ConnectionWork& work);

// The leader's place of a set for a thread that found it without one.
bool ClaimLead(WaitSet* set);
// Gives a set that needs a leader one: the warmest follower, or a new
// thread (which finds the set itself) when none sleeps.
void Promote(WorkerPool* pool, uint32_t index);
// A set that needs a leader, claimed for the caller; -1 when none does.
int ClaimNeedySet(WorkerPool* pool, uint64_t now);
void StartWatchdog(WorkerPool* pool);
// Sleeps in the followers' stack until handed a set to lead (its index),
// or -1 when the thread is to end: enough others wait already, or the
// server stops. The most recently idled follower is handed the next set.
int Follow(WorkerPool* pool, int64_t keep);

}  // namespace connection_pool
