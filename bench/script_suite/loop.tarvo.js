function Main() {
  var sum = 0;
  for (var i = 0; i < 10000000; i++) sum += i;
  return sum;
}
