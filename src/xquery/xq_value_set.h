// XqValueSet: the values of a sequence, asked for membership in constant
// time, with the equality of BmVariant::Equals. Used by intersect and
// except (the right side, and the values already answered), so that
// neither scans a sequence per value.
//
// Equals is not a plain key equality: an integer equals a real within
// 1e-10 of it, two reals within 1e-10 of each other are equal, an object
// stands for its own value and is always equal to itself, and dates compare
// across zones. The set keeps each kind apart, integers exactly, reals in
// buckets 1e-10 wide (with the smallest and largest value of each, which
// decide for a neighbour bucket), dates by their calendar day (a zone moves
// a date by less than a day, so a date is looked for in its day and the two
// beside it), and asks Equals itself wherever the key alone cannot decide.
//
// Values are copied in; an object added is held (one reference) for its
// identity until the set goes, so that no later object at the same address
// passes for it.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/bm_variant.h"

class BmObject;

class XqValueSet {
 public:
  XqValueSet() = default;
  XqValueSet(const XqValueSet&) = delete;
  XqValueSet& operator=(const XqValueSet&) = delete;
  ~XqValueSet();

  // 0, or 5 when memory runs out.
  [[nodiscard]] int Add(const BmVariant& value);
  // Whether some value added is Equals to value.
  bool Holds(const BmVariant& value) const;

 private:
  struct Span {
    double low;
    double high;
  };
  using Buckets = std::unordered_map<double, Span>;

  static void AddReal(Buckets* buckets, double value);
  static bool BucketsHold(const Buckets& buckets, double value);
  [[nodiscard]] int AddPrimitive(const BmVariant& value);
  bool HoldsPrimitive(const BmVariant& value) const;

  std::unordered_set<BmObject*> objects_;  // every object added, one reference each
  bool nullObject_ = false;                // an object value without its object
  bool undefined_ = false;                 // the undefined value itself
  bool objectUndefined_ = false;           // an object whose value is undefined
  bool null_ = false;
  bool true_ = false;
  bool false_ = false;
  std::unordered_set<int64_t> integers_;
  Buckets integersAsReals_;
  Buckets reals_;
  std::unordered_set<std::string> texts_;
  std::unordered_map<int64_t, std::vector<BmVariant>> datesByDay_;
};
