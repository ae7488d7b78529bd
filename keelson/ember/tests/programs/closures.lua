local function makeCounter(start, step)
  step = step or 1
  local n = start
  return function() n = n + step; return n end
end
local a = makeCounter(0)
local b = makeCounter(100, 10)
for i = 0, 2 do print(a() .. " " .. b()) end
local adders = {}
for i = 1, 4 do
  local function make(k) return function(x) return x + k end end
  adders[#adders + 1] = make(i * 3)
end
for _, f in ipairs(adders) do print(f(10)) end
local function compose(f, g) return function(x) return f(g(x)) end end
local twice = compose(adders[1], adders[2])
print(twice(1))
local acc = (function()
  local total = 0
  return { add = function(x) total = total + x; return total end, get = function() return total end }
end)()
acc.add(5); acc.add(7)
print("total " .. acc.get())
