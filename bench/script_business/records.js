// 10,000 records: filtered, grouped by department, projected into new
// records, merge-sorted with compare functions and searched by key.
function Div(a, b) { return (a - a % b) / b; }
function Next(state) { state.seed = (state.seed * 16807) % 2147483647; return state.seed; }
function MergeSort(items, compare) {
  var n = items.length;
  var from = items;
  var to = [];
  var width, lo, mid, hi, i, j, k, t;
  for (i = 0; i < n; i++) to.push(items[i]);
  for (width = 1; width < n; width = width * 2) {
    for (lo = 0; lo < n; lo = lo + 2 * width) {
      mid = lo + width < n ? lo + width : n;
      hi = lo + 2 * width < n ? lo + 2 * width : n;
      i = lo; j = mid; k = lo;
      while (i < mid && j < hi) {
        if (compare(from[j], from[i]) < 0) { to[k] = from[j]; j++; } else { to[k] = from[i]; i++; }
        k++;
      }
      while (i < mid) { to[k] = from[i]; i++; k++; }
      while (j < hi) { to[k] = from[j]; j++; k++; }
    }
    t = from; from = to; to = t;
  }
  return from;
}
function ByDeptPayName(a, b) {
  if (a.dept != b.dept) return a.dept < b.dept ? -1 : 1;
  if (a.pay != b.pay) return b.pay - a.pay;
  if (a.name != b.name) return a.name < b.name ? -1 : 1;
  return a.id - b.id;
}
function ById(a, b) { return a.id - b.id; }
function FindById(sorted, id) {
  var lo = 0;
  var hi = sorted.length - 1;
  var mid;
  while (lo <= hi) {
    mid = Div(lo + hi, 2);
    if (sorted[mid].id == id) return mid;
    if (sorted[mid].id < id) lo = mid + 1; else hi = mid - 1;
  }
  return -1;
}
function Main() {
  var depts = ['sales', 'support', 'finance', 'legal', 'research', 'logistics', 'marketing', 'it'];
  var cities = ['Oslo', 'Lyon', 'Porto', 'Graz', 'Turku', 'Gent', 'Brno', 'Cork'];
  var first = ['Ann', 'Bo', 'Cleo', 'Dag', 'Eva', 'Finn', 'Gro', 'Hal', 'Ida', 'Jon', 'Kim', 'Liv'];
  var state = {seed: 1234567};
  var records = [];
  var i, r, g, p, found, sorted, byId, projected;
  var checksum = 0;
  for (i = 0; i < 10000; i++) {
    records.push({id: (Next(state) % 900000) * 10 + i % 10, name: first[Next(state) % 12] + ' ' + i,
                  dept: depts[Next(state) % 8], city: cities[Next(state) % 8],
                  salary: 250000 + Next(state) % 600000, age: 20 + Next(state) % 45,
                  active: Next(state) % 10 != 0});
  }
  var counts = [];
  var sums = [];
  for (g = 0; g < depts.length; g++) { counts.push(0); sums.push(0); }
  for (var round = 0; round < 3; round++) {
    projected = [];
    for (i = 0; i < records.length; i++) {
      r = records[i];
      if (r.active && r.age >= 25 + round && r.city != 'Gent') {
        projected.push({id: r.id, name: r.name, dept: r.dept, pay: r.salary * 12 + r.age * 100});
      }
    }
    for (i = 0; i < projected.length; i++) {
      p = projected[i];
      for (g = 0; g < depts.length; g++) {
        if (depts[g] == p.dept) { counts[g]++; sums[g] += p.pay; break; }
      }
    }
    sorted = MergeSort(projected, ByDeptPayName);
    byId = MergeSort(projected, ById);
    found = 0;
    for (i = 0; i < 20000; i++) {
      if (FindById(byId, (Next(state) % 900000) * 10 + i % 10) >= 0) found++;
    }
    for (i = 0; i < byId.length; i += 7) {
      if (FindById(byId, byId[i].id) == i) found++;
    }
    checksum = (checksum * 31 + projected.length * 7 + found) % 1000000007;
    for (i = 0; i < sorted.length; i += 97) {
      checksum = (checksum * 31 + sorted[i].pay % 1000003 + sorted[i].name.length) % 1000000007;
    }
  }
  return checksum + ',' + counts.join('/') + ',' + sums.join('/') + ',' + sorted[0].name + ',' +
         sorted[sorted.length - 1].name;
}
