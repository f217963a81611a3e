function Main() {
  var t = 0;
  var a;
  for (var i = 0; i < 50000; i++) {
    a = new bench.Account();
    a.Deposit(i);
    a.Deposit(3);
    t += a.Settle();
  }
  return t;
}
