// A recursive-descent evaluator of integer expressions with + - * / %,
// unary minus and parentheses, over texts made by a generator; each text
// is split into tokens first and then parsed by recursion.
function Div(a, b) { return (a - a % b) / b; }
function Next(state) { state.seed = (state.seed * 16807) % 2147483647; return state.seed; }
function Gen(state, depth) {
  var k = Next(state) % 10;
  if (depth <= 0 || k < 3) return '' + (1 + Next(state) % 999);
  if (k == 3) return '-(' + Gen(state, depth - 1) + ')';
  if (k < 6) return '(' + Gen(state, depth - 1) + ' + ' + Gen(state, depth - 1) + ')';
  if (k == 6) return Gen(state, depth - 1) + ' - ' + Gen(state, depth - 1);
  if (k == 7) return Gen(state, depth - 1) + ' * ' + Gen(state, depth - 1);
  if (k == 8) return '(' + Gen(state, depth - 1) + ') / ' + (1 + Next(state) % 9);
  return Gen(state, depth - 1) + ' % ' + (2 + Next(state) % 50);
}
function Tokens(text) {
  var tokens = [];
  var i = 0;
  var n = text.length;
  var c, value;
  while (i < n) {
    c = text.charCodeAt(i);
    if (c == 32) { i++; continue; }
    if (c >= 48 && c <= 57) {
      value = 0;
      while (i < n && text.charCodeAt(i) >= 48 && text.charCodeAt(i) <= 57) {
        value = value * 10 + (text.charCodeAt(i) - 48);
        i++;
      }
      tokens.push({kind: 'n', value: value});
      continue;
    }
    tokens.push({kind: text.charAt(i), value: 0});
    i++;
  }
  tokens.push({kind: 'end', value: 0});
  return tokens;
}
function Expr(p) {
  var value = Term(p);
  var kind = p.tokens[p.at].kind;
  while (kind == '+' || kind == '-') {
    p.at++;
    if (kind == '+') value = value + Term(p); else value = value - Term(p);
    kind = p.tokens[p.at].kind;
  }
  return value;
}
function Term(p) {
  var value = Factor(p);
  var kind = p.tokens[p.at].kind;
  var right;
  while (kind == '*' || kind == '/' || kind == '%') {
    p.at++;
    right = Factor(p);
    if (kind == '*') value = (value * right) % 1000000007;
    else if (right == 0) value = 0;
    else if (kind == '/') value = Div(value, right);
    else value = value % right;
    kind = p.tokens[p.at].kind;
  }
  return value;
}
function Factor(p) {
  var token = p.tokens[p.at];
  var value;
  p.at++;
  if (token.kind == 'n') return token.value;
  if (token.kind == '-') return -Factor(p);
  if (token.kind == '(') {
    value = Expr(p);
    p.at++;
    return value;
  }
  p.errors++;
  return 0;
}
function Main() {
  var state = {seed: 99991};
  var texts = [];
  var i, p, value;
  var checksum = 0;
  var chars = 0;
  var errors = 0;
  for (i = 0; i < 1500; i++) texts.push(Gen(state, 8));
  for (var round = 0; round < 3; round++) {
    for (i = 0; i < texts.length; i++) {
      p = {tokens: Tokens(texts[i]), at: 0, errors: 0};
      value = Expr(p);
      errors += p.errors;
      chars += texts[i].length;
      checksum = (checksum * 31 + value % 1000003 + 1000003) % 1000000007;
    }
  }
  return checksum + ',' + chars + ',' + errors + ',' + texts[7];
}
