function Account() { this.balance = 0; this.count = 0; }
Account.prototype.Deposit = function (x) { this.balance += x; this.count++; return this; };
Account.prototype.Fee = function () { return this.count % 7; };
Account.prototype.Settle = function () { this.balance -= this.Fee(); return this.balance; };
function Main() {
  var t = 0;
  var a;
  for (var i = 0; i < 50000; i++) {
    a = new Account();
    a.Deposit(i);
    a.Deposit(3);
    t += a.Settle();
  }
  return t;
}
