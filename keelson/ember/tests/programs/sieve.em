# Sieve of Eratosthenes: the primes below 2000, their count and sum.
var n = 2000;
var composite = [];
setsize(composite, n);
var primes = [];
for (var i = 2; i < n; i += 1) {
    if (composite[i]) continue;
    append(primes, i);
    for (var j = i * i; j < n; j += i) composite[j] = 1;
}
var sum = 0;
foreach (var p; primes) sum += p;
print(size(primes), " primes, sum ", sum);
var line = "";
forindex (var k; primes) {
    if (k >= 25) break;
    line ~= primes[k] ~ " ";
}
print(line);
print("last ", primes[-1]);
