function Check(i) { if (i % 10 == 0) throw 'bad'; return i; }
function Main() {
  var t = 0;
  var errors = 0;
  for (var i = 0; i < 100000; i++) {
    try { t += Check(i); } catch (e) { errors++; }
  }
  return t + ',' + errors;
}
