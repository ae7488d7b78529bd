# Recursive Fibonacci numbers.
var fib = func(n) { if (n < 2) return n; return fib(n - 1) + fib(n - 2); }
for (var i = 0; i <= 20; i += 1) print("fib(", i, ") = ", fib(i));
