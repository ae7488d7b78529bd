local text = {"the", "quick", "brown", "fox", "jumps", "over", "the", "lazy", "dog",
              "the", "fox", "and", "the", "dog", "sleep"}
local counts = {}
local distinct = 0
for round = 0, 99 do
  for _, w in ipairs(text) do
    if counts[w] == nil then distinct = distinct + 1 end
    counts[w] = (counts[w] or 0) + 1
  end
end
for _, w in ipairs({"the", "fox", "dog", "quick", "sleep", "cat"}) do print(w .. " " .. (counts[w] or 0)) end
print("distinct " .. distinct)
local squares = {}
local n = 0
for i = 0, 999 do squares["k" .. i] = i * i; n = n + 1 end
local total = 0
for i = 0, 999, 7 do total = total + squares["k" .. i] end
print("total " .. total .. " of " .. n)
