------------------------------------------------------------------------------
-- JSON: the one writer of the bridge's answer files (task_result.json,
-- clip_effects.json). Compact, no white space anywhere; members sorted by
-- key unless the object was made with ordered(); a table marked with list(),
-- or one with a first element, is an array, so an empty list is [].
-- Numbers: nan and infinities as 0, whole numbers below 10^15 as integers,
-- every other number with four decimals, or with 14 significant digits when
-- the writer is asked for exact numbers (the clip console's values).
-- Strings: quote and backslash escaped, line feed, carriage return and tab
-- as \n, \r, \t, other control characters as \u00XX; UTF-8 passes unchanged.

local LIST = {}
local function list(t) return setmetatable(t or {}, LIST) end

local KEY_ORDER = setmetatable({}, { __mode = "k" })
-- An object whose members are written in the order of `keys`.
local function ordered(keys, t)
  t = t or {}
  KEY_ORDER[t] = keys
  return t
end

local function jsonString(s)
  s = tostring(s):gsub('[%c"\\]', function(c)
    if c == '"' then return '\\"' end
    if c == "\\" then return "\\\\" end
    if c == "\n" then return "\\n" end
    if c == "\r" then return "\\r" end
    if c == "\t" then return "\\t" end
    return string.format("\\u%04x", c:byte())
  end)
  return '"' .. s .. '"'
end

local function jsonNumber(n, exact)
  if n ~= n or n == math.huge or n == -math.huge then return "0" end
  if n == math.floor(n) and math.abs(n) < 1e15 then return string.format("%.0f", n) end
  if exact then return string.format("%.14g", n) end
  return string.format("%.4f", n)
end

local function toJson(v, exact)
  local t = type(v)
  if t == "nil" then return "null" end
  if t == "boolean" then return v and "true" or "false" end
  if t == "number" then return jsonNumber(v, exact) end
  if t == "string" then return jsonString(v) end
  if t == "table" then
    if getmetatable(v) == LIST or v[1] ~= nil then
      local parts = {}
      for i = 1, #v do parts[i] = toJson(v[i], exact) end
      return "[" .. table.concat(parts, ",") .. "]"
    end
    local keys = KEY_ORDER[v]
    if not keys then
      keys = {}
      for k in pairs(v) do keys[#keys + 1] = tostring(k) end
      table.sort(keys)
    end
    local parts = {}
    for _, k in ipairs(keys) do
      if v[k] ~= nil then parts[#parts + 1] = jsonString(k) .. ":" .. toJson(v[k], exact) end
    end
    return "{" .. table.concat(parts, ",") .. "}"
  end
  return "null"
end
