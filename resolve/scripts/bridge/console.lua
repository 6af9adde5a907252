------------------------------------------------------------------------------
-- Clip console: param.txt, list_req.txt (answered in clip_effects.json),
-- delete.txt and reorder.txt act on the clips under the playhead.

local function loadControlsMap()
  local map, order = {}, {}
  local text = readAll(EF.controls)
  if not text then return map, order end
  for line in text:gmatch("[^\r\n]+") do
    local id, rest = line:match("^([^|]+)|(.*)$")
    if id then
      local controls = {}
      for c in rest:gmatch("[^,]+") do controls[#controls + 1] = c end
      if not map[id] then order[#order + 1] = id end
      map[id] = controls
    end
  end
  return map, order
end

local function clipsAtPlayhead(timeline, frame)
  if not frame then return {} end
  local out = {}
  for index = trackCount(timeline, "video"), 1, -1 do
    local item = itemAt(timeline, index, frame)
    if item then out[#out + 1] = { item = item, track = index } end
  end
  return out
end

local function clipOnTrackAt(timeline, frame, track)
  if not track or track == 0 then return pcallValue(function() return timeline:GetCurrentVideoItem() end) end
  if not frame then return nil end
  return itemAt(timeline, track, frame)
end

-- A control's value as the list answer gives it: a number, a text, or a
-- point as the text "x,y"; nil for anything else (the control does not count).
local function controlValue(v)
  if type(v) == "number" or type(v) == "string" then return v end
  if type(v) == "table" then
    local x, y = v[1], v[2]
    if type(x) ~= "number" or type(y) ~= "number" then x, y = v.X, v.Y end
    if type(x) == "number" and type(y) == "number" then
      return jsonNumber(x, true) .. "," .. jsonNumber(y, true)
    end
  end
  return nil
end

local function listClipEffects(seq)
  local map, mapOrder = loadControlsMap()
  local elements, names = {}, {}
  local complete = false
  local ok = pcall(function()
    local project = currentProject()
    if not project then return end
    local timeline = project:GetCurrentTimeline()
    if not timeline then return end
    local frame = playheadFrame(project, timeline)
    local clips = clipsAtPlayhead(timeline, frame)
    if #clips == 0 then
      local item = timeline:GetCurrentVideoItem()
      if item then clips = { { item = item, track = 0 } } end
    end
    local saved = {}
    for line in (readAll(EF.order) or ""):gmatch("[^\r\n]+") do saved[#saved + 1] = line end
    for _, clip in ipairs(clips) do
      local comp = currentComp(clip.item)
      if comp then
        local found, byName, stamped = {}, {}, {}
        for _, tool in ipairs(readList(comp:GetToolList(false))) do
          local name = toolName(tool)
          for _, effectId in ipairs(mapOrder) do
            local controls = map[effectId]
            if #controls > 0 then
              local values, counted = ordered(controls), 0
              for _, control in ipairs(controls) do
                local v = controlValue(pcallValue(function() return tool:GetInput(control) end))
                if v == nil then break end
                values[control] = v
                counted = counted + 1
              end
              if counted == #controls then
                found[#found + 1] = { node = name, effectId = effectId, values = values }
                byName[name] = true
                stamped[effectId] = true
                break
              end
            end
          end
        end
        for _, tool in ipairs(readList(comp:GetToolList(false))) do
          local name = toolName(tool)
          if not byName[name] then
            local id = pcallValue(function() return tool:GetData("cv_id") end)
            if type(id) == "string" and id ~= "" and not stamped[id] then
              stamped[id] = true
              byName[name] = true
              found[#found + 1] = { node = name, effectId = id, values = {} }
            end
          end
        end
        local inOrder, used = {}, {}
        for _, n in ipairs(saved) do
          for i, f in ipairs(found) do
            if f.node == n and not used[i] then
              used[i] = true
              inOrder[#inOrder + 1] = f
            end
          end
        end
        for i, f in ipairs(found) do if not used[i] then inOrder[#inOrder + 1] = f end end
        for _, f in ipairs(inOrder) do
          elements[#elements + 1] = ordered({ "node", "effectId", "track", "values" },
            { node = f.node, effectId = f.effectId, track = clip.track, values = f.values })
          names[#names + 1] = f.node
        end
      end
    end
    complete = true
  end)
  if complete then writeAll(EF.order, table.concat(names, "\n")) end
  if not ok then log("listClipEffects: ошибка обхода") end
  writeWhole(EF.list, toJson(ordered({ "seq", "effects" }, { seq = seq, effects = list(elements) }), true))
end

local function clipForEdit(track)
  local project = currentProject()
  if not project then return nil, "нет проекта" end
  local timeline = pcallValue(function() return project:GetCurrentTimeline() end)
  if not timeline then return nil, "нет таймлайна" end
  local item = clipOnTrackAt(timeline, playheadFrame(project, timeline), track)
  if not item then return nil, "нет клипа" end
  return item, nil, timeline
end

local function compForEdit(track)
  local item, err = clipForEdit(track)
  if not item then return nil, err end
  local comp = currentComp(item)
  if not comp then return nil, "нет компа" end
  return comp
end

local function applyParams(nodeName, sets, track)
  if not nodeName or nodeName == "" then return false, "нет имени ноды" end
  if not sets or #sets == 0 then return false, "нет параметров" end
  local comp, err = compForEdit(track)
  if not comp then return false, err end
  local node = pcallValue(function() return comp:FindTool(nodeName) end)
  if not node then return false, "нода не найдена: " .. nodeName end
  pcall(function() comp:Lock() end)
  local failed = ""
  for _, s in ipairs(sets) do
    local ok = pcall(function() node:SetInput(s.id, s.value) end)
    if not ok then failed = failed .. s.id .. " " end
  end
  pcall(function() comp:Unlock() end)
  touchComp(comp)
  if failed ~= "" then return false, "SetInput упал: " .. failed end
  return true, "ок"
end

local function parseParam(text)
  if not text then return nil end
  local p = { seq = keyValue(text, "SEQ"), node = keyValue(text, "NODE"), track = tonumber(keyValue(text, "TRACK") or ""), sets = {} }
  for pid, value in ("\n" .. text):gmatch("\nSET=([^|\r\n]+)|([^\r\n]+)") do
    local v
    if value:sub(1, 2) == "s:" then
      v = value:sub(3):gsub("\\n", "\n")
    else
      local x, y = value:match("^(-?[%d.]+),(-?[%d.]+)$")
      if x and tonumber(x) and tonumber(y) then v = { tonumber(x), tonumber(y) } else v = tonumber(value) or 0 end
    end
    p.sets[#p.sets + 1] = { id = pid, value = v }
  end
  p.complete = p.seq ~= nil and p.node ~= nil
  return p
end

local function parseDelete(text)
  if not text then return nil end
  local d = { seq = keyValue(text, "SEQ"), node = keyValue(text, "NODE"), mode = keyValue(text, "MODE"),
    track = tonumber(keyValue(text, "TRACK") or "") }
  d.complete = d.seq ~= nil and d.node ~= nil
  return d
end

local function parseReorder(text)
  if not text then return nil end
  local r = { seq = keyValue(text, "SEQ"), track = tonumber(keyValue(text, "TRACK") or ""), nodes = {} }
  for n in ("\n" .. text):gmatch("\nNODE=([^\r\n]+)") do r.nodes[#r.nodes + 1] = n end
  r.complete = r.seq ~= nil
  return r
end

local function deleteEffect(nodeName, track)
  if not nodeName or nodeName == "" then return false, "нет имени ноды" end
  local comp, err = compForEdit(track)
  if not comp then return false, err end
  local node = pcallValue(function() return comp:FindTool(nodeName) end)
  if not node then return false, "нода не найдена: " .. nodeName end
  local upstream = pcallValue(function()
    local inp = mainInput(node)
    return inp and inp:GetConnectedOutput() or nil
  end)
  if not upstream then
    local mediaIn = firstValue(pcallValue(function() return comp:GetToolList(false, "MediaIn") end))
    upstream = mediaIn and mainOutput(mediaIn) or nil
  end
  comp:Lock()
  local watched = {}
  for _, tool in ipairs(readList(pcallValue(function() return comp:GetToolList(false) end))) do
    if toolName(tool) ~= nodeName then
      local inp = mainInput(tool)
      if inp then
        local src = pcallValue(function() return inp:GetConnectedOutput() end)
        watched[#watched + 1] = { input = inp, was = src ~= nil }
      end
    end
  end
  local deleted = pcall(function() node:Delete() end)
  if not deleted then
    pcall(function() comp:Unlock() end)
    return false, "Delete упал"
  end
  local rewired = 0
  if upstream then
    for _, w in ipairs(watched) do
      if w.was and pcallValue(function() return w.input:GetConnectedOutput() end) == nil then
        local ok, res = pcall(function() return w.input:ConnectTo(upstream) end)
        if ok and res ~= false then rewired = rewired + 1 end
      end
    end
  end
  pcall(function() comp:Unlock() end)
  commitProject(comp)
  return true, "удалено: " .. nodeName .. " (переподключено: " .. rewired .. ")"
end

local function deleteTitleClip(track)
  local project = currentProject()
  if not project then return false, "нет проекта" end
  local timeline = pcallValue(function() return project:GetCurrentTimeline() end)
  if not timeline then return false, "нет таймлайна" end
  local item = clipOnTrackAt(timeline, playheadFrame(project, timeline), track)
  if not item then return false, "нет клипа под плейхедом" end
  if not timeline.DeleteClips then return false, "DeleteClips недоступен (обнови Resolve)" end
  local ok, res = pcall(function() return timeline:DeleteClips({ item }, false) end)
  if not ok or not res then return false, "DeleteClips не сработал: " .. tostring(res) end
  commitProject(nil)
  return true, "клип титра удалён"
end

local function reorderEffects(names, track)
  if not names or #names == 0 then return false, "пустой порядок" end
  local comp, err = compForEdit(track)
  if not comp then return false, err end
  local mediaIn = firstValue(pcallValue(function() return comp:GetToolList(false, "MediaIn") end))
  local mediaOut = firstValue(pcallValue(function() return comp:GetToolList(false, "MediaOut") end))
  local outInput = mediaOut and mainInput(mediaOut)
  if not mediaIn or not outInput then return false, "нет MediaIn/MediaOut" end
  comp:Lock()
  local current = mainOutput(mediaIn)
  local wired, refused = 0, 0
  local function link(input, output)
    local ok, res = pcall(function() return input:ConnectTo(output) end)
    if not ok or res == false then refused = refused + 1 end
  end
  for _, name in ipairs(names) do
    local tool = pcallValue(function() return comp:FindTool(name) end)
    if tool then
      local inp = mainInput(tool)
      if inp and current then link(inp, current) end
      local out = mainOutput(tool)
      if out then
        current = out
        wired = wired + 1
      end
    end
  end
  if current then link(outInput, current) end
  pcall(function() comp:Unlock() end)
  commitProject(comp)
  writeAll(EF.order, table.concat(names, "\n"))
  if refused > 0 then return false, "не подключилось связей: " .. refused .. " из порядка нод " .. wired end
  return true, "переставлено нод: " .. wired
end

local seqs = { param = "", list = "", delete = "", reorder = "" }

local function serveParam()
  local p = parseParam(readAll(EF.param))
  if not p or not p.complete or p.seq == seqs.param then return end
  seqs.param = p.seq
  local ok, msg = applyParams(p.node, p.sets, p.track)
  if not ok then log("Параметр SEQ=" .. p.seq .. " не поставлен: " .. tostring(msg)) end
end

local function serveList()
  local seq = keyValue(readAll(EF.listReq), "SEQ")
  if not seq or seq == seqs.list then return end
  seqs.list = seq
  listClipEffects(seq)
end

local function serveDelete()
  local d = parseDelete(readAll(EF.delete))
  if not d or not d.complete or d.seq == seqs.delete then return end
  seqs.delete = d.seq
  local ok, msg
  if d.mode == "clip" then ok, msg = deleteTitleClip(d.track) else ok, msg = deleteEffect(d.node, d.track) end
  log("Удаление SEQ=" .. d.seq .. " mode=" .. tostring(d.mode) .. ": ok=" .. tostring(ok) .. " " .. tostring(msg))
end

local function serveReorder()
  local r = parseReorder(readAll(EF.reorder))
  if not r or not r.complete or r.seq == seqs.reorder then return end
  seqs.reorder = r.seq
  local ok, msg = reorderEffects(r.nodes, r.track)
  log("Перестановка SEQ=" .. r.seq .. ": ok=" .. tostring(ok) .. " " .. tostring(msg))
end

CHANNELS[#CHANNELS + 1] = {
  warmup = function()
    local began = os.clock()
    local ok, answer = pcall(warmup)
    log("Прогрев движка: " .. (ok and tostring(answer) or "ошибка") .. ", " .. string.format("%.1f", os.clock() - began) .. "с")
  end,
  init = function()
    local c = parseCommand(readAll(EF.command))
    lastCommandId = c and c.id or ""
    startupIds.command = lastCommandId
    seqs.param = keyValue(readAll(EF.param), "SEQ") or ""
    seqs.list = keyValue(readAll(EF.listReq), "SEQ") or ""
    seqs.delete = keyValue(readAll(EF.delete), "SEQ") or ""
    seqs.reorder = keyValue(readAll(EF.reorder), "SEQ") or ""
  end,
  serve = function()
    serveCommand()
    serveParam()
    serveList()
    serveDelete()
    serveReorder()
  end,
}
