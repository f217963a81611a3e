/*
 * Gathers values into one container or flag per kind and answers membership by hash lookup. Add
 * and Holds take the same path: an object is tried by identity, then replaced by its own value,
 * which goes to AddPrimitive or HoldsPrimitive. Those two switches have to stay in step, because a
 * value is found only under the key it was stored by. BucketOf and DayOf make the keys for reals
 * and dates.
 */
#include "xquery/xq_value_set.h"

#include <cmath>
#include <new>

#include "base/bm_object.h"

namespace {

// The width of a real bucket: the tolerance of Equals.
constexpr double kRealTolerance = 1e-10;
// From here on neighbouring doubles lie more than the tolerance apart, so
// a real is its own bucket.
constexpr double kExactFrom = 4.5e15;

// Rounds down, not towards zero, so the buckets on both sides of zero are equally wide: 2.5e-10
// falls in bucket 2, -0.5e-10 in bucket -1.
double BucketOf(double value) {
  return std::fabs(value) < kExactFrom ? std::floor(value / kRealTolerance) : value;
}

// Days since 1970-01-01 of a calendar date; every empty date shares one key.
int64_t DayOf(const DateTime& date) {
  if (date.IsEmpty()) return INT64_MIN;
  const int64_t month = date.month == 0 ? 1 : date.month;
  const int64_t day = date.day == 0 ? 1 : date.day;
  // The year is counted from March, which puts a leap day at its end: January 1970 belongs to
  // 1969.
  const int64_t year = static_cast<int64_t>(date.year) - (month <= 2 ? 1 : 0);
  const int64_t era = year / 400;
  const int64_t year_of_era = year - era * 400;
  // Counted from March as month 0, the months start at days 0, 31, 61 and so on: (153 * 2 + 2) / 5
  // is 61 for May.
  const int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  // 400 years have 146097 days. For 1970-01-01 the era is 4 and the day of era 135080, so 584388 +
  // 135080 - 719468 gives 0.
  return era * 146097 + day_of_era - 719468;
}

}  // namespace

// The two extremes are enough: a value in the bucket below is nearest to low, one in the bucket
// above nearest to high.
void XqValueSet::AddReal(Buckets* buckets, double value) {
  const auto [entry, added] = buckets->try_emplace(BucketOf(value), Span{value, value});
  if (added) return;
  entry->second.low = std::fmin(entry->second.low, value);
  entry->second.high = std::fmax(entry->second.high, value);
}

bool XqValueSet::BucketsHold(const Buckets& buckets, double value) {
  if (buckets.empty()) return false;
  const double bucket = BucketOf(value);
  // Values closer than the tolerance can lie on two sides of a bucket border: 0.9e-10 is in bucket
  // 0, 1.1e-10 in bucket 1.
  for (const double key : {bucket - 1, bucket, bucket + 1}) {
    const auto entry = buckets.find(key);
    if (entry == buckets.end()) continue;
    if (std::fabs(entry->second.low - value) < kRealTolerance ||
        std::fabs(entry->second.high - value) < kRealTolerance) {
      return true;
    }
  }
  return false;
}

XqValueSet::~XqValueSet() {
  for (BmObject* object : objects_) object->Release();
}

int XqValueSet::Add(const BmVariant& value) {
  try {
    if (value.kind != kKindObject) return AddPrimitive(value);
    if (value.object == nullptr) {
      nullObject_ = true;
      return 0;
    }
    // Only a first insertion takes a reference, matching the single Release in the destructor; an
    // insertion that throws takes none.
    if (objects_.insert(value.object).second) value.object->AddRef();
    BmVariant own;
    // A value that cannot be read is no failure here: the object is already in the set and is
    // still found by identity.
    if (value.object->GetValue(&own) != 0) return 0;
    if (own.kind == kKindObject) {
      ReleaseValueObject(own);
      return 0;  // equal to itself only
    }
    if (own.kind == kKindUndefined) {
      objectUndefined_ = true;
      return 0;
    }
    return AddPrimitive(own);
  } catch (const std::bad_alloc&) {
    return 5;
  }
}

// Catches nothing itself: a failed allocation passes up to Add, which turns it into 5.
int XqValueSet::AddPrimitive(const BmVariant& value) {
  switch (value.kind) {
    case kKindUndefined:
      undefined_ = true;
      break;
    case kKindNull:
      null_ = true;
      break;
    case kKindBool:
      (value.boolean ? true_ : false_) = true;
      break;
    case kKindInteger:
      integers_.insert(value.integer);
      // Stored a second time as a double for reals to find. Integers never ask this copy, as large
      // neighbours such as 9007199254740992 and 9007199254740993 become the same double.
      AddReal(&integersAsReals_, static_cast<double>(value.integer));
      break;
    case kKindReal:
      AddReal(&reals_, value.real);
      break;
    case kKindString:
      texts_.emplace(value.text.Text(), value.text.length);
      break;
    case kKindDate:
      datesByDay_[DayOf(value.date)].push_back(value);
      break;
    default:
      break;
  }
  return 0;
}

bool XqValueSet::Holds(const BmVariant& value) const {
  if (value.kind != kKindObject) {
    // The undefined value equals only itself, never an object's value.
    if (value.kind == kKindUndefined) return undefined_;
    return HoldsPrimitive(value);
  }
  if (value.object == nullptr) return nullObject_;
  if (objects_.count(value.object) != 0) return true;
  BmVariant own;
  if (value.object->GetValue(&own) != 0) return false;
  if (own.kind == kKindObject) {
    ReleaseValueObject(own);
    return false;
  }
  if (own.kind == kKindUndefined) return objectUndefined_;
  return HoldsPrimitive(own);
}

bool XqValueSet::HoldsPrimitive(const BmVariant& value) const {
  switch (value.kind) {
    case kKindNull:
      return null_;
    case kKindBool:
      return value.boolean ? true_ : false_;
    case kKindInteger:
      return integers_.count(value.integer) != 0 ||
             BucketsHold(reals_, static_cast<double>(value.integer));
    case kKindReal:
      return BucketsHold(reals_, value.real) || BucketsHold(integersAsReals_, value.real);
    case kKindString:
      return texts_.count(std::string(value.text.Text(), value.text.length)) != 0;
    case kKindDate: {
      const int64_t day = DayOf(value.date);
      // An empty date repeats its own key, since INT64_MIN - 1 would overflow.
      const int64_t days[] = {day, day == INT64_MIN ? day : day - 1,
                              day == INT64_MIN ? day : day + 1};
      for (const int64_t key : days) {
        const auto entry = datesByDay_.find(key);
        if (entry == datesByDay_.end()) continue;
        for (const BmVariant& date : entry->second) {
          if (date.Equals(value)) return true;
        }
      }
      return false;
    }
    default:
      return false;
  }
}
