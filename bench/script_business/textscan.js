// A text of about 360 KB scanned character code by character code: words
// counted in a hash table of open addressing (keys and counts in arrays),
// lines and digits counted, then keyword searches with indexOf from a
// position.
function Next(state) { state.seed = (state.seed * 16807) % 2147483647; return state.seed; }
function MakeText(state) {
  var words = ['order', 'invoice', 'customer', 'payment', 'due', 'the', 'of', 'and', 'to',
               'shipment', 'warehouse', 'account', 'balance', 'credit', 'debit', 'tax', 'net',
               'gross', 'total', 'item', 'quantity', 'price', 'discount', 'refund', 'return',
               'supplier', 'contract', 'delivery', 'date', 'reference', 'note', 'status'];
  var parts = [];
  var size = 0;
  var w, piece;
  while (size < 360000) {
    w = Next(state) % 41;
    if (w < 32) piece = words[w];
    else if (w < 36) piece = words[w - 32] + (Next(state) % 1000);
    else piece = 'x' + Next(state) % 4000;
    w = Next(state) % 20;
    if (w == 0) piece += '.\n';
    else if (w == 1) piece += ', ';
    else piece += ' ';
    parts.push(piece);
    size += piece.length;
  }
  return parts.join('');
}
function Main() {
  var state = {seed: 4242};
  var text = MakeText(state);
  var size = 16384;
  var keys = [];
  var counts = [];
  var i, c, h, start, word, slot, distinct, lines, digits, best, bestCount;
  for (i = 0; i < size; i++) { keys.push(''); counts.push(0); }
  distinct = 0; lines = 0; digits = 0;
  h = 0; start = -1;
  for (i = 0; i <= text.length; i++) {
    c = i < text.length ? text.charCodeAt(i) : 32;
    if ((c >= 97 && c <= 122) || (c >= 48 && c <= 57)) {
      if (start < 0) { start = i; h = 0; }
      h = (h * 31 + c) % 1000003;
      if (c <= 57) digits++;
      continue;
    }
    if (c == 10) lines++;
    if (start < 0) continue;
    word = text.slice(start, i);
    slot = h % size;
    while (counts[slot] != 0 && keys[slot] != word) slot = (slot + 1) % size;
    if (counts[slot] == 0) { keys[slot] = word; distinct++; }
    counts[slot]++;
    start = -1;
  }
  best = ''; bestCount = 0;
  for (i = 0; i < size; i++) {
    if (counts[i] > bestCount || (counts[i] == bestCount && counts[i] > 0 && keys[i] < best)) {
      best = keys[i]; bestCount = counts[i];
    }
  }
  var keywords = ['invoice', 'payment due', 'credit', 'refund', 'x17', 'total.', 'net,', 'zebra'];
  var found = [];
  var pos, n, k;
  for (k = 0; k < keywords.length; k++) {
    n = 0;
    pos = text.indexOf(keywords[k], 0);
    while (pos >= 0) { n++; pos = text.indexOf(keywords[k], pos + 1); }
    found.push(n);
  }
  return text.length + ',' + lines + ',' + digits + ',' + distinct + ',' + best + '=' + bestCount +
         ',' + found.join('/');
}
