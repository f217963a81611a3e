function Fib(n) { if (n < 2) return n; return Fib(n - 1) + Fib(n - 2); }
function Main() { return Fib(27); }
