// A fixed-width ledger report: names padded right, quantities and money
// amounts (integer cents, thousands separators) padded left, a subtotal
// after each account and a grand total at the end.
function Div(a, b) { return (a - a % b) / b; }
function Next(state) { state.seed = (state.seed * 16807) % 2147483647; return state.seed; }
function PadRight(s, width) { while (s.length < width) s = s + ' '; return s; }
function PadLeft(s, width) { while (s.length < width) s = ' ' + s; return s; }
function Money(cents) {
  var sign = '';
  if (cents < 0) { sign = '-'; cents = -cents; }
  var whole = Div(cents, 100);
  var frac = cents % 100;
  var text = '';
  var group;
  while (whole >= 1000) {
    group = '' + whole % 1000;
    while (group.length < 3) group = '0' + group;
    text = ',' + group + text;
    whole = Div(whole, 1000);
  }
  return sign + whole + text + '.' + (frac < 10 ? '0' + frac : '' + frac);
}
function Report(accounts, state) {
  var out = [];
  var grand = 0;
  var lines = 0;
  var a, i, subtotal, count, qty, price, amount;
  out.push(PadRight('Account', 22) + PadLeft('Qty', 6) + PadLeft('Price', 12) + PadLeft('Amount', 16));
  for (a = 0; a < accounts.length; a++) {
    subtotal = 0;
    count = 20 + Next(state) % 40;
    for (i = 0; i < count; i++) {
      qty = 1 + Next(state) % 250;
      price = Next(state) % 500000 - 20000;
      amount = qty * price;
      subtotal += amount;
      out.push(PadRight(accounts[a] + ' #' + i, 22) + PadLeft('' + qty, 6) +
               PadLeft(Money(price), 12) + PadLeft(Money(amount), 16));
      lines++;
    }
    out.push(PadRight('  subtotal ' + accounts[a], 34) + PadLeft(Money(subtotal), 22));
    grand += subtotal;
  }
  out.push(PadRight('TOTAL', 34) + PadLeft(Money(grand), 22));
  var text = out.join('\n');
  return {text: text, grand: grand, lines: lines};
}
function Main() {
  var names = ['Acme Trading', 'Borealis Ltd', 'Cobalt Works', 'Delta Freight', 'Ember Foods',
               'Fjord Tools', 'Granite Bank', 'Harbor Supply', 'Iris Media', 'Juniper Farms'];
  var accounts = [];
  for (var k = 0; k < 60; k++) accounts.push(names[k % 10] + ' ' + Div(k, 10));
  var state = {seed: 20240229};
  var bytes = 0;
  var grand = 0;
  var lines = 0;
  var last = '';
  var r;
  for (var round = 0; round < 12; round++) {
    r = Report(accounts, state);
    bytes += r.text.length;
    grand += r.grand;
    lines += r.lines;
    last = r.text.slice(r.text.length - 56);
  }
  return bytes + ',' + lines + ',' + Money(grand) + ',' + last;
}
