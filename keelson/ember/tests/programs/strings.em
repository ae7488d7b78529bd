# String building: pieces, numbers in text, bytes of a string.
var s = "";
for (var i = 0; i < 50; i += 1) s ~= i ~ ",";
print(s);
print(size(s));
var codes = "";
var word = "Ember";
for (var i = 0; i < size(word); i += 1) codes ~= word[i] ~ " ";
print(codes);
var rows = [];
for (var r = 1; r <= 5; r += 1) {
    var row = "";
    for (var c = 1; c <= r; c += 1) row ~= r * c ~ (c < r ? " " : "");
    append(rows, row);
}
foreach (var row; rows) print(row);
