function Compare(a, b) { return a - b; }
function QSort(a, lo, hi, cmp) {
  if (lo >= hi) return 0;
  var p = a[hi];
  var i = lo;
  var t;
  for (var j = lo; j < hi; j++) {
    if (cmp(a[j], p) < 0) { t = a[i]; a[i] = a[j]; a[j] = t; i++; }
  }
  t = a[i]; a[i] = a[hi]; a[hi] = t;
  QSort(a, lo, i - 1, cmp);
  QSort(a, i + 1, hi, cmp);
  return 0;
}
function Main() {
  var a = [];
  var seed = 42;
  for (var i = 0; i < 20000; i++) { seed = (seed * 16807) % 2147483647; a.push(seed % 100000); }
  QSort(a, 0, a.length - 1, Compare);
  var ordered = 0;
  for (var k = 1; k < a.length; k++) if (a[k - 1] <= a[k]) ordered++;
  return a[0] + ',' + a[a.length - 1] + ',' + ordered;
}
