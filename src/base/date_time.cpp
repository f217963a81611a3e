/*
 * Packs, shifts and compares date values held in eight bytes. Differences and comparisons first
 * bring both values into one zone through ConvertDateToZone, which resolves the local-zone marker
 * and moves the fields by the gap between the zones; the fields are then subtracted as seconds or
 * compared from the year downwards. CompareDateTimeFields and EqualsExactly shift nothing and work
 * on the fields as written.
 */
#include "base/date_time.h"

#include <bit>

#include "base/local_time.h"
#include "base/number_text.h"
#include "platform/civil_calendar.h"

DateTime DateTime::Make(int year, int month, int day, int hour, int minute, int second, int zone) {
  DateTime d;
  d.year = static_cast<uint16_t>(year);
  d.month = static_cast<uint8_t>(month);
  d.day = static_cast<uint8_t>(day);
  d.hour = static_cast<uint8_t>(hour);
  d.minute = static_cast<uint8_t>(minute);
  d.second = static_cast<uint8_t>(second);
  d.flags = kNoWeekday;
  d.SetZone(zone);
  return d;
}

int DateTime::Zone() const {
  const int magnitude = flags >> 4;
  return (flags & 8) != 0 ? -magnitude : magnitude;
}

void DateTime::SetZone(int zone) {
  // Zone -5 gives 0x50 with the sign bit 8, so 0x58; with weekday 7 the flags become 0x5F, which
  // Zone() reads back as magnitude 5, negative.
  const int bits = zone >= 0 ? zone << 4 : ((-zone) << 4) | 8;
  flags = static_cast<uint8_t>((flags & 7) | (bits & 0xF8));
}

uint64_t DateTime::ToWord() const { return std::bit_cast<uint64_t>(*this); }

DateTime DateTime::FromWord(uint64_t word) { return std::bit_cast<DateTime>(word); }

namespace {

int ResolveZone(int zone) { return zone == DateTime::kLocalZone ? ResolveLocalZone() : zone; }

// Seconds since 1970 of the fields read as UTC; the zone is not applied.
int64_t FieldSeconds(const DateTime& d) {
  return platform::SecondsFromCivil(d.year, d.month, d.day, DateTime::FieldOrZero(d.hour),
                                    DateTime::FieldOrZero(d.minute),
                                    DateTime::FieldOrZero(d.second));
}

// Read as signed, 255 becomes -1, so a field that is not given sorts before 0.
int SignedByte(uint8_t v) { return static_cast<int8_t>(v); }

}  // namespace

bool DateTime::EqualsExactly(const DateTime& a, const DateTime& b) {
  if (a.year != b.year || a.month != b.month || a.day != b.day || a.hour != b.hour) return false;
  // The hours are equal at this point, so neither value has a time, and zone, minute and second no
  // longer matter.
  if (a.hour == kNoTime) return true;
  if (a.Zone() != b.Zone() || a.minute != b.minute) return false;
  return a.second == b.second || DateTime::FieldOrZero(a.second) == DateTime::FieldOrZero(b.second);
}

DateTime ConvertDateToZone(const DateTime& value, int zone) {
  if (!value.HasTime()) return value;
  const int target = ResolveZone(zone);
  const int own = ResolveZone(value.Zone());
  if (target == own) return value;
  DateTime moved;
  // Going from +3 to -5 adds -8 * 3600 = -28800 seconds: 12:00 at +03:00 becomes 04:00 at -05:00.
  if (DateAddSeconds(value, (target - own) * 3600, &moved) != 0) return value;
  moved.SetZone(target);
  return moved;
}

int32_t DateTime::DiffSeconds(const DateTime& a, const DateTime& b) {
  DateTime x = a;
  DateTime y = b;
  if (x.Zone() != y.Zone()) {
    // The shift goes towards a concrete zone: y moves to the zone of x unless x carries the local
    // marker, in which case x moves to the zone of y.
    if (x.Zone() != kLocalZone) {
      y = ConvertDateToZone(y, x.Zone());
    } else {
      x = ConvertDateToZone(x, y.Zone());
    }
  }
  return static_cast<int32_t>(FieldSeconds(x) - FieldSeconds(y));
}

int CompareDateTimeFields(const DateTime& a, const DateTime& b) {
  // Two empty dates are equal whatever their fields hold. If only one is empty, its year is the
  // lower one and it sorts first.
  if (a.IsEmpty() && b.IsEmpty()) return 0;
  if (a.year != b.year) return int{a.year} - int{b.year};
  if (a.month != b.month) return int{a.month} - int{b.month};
  if (a.day != b.day) return int{a.day} - int{b.day};
  if (a.hour != b.hour) return SignedByte(a.hour) - SignedByte(b.hour);
  if (a.hour == DateTime::kNoTime) return 0;
  if (a.minute != b.minute) return SignedByte(a.minute) - SignedByte(b.minute);
  return SignedByte(a.second) - SignedByte(b.second);
}

int CompareDateTimes(const DateTime& a, const DateTime& b) {
  if (!a.HasTime() && !b.HasTime()) return CompareDateTimeFields(a, b);
  DateTime x = a;
  DateTime y = b;
  // The tie decides only when every compared field is equal: a bare date against 00:00:00 local
  // time on the same day gives -1, and 1 with the arguments swapped.
  int tie = 0;
  auto to_local_midnight = [](DateTime* d) {
    d->hour = 0;
    d->minute = 0;
    d->second = 0;
    d->SetZone(DateTime::kLocalZone);
  };
  if (!x.HasTime()) {
    to_local_midnight(&x);
    tie = -1;
  } else if (!y.HasTime()) {
    to_local_midnight(&y);
    tie = 1;
  }
  if (x.Zone() != y.Zone()) {
    if (x.Zone() != DateTime::kLocalZone) {
      y = ConvertDateToZone(y, x.Zone());
    } else {
      x = ConvertDateToZone(x, y.Zone());
    }
  }
  if (x.IsEmpty() && y.IsEmpty()) return tie;
  if (x.year != y.year) return int{x.year} - int{y.year};
  if (x.month != y.month) return int{x.month} - int{y.month};
  if (x.day != y.day) return int{x.day} - int{y.day};
  if (x.hour != y.hour) return SignedByte(x.hour) - SignedByte(y.hour);
  if (x.minute != y.minute) return SignedByte(x.minute) - SignedByte(y.minute);
  if (x.second != y.second) return SignedByte(x.second) - SignedByte(y.second);
  return tie;
}

BmStr FormatZoneOffset(int hours) {
  // Widening to 64 bits before the negation keeps the lowest int value from overflowing.
  const uint64_t magnitude = hours < 0 ? -static_cast<int64_t>(hours) : hours;
  BmStr text = StrConcatText(hours < 0 ? "-" : "+", FormatUInt(magnitude, 2));
  return StrConcat(text, BmStr::FromText(":00"));
}
