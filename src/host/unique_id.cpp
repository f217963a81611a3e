#include "host/unique_id.h"

#include <mutex>
#include <unordered_set>

#include "base/raise_error.h"
#include "platform/thread_random.h"
#include "platform/tick_clock.h"

std::atomic<uint64_t> UniqueNumberCounter{9999};

uint64_t TakeUniqueNumber() { return UniqueNumberCounter.fetch_add(1); }

namespace {

std::atomic<int> node_slot{-1};

// Random identifiers already issued, by window. The random part ORed into an
// identifier reaches bit 31, so two identifiers can only be equal when their
// bits from 32 up (the window, about 1.05 s of the clock) are equal. Keying
// the check by wall-clock seconds instead would miss equal identifiers issued
// on both sides of a second boundary. The window before the newest is kept
// too, for a thread that read the clock just before another moved on.
struct IssuedIds {
  std::mutex lock;
  uint64_t window = 0;
  std::unordered_set<uint64_t> current;
  std::unordered_set<uint64_t> previous;
};

IssuedIds& Issued() {
  static IssuedIds issued;
  return issued;
}

// xorshift128+ with the shift triple 23, 18, 5.
uint64_t XorShift128Plus(uint64_t state[2]) {
  uint64_t s1 = state[0];
  const uint64_t s0 = state[1];
  state[0] = s0;
  s1 ^= s1 << 23;
  state[1] = s1 ^ s0 ^ (s1 >> 18) ^ (s0 >> 5);
  return state[1] + s0;
}

struct UuidGenerator {
  std::mutex lock;
  uint64_t state[2] = {0, 0};
};

UuidGenerator& Uuids() {
  static UuidGenerator generator;
  return generator;
}

// One UUID text (36 characters) into out; false when the kernel's random
// source fails.
bool MakeUuidText(char out[36]) {
  uint8_t bytes[16];
  {
    UuidGenerator& g = Uuids();
    std::lock_guard<std::mutex> guard(g.lock);
    if (!platform::FillSecureRandom(g.state, sizeof(g.state))) return false;
    uint64_t words[2] = {XorShift128Plus(g.state), XorShift128Plus(g.state)};
    for (int i = 0; i < 16; ++i) bytes[i] = static_cast<uint8_t>(words[i / 8] >> (8 * (i % 8)));
  }
  static constexpr char kTemplate[] = "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx";
  static constexpr char kHex[] = "0123456789abcdef";
  int nibble = 0;
  auto next = [&] {
    uint8_t b = bytes[nibble / 2];
    uint8_t v = (nibble % 2 == 0) ? (b & 0x0f) : (b >> 4);
    ++nibble;
    return v;
  };
  for (int i = 0; i < 36; ++i) {
    char t = kTemplate[i];
    if (t == 'x') {
      out[i] = kHex[next()];
    } else if (t == 'y') {
      out[i] = "89ab"[next() & 3];
    } else {
      out[i] = t;
    }
  }
  return true;
}

// The newest clock-and-counter identifier issued. A clock reading plus a
// counter value can equal another thread's: a thread held between its two
// reads while 4096 other values are taken lands on a neighbour's sum. An
// identifier at or below the newest one takes the next value instead, so
// every one is issued once and they keep rising.
std::atomic<uint64_t> newest_ordered_id{0};

uint64_t IssueOrderedId(uint64_t candidate) {
  uint64_t newest = newest_ordered_id.load(std::memory_order_relaxed);
  uint64_t id;
  do {
    id = candidate > newest ? candidate : newest + 1;
  } while (!newest_ordered_id.compare_exchange_weak(newest, id, std::memory_order_relaxed));
  return id;
}

}  // namespace

uint64_t ComposeRandomId(uint64_t time_100ns, uint64_t random31, int slot) {
  uint64_t random_part = random31;
  if (slot >= 0) {
    // The top 24 bits of the 31-bit number, below the slot.
    random_part = (static_cast<uint64_t>(slot) << 24) | (random31 >> 7);
  }
  return ((time_100ns / 10u) << 12) | random_part;
}

namespace {

enum class IssueAnswer { kIssued, kTaken, kOlder };

// Issues id unless it was issued before. An id older than the windows kept
// is not checked: with accept_older it starts the windows again (the clock
// stepped back), else it answers kOlder, so that a thread held between its
// clock reading and the lock reads the clock again instead of making the
// others forget what they issued.
IssueAnswer IssueRandomId(uint64_t id, bool accept_older) {
  IssuedIds& issued = Issued();
  std::lock_guard<std::mutex> guard(issued.lock);
  uint64_t window = id >> 32;
  if (window == issued.window) {
    return issued.current.insert(id).second ? IssueAnswer::kIssued : IssueAnswer::kTaken;
  }
  if (window + 1 == issued.window) {
    return issued.previous.insert(id).second ? IssueAnswer::kIssued : IssueAnswer::kTaken;
  }
  if (window < issued.window && !accept_older) return IssueAnswer::kOlder;
  if (window == issued.window + 1) {
    issued.previous.swap(issued.current);
  } else {
    // The clock moved on by more than a window, or stepped back: what was
    // issued before is forgotten.
    issued.previous.clear();
  }
  issued.current.clear();
  issued.window = window;
  issued.current.insert(id);
  return IssueAnswer::kIssued;
}

}  // namespace

bool TryIssueRandomId(uint64_t id) { return IssueRandomId(id, true) == IssueAnswer::kIssued; }

uint64_t MakeUniqueID(bool random) {
  if (!random) return IssueOrderedId((platform::GetSteadyNanoseconds() << 12) + TakeUniqueNumber());
  bool read_older = false;
  for (;;) {
    uint64_t r = static_cast<uint64_t>(platform::ThreadRand()) * 65536u +
                 static_cast<uint64_t>(platform::ThreadRand());
    uint64_t id = ComposeRandomId(platform::GetSystemTime100ns(), r,
                                  node_slot.load(std::memory_order_relaxed));
    // A second older reading in a row is the clock's own step back.
    const IssueAnswer answer = IssueRandomId(id, read_older);
    if (answer == IssueAnswer::kIssued) return id;
    read_older = answer == IssueAnswer::kOlder;
  }
}

int SetUniqueIDSlot(int slot) {
  if (slot < -1 || slot > 255) return 3;
  node_slot.store(slot);
  return 0;
}

int GetUniqueIDSlot() { return node_slot.load(); }

int MakeUniqueStrID(uint32_t length, BmStr* out) {
  out->Free();
  if (length == 0) return 0;
  uint32_t uuids = (length + 35) / 36;
  BmStr text;
  if (int status = text.SetLength(static_cast<uint64_t>(uuids) * 36)) return status;
  for (uint32_t i = 0; i < uuids; ++i) {
    if (!MakeUuidText(text.data + i * 36)) return RaiseError("Unable to read random bytes");
  }
  (void)text.SetLength(length);  // shrinking cannot fail
  *out = static_cast<BmStr&&>(text);
  return 0;
}

int64_t RandomInRange(int64_t a, int64_t b) {
  double c = platform::ThreadRand();
  double divisor = 32768.0;
  // b - a without signed overflow; a reversed range counts as a small one.
  auto span = static_cast<int64_t>(static_cast<uint64_t>(b) - static_cast<uint64_t>(a));
  if (span >= 65536) {
    c = c * 65536.0 + platform::ThreadRand();
    divisor = 2147483648.0;
  }
  return a + static_cast<int64_t>((static_cast<double>(span) + 1.0) * c / divisor);
}

uint64_t RandomInRangeCoarse(uint64_t a, uint64_t b) {
  double r = platform::ThreadRand();
  return a + static_cast<uint64_t>(r * static_cast<double>(b - a) / 32767.0 + 0.5);
}
