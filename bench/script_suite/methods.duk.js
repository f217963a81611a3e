function Counter() { this.n = 0; }
Counter.prototype.Add = function (x) { this.n += x; return this.n; };
function Main() {
  var c = new Counter();
  for (var i = 0; i < 1000000; i++) c.Add(i);
  return c.n;
}
