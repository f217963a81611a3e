function Main() {
  var s = '';
  for (var i = 0; i < 100000; i++) s += 'x';
  return s.length;
}
