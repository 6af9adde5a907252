------------------------------------------------------------------------------
-- Titles and generators at the playhead (command.txt, MODE title/generator),
-- built with the effects' composition surgery; then the command.txt channel.

local function timelineFps(project, timeline)
  return math.floor(timelineFrameRate(project, timeline) + 0.5)
end

-- `drop`: the timeline counts in drop-frame (29.97 or 59.94 at a whole rate
-- of 30 or 60): frame numbers 0 and 1 (0 to 3) of every minute but each
-- tenth are skipped, and the frames are set off with ";".
local function frameToTC(frame, fps, drop)
  frame = math.floor(tonumber(frame) or 0)
  if frame < 0 then frame = 0 end
  fps = tonumber(fps)
  if not fps or fps < 1 then fps = 24 end
  if drop and (fps == 30 or fps == 60) then
    local skip = fps / 15
    local perTen = fps * 600 - skip * 9
    local perMinute = fps * 60 - skip
    local tens, rest = math.floor(frame / perTen), frame % perTen
    frame = frame + skip * 9 * tens
    if rest > skip then frame = frame + skip * math.floor((rest - skip) / perMinute) end
    local total = math.floor(frame / fps)
    return string.format("%02d:%02d:%02d;%02d", math.floor(total / 3600), math.floor(total / 60) % 60,
      total % 60, frame % fps)
  end
  local ff = frame % fps
  local total = math.floor(frame / fps)
  return string.format("%02d:%02d:%02d:%02d", math.floor(total / 3600), math.floor(total / 60) % 60, total % 60, ff)
end

local function trackBusyAt(timeline, track, frame)
  if not frame then return true end
  return itemAt(timeline, track, frame) ~= nil
end

local function topOccupiedAt(timeline, frame)
  for t = trackCount(timeline, "video"), 1, -1 do
    if trackBusyAt(timeline, t, frame) then return t end
  end
  return 0
end

-- The audio track of the same number counts too: should Resolve ever bring
-- a carrier's sound along, it would land there over the user's clips.
local function trackHasClipInRange(timeline, track, from, to)
  if not from or not to then return true end
  for _, kind in ipairs({ "video", "audio" }) do
    for _, item in ipairs(trackItems(timeline, kind, track)) do
      local s, e = itemSpan(item)
      if s and e and s < to and e > from then return true end
    end
  end
  return false
end

local function findCarrierMediaItem(timeline)
  for t = trackCount(timeline, "video"), 1, -1 do
    for _, item in ipairs(trackItems(timeline, "video", t)) do
      local mpi = pcallValue(function() return item:GetMediaPoolItem() end)
      if mpi then return mpi end
    end
  end
  return nil
end

local function firstMediaPoolItemIn(folder)
  for _, clip in ipairs(readList(pcallValue(function() return folder:GetClipList() end))) do
    if pcallValue(function() return clip:GetClipProperty("Type") end) ~= "Timeline" then return clip end
  end
  for _, sub in ipairs(readList(pcallValue(function() return folder:GetSubFolderList() end))) do
    local found = firstMediaPoolItemIn(sub)
    if found then return found end
  end
  return nil
end

local function firstMediaPoolItem(mediaPool)
  local root = pcallValue(function() return mediaPool:GetRootFolder() end)
  return root and firstMediaPoolItemIn(root) or nil
end

local function removeToolDef(text, name)
  local at = findToolDef(text, name)
  if not at then return text end
  local open = text:find("{", at, true)
  local close = open and matchBrace(text, open)
  if not close then return text end
  local after = close + 1
  local comma = text:match("^%s*,()", after)
  if comma then after = comma end
  return text:sub(1, at - 1) .. text:sub(after)
end

local function buildTitleComp(compText, settingText)
  local inner, mainTool, mainType = extractTools(settingText)
  if not inner or not mainTool then return nil, "не разобрал .setting титра" end
  local tools, suffix = uniquifyTools(inner, mainTool)
  local outputTool = mainTool .. suffix
  if mainType == "GroupOperator" or mainType == "MacroOperator" then
    outputTool = parseInstance(tools, "MainOutput1")
    if not outputTool then return nil, "макрос титра: не разобрал выход" end
  end
  local tail = saverFeeder(compText)
  if not tail then return nil, "не нашёл вход Saver в компе-носителе" end
  local at = compText:find("MediaOut1 = Saver", 1, true)
  if not at then return nil, "нет MediaOut1" end
  local head, rest = compText:sub(1, at - 1), compText:sub(at)
  local i, j = rest:find('SourceOp%s*=%s*"' .. tail:gsub("%p", "%%%0") .. '"')
  if i then
    rest = rest:sub(1, i - 1) .. 'SourceOp = "' .. outputTool .. '"' .. rest:sub(j + 1)
  end
  local text = removeToolDef(head .. rest, tail)
  local at2 = text:find("MediaOut1 = Saver", 1, true)
  if not at2 then return nil, "нет MediaOut1 после очистки" end
  -- The last tool of a .setting carries its own comma; a second one would
  -- make the comp unreadable.
  tools = tools:gsub("%s+$", ""):gsub(",$", "")
  return text:sub(1, at2 - 1) .. tools .. ",\n\t\t" .. text:sub(at2)
end

local function applyTitleCommand(settingPath, effectId, kind, name)
  local project = currentProject()
  if not project then return false, "нет проекта" end
  local tl = pcallValue(function() return project:GetCurrentTimeline() end)
  if not tl then return false, "нет таймлайна" end
  if not exists(settingPath) then return false, ".setting титра не найден: " .. tostring(settingPath) end
  if type(pcallValue(function() return bmd.readfile(settingPath) end)) ~= "table" then
    return false, "не прочитал .setting титра"
  end
  local frame = playheadFrame(project, tl)
  if not frame then return false, "не удалось определить кадр плейхеда" end
  local mp = pcallValue(function() return project:GetMediaPool() end)
  if not mp then return false, "нет MediaPool" end
  local current = pcallValue(function() return tl:GetCurrentVideoItem() end)
  local media = current and pcallValue(function() return current:GetMediaPoolItem() end)
  media = media or findCarrierMediaItem(tl) or firstMediaPoolItem(mp)
  if not media then
    return false, "нет ни одного медиа-клипа для носителя титра — добавь хотя бы один клип в проект"
  end
  local duration = current and tonumber(pcallValue(function() return current:GetDuration() end)) or nil
  if not duration or duration < 1 then duration = 120 end
  local target = topOccupiedAt(tl, frame) + 1
  local count = trackCount(tl, "video")
  if target > count or trackHasClipInRange(tl, target, frame, frame + duration) then
    pcall(function() tl:AddTrack("video") end)
    local n = trackCount(tl, "video")
    if n > 0 then target = n end
  end
  -- The end frame is exclusive, as for placed clips: the carrier is exactly
  -- `duration` frames long. Picture only: the carrier's media may have sound,
  -- which would overwrite the user's audio track of the same number.
  local ok, placed = pcall(function()
    return mp:AppendToTimeline({ { mediaPoolItem = media, startFrame = 0, endFrame = duration,
      trackIndex = target, recordFrame = frame, mediaType = 1 } })
  end)
  if not ok then return false, "AppendToTimeline упал: " .. tostring(placed) end
  local item = readList(placed)[1]
  if not item and placed == nil then
    local items = trackItems(tl, "video", target)
    for i = 1, #items - 1 do
      if tonumber(pcallValue(function() return items[i]:GetStart() end)) == frame then item = items[i] break end
    end
  end
  if not item then return false, "не удалось найти размещённый клип-носитель на V" .. target end
  local function hasComp() return compCount(item) > 0 end
  if not hasComp() then pcall(function() item:AddFusionComp() end) end
  local tries = 0
  while not hasComp() and tries < 20 do
    tries = tries + 1
    wait(0.1)
  end
  if not hasComp() then return false, "у клипа-носителя не создался Fusion-комп" end
  local settingText = readAll(settingPath)
  if not settingText then return false, "не прочитал текст .setting титра" end
  local exportPath = DIR .. "title_current.comp"
  local current = compCount(item)
  if not pcallValue(function() return item:ExportFusionComp(exportPath, current) end) then
    return false, "ExportFusionComp(титр) не сработал"
  end
  local compText = readAll(exportPath)
  if not compText then return false, "не прочитал экспортированный комп-носитель" end
  local built, err = buildTitleComp(compText, settingText)
  if not built then return false, "сборка титра: " .. tostring(err) end
  local opening, closing = braceCounts(built)
  if opening ~= closing then
    writeAll(DIR .. "title_built_BAD.comp", built)
    return false, "собранный титр-комп битый (скобки " .. opening .. "/" .. closing .. ")"
  end
  writeAll(DIR .. "title_built.comp", built)
  local imported, comp = importComp(item, DIR .. "title_built.comp")
  if not imported then return false, "ImportFusionComp(титр) вернул nil" end
  -- Resolve's scripting offers no way to rename a timeline item (renaming
  -- its media would rename the user's footage everywhere): the carrier
  -- keeps its media's name.
  if name and name ~= "" then log("ТИТР: имя «" .. name .. "» не задано — DaVinci не даёт скрипту переименовать клип") end
  local nodeName = stampApplied(comp, effectId)
  commitProject(comp)
  local fps = timelineFps(project, tl)
  -- Drop-frame timelines are told a drop-frame timecode, as playheadFrame
  -- reads them; a plain one would land minutes later on a long timeline.
  local drop = countsDropFrame(tl, timelineFrameRate(project, tl),
    pcallValue(function() return tl:GetCurrentTimecode() end))
  pcall(function() tl:SetCurrentTimecode(frameToTC(frame + math.floor(duration / 2), fps, drop)) end)
  local track = target
  log("ТИТР: клип на V" .. track .. " (целевая V" .. target .. "), кадр=" .. frame .. ", нода=" .. nodeName)
  return true, "титр создан на V" .. track, nodeName
end

------------------------------------------------------------------------------
-- The command channel: command.txt applies an effect, or places a title or
-- generator (MODE title/generator).

local function parseCommand(text)
  if not text then return nil end
  local c = { id = keyValue(text, "ID"), comp = keyValue(text, "COMP"), setting = keyValue(text, "SETTING"),
    effect = keyValue(text, "EFFECT"), mode = keyValue(text, "MODE"), name = keyValue(text, "NAME") }
  -- A command reads whole when every key it needs is there.
  local title = c.mode == "title" or c.mode == "generator"
  c.complete = c.id ~= nil and c.setting ~= nil and c.effect ~= nil and (title or c.comp ~= nil)
  return c
end

local lastCommandId = ""
local function serveCommand()
  local c = parseCommand(readAll(EF.command))
  if not c or not c.complete or c.id == lastCommandId then return end
  lastCommandId = c.id
  log("Команда ID=" .. c.id .. (c.mode and (" MODE=" .. c.mode) or ""))
  local ok, msg, node
  if c.mode == "title" or c.mode == "generator" then
    local pok, a, b, d = pcall(applyTitleCommand, c.setting, c.effect, c.mode, c.name or "")
    if pok then ok, msg, node = a, b, d else ok, msg, node = false, tostring(a), "" end
  else
    local pok, a, b, d = pcall(applyCommand, c.comp, c.setting, c.effect)
    if pok then ok, msg, node = a, b, d else ok, msg, node = false, tostring(a), "" end
  end
  node = node or ""
  writeWhole(EF.result, "ID=" .. c.id .. "\nOK=" .. tostring(ok == true) .. "\nMSG=" .. tostring(msg) .. "\nNODE=" .. node .. "\n")
  if ok and node ~= "" then writeWhole(EF.last, node) end
  log("Результат: ok=" .. tostring(ok == true) .. " " .. tostring(msg) .. " node=" .. node)
end

