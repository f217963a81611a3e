// Invoices in integer cents: line amounts, discounts and tax rounded half
// up, totals per invoice and overall, written as XML-like text with the
// five markup characters escaped.
function Div(a, b) { return (a - a % b) / b; }
function Next(state) { state.seed = (state.seed * 16807) % 2147483647; return state.seed; }
function Money(cents) {
  var sign = '';
  if (cents < 0) { sign = '-'; cents = -cents; }
  var frac = cents % 100;
  return sign + Div(cents, 100) + '.' + (frac < 10 ? '0' + frac : '' + frac);
}
function Escape(text) {
  var out = '';
  var start = 0;
  var i, c, entity;
  for (i = 0; i < text.length; i++) {
    c = text.charCodeAt(i);
    if (c == 38) entity = '&amp;';
    else if (c == 60) entity = '&lt;';
    else if (c == 62) entity = '&gt;';
    else if (c == 34) entity = '&quot;';
    else if (c == 39) entity = '&apos;';
    else continue;
    out += text.slice(start, i) + entity;
    start = i + 1;
  }
  if (start == 0) return text;
  return out + text.slice(start);
}
function RoundedShare(amount, basisPoints) {
  // amount * basisPoints / 10000, half away from zero
  var scaled = amount * basisPoints;
  if (scaled < 0) return -Div(-scaled + 5000, 10000);
  return Div(scaled + 5000, 10000);
}
function Invoice(id, customer, items, state) {
  var lines = 1 + Next(state) % 8;
  var xml = '<invoice id="' + id + '" customer="' + Escape(customer) + '">\n';
  var net = 0;
  var tax = 0;
  var i, item, qty, amount, discount, lineTax, rate;
  for (i = 0; i < lines; i++) {
    item = items[Next(state) % items.length];
    qty = 1 + Next(state) % 12;
    amount = qty * item.price;
    discount = qty >= 10 ? RoundedShare(amount, 750) : 0;
    rate = item.food ? 1200 : 2500;
    lineTax = RoundedShare(amount - discount, rate);
    net += amount - discount;
    tax += lineTax;
    xml += '  <line no="' + (i + 1) + '"><item>' + Escape(item.name) + '</item><qty>' + qty +
           '</qty><price>' + Money(item.price) + '</price><discount>' + Money(discount) +
           '</discount><tax rate="' + Div(rate, 100) + '">' + Money(lineTax) + '</tax><amount>' +
           Money(amount - discount + lineTax) + '</amount></line>\n';
  }
  xml += '  <total net="' + Money(net) + '" tax="' + Money(tax) + '">' + Money(net + tax) +
         '</total>\n</invoice>\n';
  return {xml: xml, net: net, tax: tax};
}
function Main() {
  var names = ['Bolts & Nuts', 'Paper <A4>', 'Coffee "Dark"', 'Tea \'Green\'', 'Cable 2m',
               'Chairs & Desks <set>', 'Milk', 'Bread', 'Ink "black" & blue', 'Lamp > 40W'];
  var customers = ['Smith & Sons', 'O\'Neil Ltd', 'Acme <EU>', 'Plain Customer', '"Quoted" Co'];
  var items = [];
  var state = {seed: 31337};
  var i, inv;
  for (i = 0; i < 40; i++) {
    items.push({name: names[i % 10] + ' ' + i, price: 99 + Next(state) % 25000, food: i % 10 >= 6});
  }
  var parts = [];
  var net = 0;
  var tax = 0;
  var bytes = 0;
  var checksum = 0;
  for (i = 0; i < 6000; i++) {
    inv = Invoice(5000 + i, customers[i % 5], items, state);
    net += inv.net;
    tax += inv.tax;
    parts.push(inv.xml);
    if (parts.length == 500) {
      bytes += parts.join('').length;
      parts = [];
    }
    checksum = (checksum * 31 + inv.xml.length) % 1000000007;
  }
  bytes += parts.join('').length;
  return bytes + ',' + checksum + ',' + Money(net) + ',' + Money(tax) + ',' + Escape(customers[1] + ' & ' + customers[2]);
}
