# Counting words in a hash, then reporting in a fixed order.
var text = ["the", "quick", "brown", "fox", "jumps", "over", "the", "lazy", "dog",
            "the", "fox", "and", "the", "dog", "sleep"];
var counts = {};
for (var round = 0; round < 100; round += 1)
    foreach (var w; text) counts[w] = (counts[w] == nil ? 0 : counts[w]) + 1;
foreach (var w; ["the", "fox", "dog", "quick", "sleep", "cat"])
    print(w, " ", counts[w] == nil ? 0 : counts[w]);
print("distinct ", size(counts));
var squares = {};
for (var i = 0; i < 1000; i += 1) squares["k" ~ i] = i * i;
var total = 0;
for (var i = 0; i < 1000; i += 7) total += squares["k" ~ i];
print("total ", total, " of ", size(keys(squares)));
