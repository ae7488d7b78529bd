local n = 2000
local composite = {}
local primes = {}
for i = 2, n - 1 do
  if not composite[i] then
    primes[#primes + 1] = i
    local j = i * i
    while j < n do composite[j] = true; j = j + i end
  end
end
local sum = 0
for _, p in ipairs(primes) do sum = sum + p end
print(#primes .. " primes, sum " .. sum)
local line = ""
for k = 1, #primes do
  if k > 25 then break end
  line = line .. primes[k] .. " "
end
print(line)
print("last " .. primes[#primes])
