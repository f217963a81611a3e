function Main() {
  var parts = [];
  var total = 0;
  var line;
  for (var i = 0; i < 100000; i++) {
    line = 'id=' + i + ';name=n' + i + ';';
    total += line.length;
    parts.push(line);
  }
  return total + parts.join(',').length;
}
