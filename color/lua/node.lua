-- Writes a CDL or a LUT into a node of the clip under the playhead. With
-- NODE empty it is the last node; with NODE set (taking the program's own
-- grade off again) it is that node, and only while it still holds the
-- program's grade: mode "cdl" no LUT and only the CDL's own tools, mode
-- "lut" the LUT EXPECT names. A LUT that stays on ("lut_stuck") is said so.
local CLIP, TC, MODE = @@CLIP@@, @@TC@@, @@MODE@@
local SLOPE, OFFSET, SAT, LUT = @@SLOPE@@, @@OFFSET@@, @@SAT@@, @@LUT@@
local FORCE = @@FORCE@@
local NODE, EXPECT = @@NODE@@, @@EXPECT@@
local CDL_TOOLS = { ["Primary Balance"] = true, ["Saturation, Hue & Lum Mix"] = true }
local function holds_program_grade(g, n)
  local lut = g:GetLUT(n) or ""
  if MODE == "cdl" then
    if lut ~= "" then return false end
    local _, names = ntools(g, n)
    for name in names:gmatch("[^|]+") do
      if not CDL_TOOLS[name] then return false end
    end
    return true
  end
  return lut == EXPECT
end
local function main()
  local project, timeline, why = ctx()
  if why then return out("E " .. why) end
  local item = timeline:GetCurrentVideoItem()
  if not item or item:GetUniqueId() ~= CLIP then return out("E moved") end
  if TC ~= "" and timeline:GetCurrentTimecode() ~= TC then return out("E moved") end
  local g = item:GetNodeGraph()
  local count = g and (g:GetNumNodes() or 0) or 0
  if count < 1 then return out("E nograph") end
  local n = count
  if NODE ~= "" then
    n = tonumber(NODE)
    if not n or n < 1 or n > count or not holds_program_grade(g, n) then return out("E changed") end
  end
  local tools = ntools(g, n)
  local lut = g:GetLUT(n) or ""
  local busy = tools > 0 or lut ~= ""
  kv("node", n)
  if MODE == "cdl" then
    if busy and not FORCE then return out("E busy_node") end
    local ok = item:SetCDL({ NodeIndex = tostring(n), Slope = SLOPE, Offset = OFFSET, Power = "1 1 1", Saturation = SAT })
    return out(ok and "OK" or "E failed")
  end
  if lut ~= "" and not FORCE then return out("E busy_node") end
  if LUT ~= "" then pcall(function() project:RefreshLUTList() end) end
  if g:SetLUT(n, LUT) then return out("OK") end
  -- The API promises SetLUT only for LUTs Resolve has found: it may refuse
  -- the empty path, and no other call takes one LUT off a node.
  out(LUT == "" and "E lut_stuck" or "E failed")
end
guarded(main)
