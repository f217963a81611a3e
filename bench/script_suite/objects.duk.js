function Main() {
  var t = 0;
  var p;
  for (var i = 0; i < 200000; i++) {
    p = {x: i, y: i + 1, name: 'p'};
    t += p.x + p.y;
  }
  return t;
}
