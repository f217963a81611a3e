function Main() {
  var c = new bench.Counter();
  for (var i = 0; i < 1000000; i++) c.Add(i);
  return c.n;
}
