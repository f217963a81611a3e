namespace bench {
  class Counter {
    n: integer;
    constructor() { this.n = 0; }
    Add(x) { this.n += x; return this.n; }
  }
  class Account {
    balance: integer;
    count: integer;
    constructor() { this.balance = 0; this.count = 0; }
    Deposit(x) { this.balance += x; this.count++; return this; }
    Fee() { return this.count % 7; }
    Settle() { this.balance -= this.Fee(); return this.balance; }
  }
}
