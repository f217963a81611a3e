// CSV text built row by row, split into lines and fields, numbers read
// digit by digit, and sums per region and per month in integer cents.
function Div(a, b) { return (a - a % b) / b; }
function Next(state) { state.seed = (state.seed * 16807) % 2147483647; return state.seed; }
function ParseInt(text) {
  var value = 0;
  var sign = 1;
  var i = 0;
  var c;
  if (text.charAt(0) == '-') { sign = -1; i = 1; }
  for (; i < text.length; i++) {
    c = text.charCodeAt(i);
    if (c < 48 || c > 57) return sign * value;
    value = value * 10 + (c - 48);
  }
  return sign * value;
}
function Build(rows, regions, state) {
  var lines = ['id,customer,region,date,qty,price_cents,discount_cents'];
  var i, month, day, qty;
  for (i = 0; i < rows; i++) {
    month = 1 + Next(state) % 12;
    day = 1 + Next(state) % 28;
    qty = 1 + Next(state) % 40;
    lines.push((100000 + i) + ',Customer ' + Next(state) % 700 + ',' + regions[Next(state) % regions.length] +
               ',2024-' + (month < 10 ? '0' + month : '' + month) + '-' + (day < 10 ? '0' + day : '' + day) +
               ',' + qty + ',' + (Next(state) % 90000 + 99) + ',' + (Next(state) % 5 == 0 ? '-' : '') +
               Next(state) % 500);
  }
  return lines.join('\n');
}
function RegionIndex(regions, name) {
  for (var i = 0; i < regions.length; i++) if (regions[i] == name) return i;
  return -1;
}
function Sum(text, regions) {
  var lines = text.split('\n');
  var byRegion = [];
  var byMonth = [];
  var i, fields, r, month, net;
  var total = 0;
  var bad = 0;
  for (i = 0; i < regions.length; i++) byRegion.push(0);
  for (i = 0; i < 12; i++) byMonth.push(0);
  for (i = 1; i < lines.length; i++) {
    fields = lines[i].split(',');
    if (fields.length != 7) { bad++; continue; }
    r = RegionIndex(regions, fields[2]);
    month = ParseInt(fields[3].substr(5, 2));
    net = ParseInt(fields[4]) * ParseInt(fields[5]) - ParseInt(fields[6]);
    byRegion[r] += net;
    byMonth[month - 1] += net;
    total += net;
  }
  return {total: total, rows: lines.length - 1, bad: bad, byRegion: byRegion.join('/'),
          byMonth: byMonth.join('/')};
}
function Main() {
  var regions = ['north', 'south', 'east', 'west', 'central', 'islands', 'abroad'];
  var state = {seed: 7};
  var text, s;
  var checksum = 0;
  var bytes = 0;
  for (var round = 0; round < 4; round++) {
    text = Build(5000, regions, state);
    bytes += text.length;
    s = Sum(text, regions);
    checksum = (checksum * 31 + s.total % 1000000007) % 1000000007;
  }
  return bytes + ',' + s.rows + ',' + s.bad + ',' + checksum + ',' + s.byRegion + ',' + s.byMonth;
}
