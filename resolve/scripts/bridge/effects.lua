------------------------------------------------------------------------------
-- Effects: command.txt applies an effect to the clip under the playhead
-- (titles and generators go to the title placer); param.txt, list_req.txt,
-- delete.txt and reorder.txt are the clip console's. Each channel acts once
-- per new ID/SEQ, and only on a request that reads whole (all its keys
-- there), so an id is never used up by a torn read.

local EF = {
  command = DIR .. "command.txt",
  result = DIR .. "result.txt",
  last = DIR .. "last_applied.txt",
  param = DIR .. "param.txt",
  listReq = DIR .. "list_req.txt",
  list = DIR .. "clip_effects.json",
  delete = DIR .. "delete.txt",
  reorder = DIR .. "reorder.txt",
  controls = DIR .. "controls_map.txt",
  order = DIR .. "effect_order.txt",
  comps = DIR .. "effect_comps",
  warmCurrent = DIR .. "warm_current.comp",
  warmBuilt = DIR .. "warm_built.comp",
  warmBad = DIR .. "warm_built_BAD.comp",
}

-- The timeline counts in drop-frame: a 29.97 or 59.94 rate whose timecode
-- sets the frames off with ";" or whose setting says so.
local function countsDropFrame(timeline, fps, tc)
  local rate = math.floor(fps + 0.5)
  if (rate ~= 30 and rate ~= 60) or math.abs(fps - rate) <= 0.001 then return false end
  if tostring(tc or ""):find(";", 1, true) then return true end
  local setting = pcallValue(function() return timeline:GetSetting("timelineDropFrameTimecode") end)
  return setting == "1" or setting == 1 or setting == true
end

-- The playhead as an absolute frame number. Drop-frame timecodes (29.97 and
-- 59.94 timelines counting in drop-frame) skip two (four) frame numbers every
-- minute except each tenth; reading them with the plain formula would land
-- on the wrong frame.
local function playheadFrame(project, timeline)
  local tc = pcallValue(function() return timeline:GetCurrentTimecode() end)
  if not tc then return nil end
  local fps = timelineFrameRate(project, timeline)
  local rate = math.floor(fps + 0.5)
  local h, m, s, f = tostring(tc):match("(%d+):(%d+):(%d+)[:;](%d+)")
  if not h then return nil end
  h, m, s, f = tonumber(h), tonumber(m), tonumber(s), tonumber(f)
  local frame = (h * 3600 + m * 60 + s) * rate + f
  if countsDropFrame(timeline, fps, tc) then
    local minutes = h * 60 + m
    frame = frame - (rate / 15) * (minutes - math.floor(minutes / 10))
  end
  return frame
end

-- Node utilities ---------------------------------------------------------------

local function feederNode(comp)
  return pcallValue(function()
    local out = firstValue(comp:GetToolList(false, "MediaOut"))
    local inp = out and mainInput(out)
    local src = inp and inp:GetConnectedOutput()
    return src and src:GetTool() or nil
  end)
end

local function appliedNode(comp)
  local macro = pcallValue(function()
    for _, tool in ipairs(readList(comp:GetToolList(false))) do
      if isGroupTool(tool) then return tool end
    end
    return nil
  end)
  return macro or feederNode(comp)
end

local function stampNode(node, effectId)
  if node and effectId and effectId ~= "" then
    pcall(function() node:SetData("cv_id", effectId) end)
  end
end

-- The node an import added, stamped with the effect's id: its name, or ""
-- when the comp has none.
local function stampApplied(comp, effectId)
  local node = comp and appliedNode(comp)
  if not node then return "" end
  local name = toolName(node)
  stampNode(node, effectId)
  return name
end

-- Making a change stick: a comp that is not loaded in the engine keeps an old
-- cached copy, so every change is followed by a topology change (a tool added
-- and removed again) and a project save.
local function touchComp(comp)
  if not comp then return false end
  local ok = pcall(function()
    comp:Lock()
    local bg = comp:AddTool("Background", -32768, -32768)
    if bg then pcall(function() bg:Delete() end) end
    comp:Unlock()
  end)
  pcall(function() comp:Unlock() end)
  return ok
end

local function commitProject(comp)
  local dirty = touchComp(comp)
  local ran, res = pcall(function()
    local pm = R:GetProjectManager()
    if not pm then return false end
    return pm:SaveProject()
  end)
  log("commit: dirty=" .. tostring(dirty) .. " SaveProject ok=" .. tostring(ran) .. " res=" .. tostring(res))
  return ran
end

-- Fusion text surgery ------------------------------------------------------------

local function matchBrace(text, openIdx)
  local depth = 0
  for i = openIdx, #text do
    local c = text:sub(i, i)
    if c == "{" then
      depth = depth + 1
    elseif c == "}" then
      depth = depth - 1
      if depth == 0 then return i end
    end
  end
  return nil
end

local function extractTools(setting)
  local at = setting:find("Tools", 1, true)
  if not at then return nil end
  local open = setting:find("{", at, true)
  if not open then return nil end
  local close = matchBrace(setting, open)
  if not close then return nil end
  local inner = setting:sub(open + 1, close - 1)
  local main = setting:match('ActiveTool%s*=%s*"([^"]+)"')
  if not main then main = inner:match("([%w_]+)%s*=") end
  local kind = nil
  if main then
    local p = inner:find(main, 1, true)
    if p then kind = inner:sub(p + #main):match("^%s*=%s*([%w%._]+)") end
  end
  return inner, main, kind
end

local function findToolDef(text, name)
  local from = 1
  while true do
    local s, e = text:find(name, from, true)
    if not s then return nil end
    from = e + 1
    local before = s > 1 and text:sub(s - 1, s - 1) or ""
    if not before:match('[%w_"]') then
      local rest = text:sub(e + 1)
      local afterEq = rest:match("^%s*=(.*)$")
      if afterEq and not afterEq:match('^%s*"') then return s end
    end
  end
end

local function parseInstance(tools, marker)
  local at = tools:find(marker, 1, true)
  if not at then return nil end
  local seg = tools:sub(at)
  local op = seg:match('SourceOp%s*=%s*"([^"]+)"')
  if not op then return nil end
  local behind = seg:sub((seg:find("SourceOp", 1, true)) + 8)
  local src = behind:match('Source%s*=%s*"([^"]+)"')
  return op, src
end

local function patternEscape(s) return (s:gsub("%p", "%%%0")) end

-- The first block "<key> = [ordered()] {" standing directly inside the
-- block that opens at `open` and closes at `close`: its name's start, its
-- "{" and its "}".
local function childBlock(text, open, close, key)
  local from = open
  while true do
    local s, e = text:find("([^%w_])" .. key .. "%s*=%s*[%w%(%)%s]*{", from)
    if not s or e > close then return nil end
    local depth = 0
    for i = open + 1, s do
      local c = text:sub(i, i)
      if c == "{" then depth = depth + 1 elseif c == "}" then depth = depth - 1 end
    end
    local stop = matchBrace(text, e)
    if depth == 0 and stop then return s + 1, e, stop end
    from = e + 1
  end
end

-- Wires the tool's image input to the tail. An input that is already wired
-- (a setting saved from a clip reads its picture from MediaIn1) is replaced:
-- a second key of that name would win over the new one.
local function injectInput(tools, tool, tail, inputId)
  local start = findToolDef(tools, tool) or tools:find(tool, 1, true) or 1
  local entry = string.format('%s = Input { SourceOp = "%s", Source = "Output", },', inputId, tail)
  local open = tools:find("{", start, true)
  local close = open and matchBrace(tools, open)
  if not close then return nil end
  local _, inOpen, inClose = childBlock(tools, open, close, "Inputs")
  if not inOpen then
    return tools:sub(1, open) .. "\n\t\t\tInputs = { " .. entry .. " }," .. tools:sub(open + 1)
  end
  local at, _, stop = childBlock(tools, inOpen, inClose, patternEscape(inputId))
  if at then
    local after = tools:match("^%s*,()", stop + 1) or (stop + 1)
    return tools:sub(1, at - 1) .. entry .. tools:sub(after)
  end
  return tools:sub(1, inOpen) .. "\n\t\t\t\t" .. entry .. tools:sub(inOpen + 1)
end

local function saverFeeder(compText)
  local at = compText:find("MediaOut1 = Saver", 1, true)
  if not at then return nil end
  return compText:sub(at):match('SourceOp = "([^"]+)"')
end

-- The names of the tools a Tools text defines: its own entries and those
-- of every macro's Tools block inside them.
local function definedTools(tools)
  local names = {}
  local function scan(text, from, to)
    local i = from
    while i <= to do
      local s, e, name = text:find("^%s*([%w_]+)%s*=%s*[%w%._]+%s*{", i)
      if s and e <= to then
        names[#names + 1] = name
        local stop = matchBrace(text, e)
        if not stop then return end
        local _, inner, innerStop = childBlock(text, e, stop, "Tools")
        if inner then scan(text, inner + 1, innerStop - 1) end
        i = stop + 1
      else
        i = i + 1
      end
    end
  end
  scan(tools, 1, #tools)
  return names
end

-- The tool the image input `inputId` of `tool` reads; none when unwired.
local function wiredSource(tools, tool, inputId)
  local start = findToolDef(tools, tool)
  local open = start and tools:find("{", start, true)
  local close = open and matchBrace(tools, open)
  if not close then return nil end
  local _, inOpen, inClose = childBlock(tools, open, close, "Inputs")
  if not inOpen then return nil end
  local _, at, stop = childBlock(tools, inOpen, inClose, patternEscape(inputId))
  if not at then return nil end
  return tools:sub(at, stop):match('SourceOp%s*=%s*"([^"]+)"')
end

-- Feeds the setting the picture so far (`tail`). A setting saved from a
-- clip reads that clip's MediaIn1, maybe in several places (a Merge's
-- background, a macro's inner tools): every image link to a tool outside
-- the setting reads the tail instead, so no earlier effect is skipped.
-- Without such a link the head of the chain that ends in `target` gets the
-- tail; links between the setting's own tools stay.
local function wireTail(tools, target, tail, inputId)
  local own = {}
  for _, n in ipairs(definedTools(tools)) do own[n] = true end
  local outside = 0
  local text = tools:gsub('(SourceOp%s*=%s*")([^"]+)("%s*,%s*Source%s*=%s*"Output")', function(a, name, b)
    if own[name] then return nil end
    outside = outside + 1
    return a .. tail .. b
  end)
  if outside > 0 then return text end
  local head, seen = target, {}
  while not seen[head] do
    seen[head] = true
    local from = wiredSource(text, head, inputId)
    if not from or not own[from] then break end
    head = from
  end
  return injectInput(text, head, tail, inputId)
end

-- Suffixes the setting's own tools (the main tool and every tool it
-- defines), so a second copy of an effect on one clip never collides. A
-- SourceOp naming a tool outside the setting (MediaIn1) keeps its name.
local function uniquifyTools(tools, main)
  local suffix = "_cv" .. os.time() .. math.random(1000, 9999)
  local names, seen = {}, {}
  local function add(n)
    if n and n ~= "" and not seen[n] then
      seen[n] = true
      names[#names + 1] = n
    end
  end
  add(main)
  for _, n in ipairs(definedTools(tools)) do add(n) end
  table.sort(names, function(a, b) return #a > #b end)
  local text = " " .. tools .. " "
  for _, n in ipairs(names) do
    -- A word followed by "{" is a tool's type ("Blur = Blur {", a macro
    -- named after the tools inside it), never a name: it stays.
    local function rename(before, gap, after)
      if after == "{" then return nil end
      return before .. n .. suffix .. gap .. after
    end
    -- Two passes: a match consumes the boundary character after it, so
    -- names that stand back to back would otherwise skip every second one.
    for _ = 1, 2 do
      text = text:gsub("([^%w_])" .. patternEscape(n) .. "(%s*)([^%w_])", rename)
    end
  end
  return text, suffix
end

local function buildComp(compText, setting, tail)
  local inner, main, kind = extractTools(setting)
  if not inner or not main then return nil, "не разобрал .setting" end
  local text, suffix = uniquifyTools(inner, main)
  local mainName = main .. suffix
  local target, inputName, output
  if kind == "GroupOperator" or kind == "MacroOperator" then
    local src
    target, src = parseInstance(text, "MainInput1")
    inputName = src
    output = parseInstance(text, "MainOutput1")
    if not target or not inputName or not output then return nil, "макрос: не разобрал порты" end
  else
    target, output = mainName, mainName
    inputName = (kind and kind:sub(1, 4) == "ofx.") and "Source" or "Input"
  end
  local wired = wireTail(text, target, tail, inputName)
  if not wired then return nil, "у ноды нет { для входа" end
  -- The last tool of a Tools block may carry its own comma; a second one
  -- would make the comp unreadable.
  wired = wired:gsub("%s+$", ""):gsub(",$", "")
  local at = compText:find("MediaOut1 = Saver", 1, true)
  if not at then return nil, "нет MediaOut1" end
  local saver = compText:sub(at)
  local old = 'SourceOp = "' .. tail .. '"'
  local s, e = saver:find(old, 1, true)
  if s then saver = saver:sub(1, s - 1) .. 'SourceOp = "' .. output .. '"' .. saver:sub(e + 1) end
  return compText:sub(1, at - 1) .. wired .. ",\n\t\t" .. saver, mainName
end

local function braceCounts(text)
  local _, open = text:gsub("{", "")
  local _, close = text:gsub("}", "")
  return open, close
end

-- Applying ---------------------------------------------------------------------------

local function warmup()
  local entries = pcallValue(function() return bmd.readdir(EF.comps .. SEP .. "*.comp") end)
  local files = {}
  for _, e in ipairs(readList(entries)) do
    if type(e) == "table" and e.Name and not e.IsDir then files[#files + 1] = e.Name end
  end
  if #files == 0 then return "нечего греть (эффектов нет)" end
  local fusion = pcallValue(function() return R:Fusion() end)
  if not fusion then return "нет Fusion" end
  local best, bestSize = nil, -1
  for _, name in ipairs(files) do
    local path = EF.comps .. SEP .. name
    local size = 0
    local f = io.open(path, "rb")
    if f then
      size = f:seek("end") or 0
      f:close()
    end
    if size > bestSize then best, bestSize = name, size end
  end
  if not best or not exists(EF.comps .. SEP .. best) then return "нечего греть (эффектов нет)" end
  local comp = pcallValue(function() return fusion:LoadComp(EF.comps .. SEP .. best, true, true) end)
  if comp then
    pcall(function() comp:Close() end)
    return "ок (" .. best .. ")"
  end
  return "LoadComp не сработал"
end

local function pasteAtEnd(comp, settingTable)
  local out = firstValue(pcallValue(function() return comp:GetToolList(false, "MediaOut") end))
  local outInput = out and mainInput(out)
  if not outInput then return false, "нет MediaOut" end
  local tail = pcallValue(function()
    local src = outInput:GetConnectedOutput()
    return src and src:GetTool() or nil
  end)
  local before = {}
  for _, tool in ipairs(readList(pcallValue(function() return comp:GetToolList(false) end))) do
    before[toolName(tool)] = true
  end
  pcall(function() comp:SetActiveTool() end)
  comp:Lock()
  local pasted = comp:Paste(settingTable)
  comp:Unlock()
  if not pasted then return false, "Paste=false (комп не загружен в движок)" end
  -- The pasted tools, and the tool each of their inputs reads.
  local fresh, order, reads = {}, {}, {}
  for _, tool in ipairs(readList(comp:GetToolList(false))) do
    local name = toolName(tool)
    if not before[name] then
      fresh[name] = tool
      order[#order + 1] = tool
    end
  end
  local consumed = {}
  for _, tool in ipairs(order) do
    for _, inp in ipairs(readList(pcallValue(function() return tool:GetInputList() end))) do
      local src = pcallValue(function()
        local o = inp:GetConnectedOutput()
        return o and o:GetTool() or nil
      end)
      if src then
        reads[#reads + 1] = { input = inp, from = toolName(src) }
        consumed[toolName(src)] = true
      end
    end
  end
  -- The effect is the macro, else the end of the pasted chain (the tool
  -- none of the others reads).
  local node, macro = nil, nil
  for _, tool in ipairs(order) do
    if isGroupTool(tool) then
      macro = tool
    elseif not node and mainOutput(tool) and not consumed[toolName(tool)] then
      node = tool
    end
  end
  node = macro or node
  if not node then return false, "новая нода не найдена" end
  comp:Lock()
  local linked = true
  local function link(input, output)
    local ok, res = pcall(function() return input:ConnectTo(output) end)
    linked = linked and ok and res ~= false
  end
  -- A setting saved from a clip reads that clip's MediaIn1, maybe in
  -- several places: each such link reads the picture so far. Without one,
  -- the head of the chain that ends in the effect gets it.
  local outside = 0
  for _, r in ipairs(reads) do
    if not fresh[r.from] then
      outside = outside + 1
      if tail and r.from ~= toolName(tail) then link(r.input, tail.Output) end
    end
  end
  local head, seen = node, {}
  while not macro and not seen[head] do
    seen[head] = true
    local src = pcallValue(function()
      local o = mainInput(head):GetConnectedOutput()
      return o and o:GetTool() or nil
    end)
    if not src or not fresh[toolName(src)] then break end
    head = src
  end
  local nodeIn = mainInput(head)
  if tail and nodeIn and (outside == 0 or macro) then link(nodeIn, tail.Output) end
  local nodeOut = mainOutput(node)
  if nodeOut then link(outInput, nodeOut) end
  if not linked then
    -- Half wired, the picture would skip the effect or lose the clip: the
    -- pasted node goes again, MediaOut reads the old tail, the export step
    -- tries instead.
    pcall(function() node:Delete() end)
    if tail then pcall(function() outInput:ConnectTo(tail.Output) end) end
  end
  comp:Unlock()
  if not linked then return false, "вставленная нода не подключилась" end
  return true, "вставлено в конец: " .. toolName(node), node
end

-- A clip's compositions: importing or adding one makes a new composition,
-- the current one, at the highest index; the earlier ones stay with the clip.
local function compCount(item)
  return tonumber(pcallValue(function() return item:GetFusionCompCount() end)) or 0
end

local function currentComp(item)
  local n = compCount(item)
  if n < 1 then return nil end
  return pcallValue(function() return item:GetFusionCompByIndex(n) end)
end

-- Imports a composition file into the clip: whether Resolve took it, and the
-- composition the import made (the one the call answers, else the newest).
local function importComp(item, path)
  local imported = pcallValue(function() return item:ImportFusionComp(path) end)
  if not imported then return false, nil end
  if pcallValue(function() return imported.GetToolList ~= nil end) then return true, imported end
  return true, currentComp(item)
end

local function warmViaExport(item, settingPath)
  local current = compCount(item)
  local exported = pcallValue(function() return item:ExportFusionComp(EF.warmCurrent, current) end)
  if not exported then return false, "ExportFusionComp не сработал" end
  local compText, setting = readAll(EF.warmCurrent), readAll(settingPath)
  if not compText or not setting then return false, "не прочитал comp/setting" end
  local tail = saverFeeder(compText)
  if not tail then return false, "не нашёл вход Saver" end
  local built, err = buildComp(compText, setting, tail)
  if not built then return false, "сборка: " .. err end
  local mainName = err
  local open, close = braceCounts(built)
  if open ~= close then
    writeAll(EF.warmBad, built)
    return false, "собранный .comp битый (скобки " .. open .. "/" .. close .. ") — импорт отменён"
  end
  writeAll(EF.warmBuilt, built)
  local imported, comp = importComp(item, EF.warmBuilt)
  if not imported then return false, "ImportFusionComp(warm) вернул nil" end
  return true, "стекинг (export+inject+import)", mainName, comp
end

local function applyCommand(compPath, settingPath, effectId)
  local project = currentProject()
  if not project then return false, "нет проекта", "" end
  local timeline = pcallValue(function() return project:GetCurrentTimeline() end)
  if not timeline then return false, "нет таймлайна", "" end
  local item = pcallValue(function() return timeline:GetCurrentVideoItem() end)
  if not item then return false, "нет клипа под плейхедом", "" end
  if compCount(item) < 1 then
    if not compPath or not exists(compPath) then return false, "effect.comp не найден: " .. tostring(compPath), "" end
    local imported, comp = importComp(item, compPath)
    if not imported then return false, "ImportFusionComp вернул nil", "" end
    local name = stampApplied(comp, effectId)
    if comp then commitProject(comp) end
    return true, "свежий клип: ImportFusionComp ок (" .. tostring(pcallValue(function() return item:GetName() end)) .. ")", name
  end
  if not settingPath or not exists(settingPath) then return false, "effect.setting не найден: " .. tostring(settingPath), "" end
  local setting = pcallValue(function() return bmd.readfile(settingPath) end)
  if type(setting) ~= "table" then return false, "не прочитал .setting", "" end
  local comp = currentComp(item)
  if not comp then return false, "нет компа", "" end
  local ok, msg, node = pasteAtEnd(comp, setting)
  if ok then
    stampNode(node, effectId)
    commitProject(comp)
    return true, "тёплый (Paste): " .. msg, toolName(node)
  end
  log("Paste не прошёл (" .. tostring(msg) .. ") — фолбэк export+inject")
  local wok, wmsg, mainName, c = warmViaExport(item, settingPath)
  local name = ""
  if wok then
    -- The new node is known by its suffixed name, in the composition the
    -- import made; the first macro of the comp would be an earlier effect
    -- once a clip carries two.
    local n = c and mainName and pcallValue(function() return c:FindTool(mainName) end)
    n = n or (c and appliedNode(c))
    if n then
      stampNode(n, effectId)
      name = toolName(n)
    end
    commitProject(c)
  end
  return wok, wmsg, name
end

