local s = ""
for i = 0, 49 do s = s .. i .. "," end
print(s)
print(#s)
local codes = ""
local word = "Ember"
for i = 1, #word do codes = codes .. string.byte(word, i) .. " " end
print(codes)
local rows = {}
for r = 1, 5 do
  local row = ""
  for c = 1, r do row = row .. (r * c) .. (c < r and " " or "") end
  rows[#rows + 1] = row
end
for _, row in ipairs(rows) do print(row) end
