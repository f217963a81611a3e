// Every placement of 8 queens, found by recursion with occupied columns
// and diagonals in arrays; the boards are written out as text.
function Place(row, n, cols, up, down, board, state) {
  if (row == n) {
    state.count++;
    var text = '';
    for (var r = 0; r < n; r++) text += String.fromCharCode(97 + board[r]);
    state.last = text;
    state.hash = (state.hash * 131 + board[0] * 8 + board[n - 1]) % 1000000007;
    return 1;
  }
  var found = 0;
  for (var c = 0; c < n; c++) {
    if (cols[c] == 0 && up[row + c] == 0 && down[row - c + n - 1] == 0) {
      cols[c] = 1; up[row + c] = 1; down[row - c + n - 1] = 1;
      board[row] = c;
      found += Place(row + 1, n, cols, up, down, board, state);
      cols[c] = 0; up[row + c] = 0; down[row - c + n - 1] = 0;
    }
  }
  return found;
}
function Solve(n, state) {
  var cols = [];
  var up = [];
  var down = [];
  var board = [];
  var i;
  for (i = 0; i < n; i++) { cols.push(0); board.push(0); }
  for (i = 0; i < 2 * n - 1; i++) { up.push(0); down.push(0); }
  return Place(0, n, cols, up, down, board, state);
}
function Main() {
  var state = {count: 0, hash: 0, last: ''};
  var total = 0;
  for (var round = 0; round < 40; round++) total += Solve(8, state);
  var six = Solve(6, state);
  return total + ',' + six + ',' + state.count + ',' + state.hash + ',' + state.last;
}
