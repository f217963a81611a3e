function Apply(f, x) { return f(x); }
function Main() {
  var k = 3;
  function Add(a) { return a + k; }
  var t = 0;
  for (var i = 0; i < 300000; i++) t += Apply(Add, i);
  return t;
}
