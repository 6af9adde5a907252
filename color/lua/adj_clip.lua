-- An "Adjustment Clip" at the end of the timeline with a Fusion comp of
-- three colour tools (Balance, Light, Saturation). A failure takes the
-- inserted clip out again and puts the playhead back. The clip keeps the
-- name Resolve gives it: the scripting API renames no timeline item.
local GR, GG, GB, K, O, SAT = @@GR@@, @@GG@@, @@GB@@, @@K@@, @@O@@, @@SAT@@
local timeline_, was_, inserted_
local function undo()
  if inserted_ and timeline_ then pcall(function() timeline_:DeleteClips({ inserted_ }, false) end) end
  if was_ and timeline_ then pcall(function() timeline_:SetCurrentTimecode(was_) end) end
end
local function frames(tc, fps)
  local h, m, s, f = tostring(tc):match("^(%d+):(%d+):(%d+):(%d+)$")
  if not h then return nil end
  return ((tonumber(h) * 60 + tonumber(m)) * 60 + tonumber(s)) * fps + tonumber(f)
end
local function timecode(fr, fps)
  local s = math.floor(fr / fps)
  return string.format("%02d:%02d:%02d:%02d", math.floor(s / 3600), math.floor(s / 60) % 60, s % 60, fr % fps)
end
local function setInputs(tool, values)
  for k, v in pairs(values) do tool:SetInput(k, v) end
end
-- A link that did not take would leave part of the grade unlinked from the
-- strength control: it answers whether it worked.
local function link(tool, input, expr)
  local inp = tool[input]
  if not (inp and inp.SetExpression) then return false end
  local ok, res = pcall(function() return inp:SetExpression(expr) end)
  return ok and res ~= false
end
local function main()
  local project, timeline, why = ctx()
  if why then return out("E " .. why) end
  timeline_ = timeline
  local was = timeline:GetCurrentTimecode()
  local tc0 = timeline:GetStartTimecode() or "00:00:00:00"
  if tostring(was):find(";") or tostring(tc0):find(";") then return out("E dropframe") end
  was_ = was
  local fps = math.floor((tonumber(timeline:GetSetting("timelineFrameRate")) or 24) + 0.5)
  if fps < 1 then fps = 24 end
  local endf = timeline:GetEndFrame()
  local target = timecode((frames(tc0, fps) or 0) + (endf - timeline:GetStartFrame()), fps)
  timeline:SetCurrentTimecode(target)
  if timeline:GetCurrentTimecode() ~= target then
    undo()
    return out("E playhead")
  end
  local item = timeline:InsertGeneratorIntoTimeline("Adjustment Clip")
  if not item then
    undo()
    return out("E insert")
  end
  inserted_ = item
  if item:GetStart() < endf then
    undo()
    return out("E insert")
  end
  pcall(function() item:SetClipColor("Purple") end)
  local comp = item:AddFusionComp()
  local mi = comp and comp:FindTool("MediaIn1")
  local mo = comp and comp:FindTool("MediaOut1")
  if not (mi and mo) then
    undo()
    return out("E fusion")
  end
  comp:Lock()
  local bal = comp:AddTool("Custom", 1, 0)
  bal:SetAttrs({ TOOLS_Name = "Balance" })
  setInputs(bal, { NumberIn1 = GR, NumberIn2 = GG, NumberIn3 = GB, NumberIn4 = 1,
    RedExpression = "r1*(n1^n4)", GreenExpression = "g1*(n2^n4)", BlueExpression = "b1*(n3^n4)" })
  bal:SetInput("Comments", "Corvanta Studio: баланс белого (тепло и оттенок)")
  local light = comp:AddTool("Custom", 2, 0)
  light:SetAttrs({ TOOLS_Name = "Light" })
  setInputs(light, { NumberIn1 = K, NumberIn2 = O,
    RedExpression = "r1*(1+(n1-1)*n3)+n2*n3", GreenExpression = "g1*(1+(n1-1)*n3)+n2*n3",
    BlueExpression = "b1*(1+(n1-1)*n3)+n2*n3" })
  light:SetInput("Comments", "Corvanta Studio: свет — экспозиция, чёрная и белая точки")
  local sat = comp:AddTool("Custom", 3, 0)
  sat:SetAttrs({ TOOLS_Name = "Saturation" })
  setInputs(sat, { NumberIn1 = SAT, Intermediate1 = "0.2126*r1+0.7152*g1+0.0722*b1",
    RedExpression = "min(max(i1+(r1-i1)*(1+(n1-1)*n2), 0), 1)",
    GreenExpression = "min(max(i1+(g1-i1)*(1+(n1-1)*n2), 0), 1)",
    BlueExpression = "min(max(i1+(b1-i1)*(1+(n1-1)*n2), 0), 1)" })
  sat:SetInput("Comments", "Corvanta Studio: насыщенность")
  local linked = link(light, "NumberIn3", "Balance.NumberIn4")
  linked = link(sat, "NumberIn2", "Balance.NumberIn4") and linked
  if not linked then
    comp:Unlock()
    undo()
    return out("E fusion")
  end
  -- A link that did not take would leave MediaOut reading the bare media.
  local wired = true
  for _, l in ipairs({ { bal, "Image1", mi }, { light, "Image1", bal }, { sat, "Image1", light }, { mo, "Input", sat } }) do
    local ok, res = pcall(function() return l[1]:ConnectInput(l[2], l[3]) end)
    wired = wired and ok and res ~= false
  end
  comp:Unlock()
  if not wired then
    undo()
    return out("E fusion")
  end
  local tt = item:GetTrackTypeAndIndex()
  kv("track", type(tt) == "table" and (tt[2] or tt[2.0]) or "")
  kv("start", item:GetStart())
  kv("name", item:GetName())
  inserted_ = nil
  timeline:SetCurrentTimecode(was)
  out("OK")
end
local ok, err = pcall(main)
if not ok then
  undo()
  out("E lua " .. clean(err))
end
