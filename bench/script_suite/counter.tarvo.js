namespace bench {
  class Counter {
    n: integer;
    constructor() { this.n = 0; }
    Add(x) { this.n += x; return this.n; }
  }
}
