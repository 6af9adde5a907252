------------------------------------------------------------------------------
-- Program titles

local LINES = { "L1", "ACC", "L3" }

local function firstComp(item)
  return pcallValue(function() return item:GetFusionCompByIndex(1) end)
end

local function lineText(comp, line)
  local follower = comp:FindTool("F" .. line)
  if follower then return follower:GetInput("Text") or "" end
  local tool = comp:FindTool(line)
  if tool then return tool:GetInput("StyledText") or "" end
  return ""
end

-- Title info of one of the program's titles, or nil for any other item.
local function titleInfo(item)
  local ok, info = pcall(function()
    local comp = firstComp(item)
    if not comp then return nil end
    local acc = comp:FindTool("ACC")
    if not acc then return nil end
    local p1, pa = acc:GetData("CVL1"), acc:GetData("CVACC")
    if p1 == nil and pa == nil then return nil end
    local placed = { p1 or "", pa or "", acc:GetData("CVL3") or "" }
    local current = {}
    for i, line in ipairs(LINES) do current[i] = lineText(comp, line) end
    return { placed = placed, current = current }
  end)
  if ok then return info end
  return nil
end

local function programTitles(ctx, trackIndex)
  local out = {}
  for _, item in ipairs(trackItems(ctx.timeline, "video", trackIndex)) do
    local info = titleInfo(item)
    if info then
      info.item = item
      out[#out + 1] = info
    end
  end
  return out
end

local function deleteProgramTitles(ctx, trackIndex)
  local items = {}
  for _, t in ipairs(programTitles(ctx, trackIndex)) do items[#items + 1] = t.item end
  return deleteItems(ctx, items)
end

-- Resolve overwrites whatever lies under a placed clip. Whether an item the
-- program did not make lies on the track within one of the spans
-- ({first, after last}, frames from the timeline's start).
local function othersInSpans(ctx, trackIndex, spans)
  local bin = programBinKeys(ctx, true)
  local start = tonumber(pcallValue(function() return ctx.timeline:GetStartFrame() end)) or 0
  for _, item in ipairs(trackItems(ctx.timeline, "video", trackIndex)) do
    local k = itemFileKey(item)
    if not (k and bin[k]) and not titleInfo(item) then
      local s, e = itemSpan(item)
      if not s or not e then return true end
      for _, sp in ipairs(spans) do
        if s < start + sp[2] and e > start + sp[1] then return true end
      end
    end
  end
  return false
end

local function clipSpans(clips)
  local out = {}
  for i, c in ipairs(clips) do out[i] = { c.frame, c.frame + c.frames } end
  return out
end

TASKS.subs_place = { run = function(ctx)
  local clips = ctx.task.clips
  if #clips == 0 then return fail("bad_args", "Нет клипов.") end
  local keys = importFiles(ctx, clipFiles(clips))
  if not anyImported(clips, keys) then return fail("import", "Resolve не принял файлы.") end
  local base = (ctx.task.name and ctx.task.name ~= "") and ctx.task.name or AM_TRACK
  local index, name = newSubtitleTrack(ctx.timeline, base)
  if not index then return fail("no_track", "Не удалось добавить видеодорожку.") end
  local placed, missing = placeVideoClips(ctx, index, clips, keys)
  if placed == 0 then return fail("place", "Resolve не положил клипы на таймлайн.") end
  return true, { track = name, index = index, items = placed, missing = missing, uid = ctx.uid }
end }

TASKS.subs_sync = { run = function(ctx)
  local clips = ctx.task.clips
  if #clips == 0 then return fail("bad_args", "Нет клипов.") end
  local keys = importFiles(ctx, clipFiles(clips))
  if not anyImported(clips, keys) then return fail("import", "Resolve не принял файлы.") end
  local tl = ctx.timeline
  local index = findTrack(tl, "video", ctx.task.track)
  local name, isNew = nil, false
  local moved = 0
  if index and othersInSpans(ctx, index, clipSpans(clips)) then
    -- The user's own clip lies where a phrase goes: the program's clips
    -- leave that track and all go onto a new one.
    local n, err = deleteProgramClips(ctx, index, nil, "video")
    if err then return fail("remove", err) end
    local t, err2 = deleteProgramTitles(ctx, index)
    if err2 then return fail("remove", err2) end
    moved = n + t
    index = nil
  end
  if index then
    name = trackName(tl, "video", index)
  else
    local base = (ctx.task.name and ctx.task.name ~= "") and ctx.task.name or AM_TRACK
    index, name = newSubtitleTrack(tl, base)
    if not index then return fail("no_track", "Не удалось добавить видеодорожку.") end
    isNew = true
  end
  local start = tonumber(pcallValue(function() return tl:GetStartFrame() end)) or 0
  local wanted = {}
  for i, c in ipairs(clips) do
    local key = pathKey(c.path) .. "@" .. c.frame
    if not wanted[key] then wanted[key] = { clip = c, index = i } end
  end
  local matched, kept, doomed = {}, 0, {}
  local bin = programBinKeys(ctx, true)
  for _, item in ipairs(trackItems(tl, "video", index)) do
    local k = itemFileKey(item)
    if k and bin[k] then
      local itemStart = tonumber(pcallValue(function() return item:GetStart() end)) or 0
      local key = k .. "@" .. (itemStart - start)
      local w = wanted[key]
      local dur = tonumber(pcallValue(function() return item:GetDuration() end))
      if w and not matched[key] and dur == w.clip.frames then
        matched[key] = true
        kept = kept + 1
      else
        doomed[#doomed + 1] = item
      end
    end
  end
  for _, t in ipairs(programTitles(ctx, index)) do doomed[#doomed + 1] = t.item end
  local removed, err = deleteItems(ctx, doomed)
  if err then return fail("remove", err) end
  removed = removed + moved
  local todo = {}
  for _, c in ipairs(clips) do
    local key = pathKey(c.path) .. "@" .. c.frame
    if not matched[key] then todo[#todo + 1] = c end
  end
  local placed, missing = 0, 0
  if #todo > 0 then
    placed, missing = placeVideoClips(ctx, index, todo, keys)
    if placed == 0 then return fail("place", "Resolve не положил клипы на таймлайн.") end
  end
  return true, { track = name, index = index, items = placed, kept = kept, removed = removed,
    missing = missing, new = isNew, uid = ctx.uid }
end }

TASKS.subs_remove = { run = function(ctx)
  local tl = ctx.timeline
  local index = findTrack(tl, "video", ctx.task.track)
  if not index then return fail("no_track", "Дорожки нет — уже удалили?") end
  local clipsRemoved, err = deleteProgramClips(ctx, index, nil, "video")
  if err then return fail("remove", err) end
  local titlesRemoved, err2 = deleteProgramTitles(ctx, index)
  if err2 then return fail("remove", err2) end
  return true, { track = trackName(tl, "video", index), index = index, removed = clipsRemoved + titlesRemoved }
end }

TASKS.subs_replace = { run = function(ctx)
  local tl, task = ctx.timeline, ctx.task
  local index = findTrack(tl, "video", task.track)
  local name, isNew, removed = nil, false, 0
  if index and #task.clips > 0 and othersInSpans(ctx, index, clipSpans(task.clips)) then
    -- Never over the user's clip: the program's clips move to a new track.
    local n, err = deleteProgramClips(ctx, index, nil, "video")
    if err then return fail("remove", err) end
    local t, err2 = deleteProgramTitles(ctx, index)
    if err2 then return fail("remove", err2) end
    removed = n + t
    index = nil
  end
  if index then
    name = trackName(tl, "video", index)
    if #task.removes > 0 then
      local only = {}
      for _, p in ipairs(task.removes) do only[pathKey(p)] = true end
      local n, err = deleteProgramClips(ctx, index, only, "video")
      if err then return fail("remove", err) end
      removed = n
    end
  elseif #task.clips > 0 then
    local base = (task.name and task.name ~= "") and task.name or AM_TRACK
    index, name = newSubtitleTrack(tl, base)
    if not index then return fail("no_track", "Не удалось добавить видеодорожку.") end
    isNew = true
  else
    return fail("no_track", "Дорожки нет — уже удалили?")
  end
  local placed, missing = 0, 0
  if #task.clips > 0 then
    local keys = importFiles(ctx, clipFiles(task.clips))
    placed, missing = placeVideoClips(ctx, index, task.clips, keys)
  end
  return true, { track = name, index = index, removed = removed, items = placed, missing = missing, new = isNew }
end }

------------------------------------------------------------------------------
-- Subtitle titles

local function findTemplate(mp, binName, clipName)
  local root = pcallValue(function() return mp:GetRootFolder() end)
  if not root then return nil end
  for _, sub in ipairs(readList(pcallValue(function() return root:GetSubFolderList() end))) do
    if pcallValue(function() return sub:GetName() end) == binName then
      for _, clip in ipairs(readList(pcallValue(function() return sub:GetClipList() end))) do
        if pcallValue(function() return clip:GetName() end) == clipName then return clip end
      end
    end
  end
  return nil
end

-- Letter-by-letter styles animate each line with a Follower whose keys start
-- at frame 0; the phrase's delays move those keys inside the title's comp.
local LETTER_KEYS_CODE = [[
local offsets = {...}
local inputs = { "Opacity1", "Opacity2", "Opacity3", "Opacity5", "CharacterSizeX", "CharacterSizeY", "SoftnessX1", "SoftnessY1" }
for li, line in ipairs({ "L1", "ACC", "L3" }) do
  local f = comp:FindTool("F" .. line)
  if f then
    for _, name in ipairs(inputs) do
      local before, after = f:GetInput(name, -1000), f:GetInput(name, 1000)
      if type(before) == "number" and type(after) == "number" then
        local k = 1
        for fr = 0, 90 do
          local v = f:GetInput(name, fr)
          if type(v) == "number" and math.abs(v - after) < 0.000001 then k = fr break end
        end
        local at = offsets[li]
        f[name] = BezierSpline({})
        f[name][at] = before
        f[name][at + math.max(1, k)] = after
      end
    end
  end
end
]]

local function applyLetterKeys(comp, phrase, fps)
  if not comp:FindTool("FL1") then return end
  local function off(d) return math.floor((d or 0) * fps + 0.5) end
  local code = "return (function(...) " .. LETTER_KEYS_CODE .. " end)(" ..
    off(phrase.d_l1) .. "," .. off(phrase.d_acc) .. "," .. off(phrase.d_l3) .. ")"
  comp:Execute(code)
end

local function setLineText(comp, line, text)
  local follower = comp:FindTool("F" .. line)
  if follower then
    follower:SetInput("Text", text)
  else
    local tool = comp:FindTool(line)
    if tool then tool:SetInput("StyledText", text) end
  end
end

local function fillTitle(item, phrase, texts, fps)
  local comp = firstComp(item)
  if not comp then error("нет Fusion-компа у титра") end
  local l1, acc, l3 = comp:FindTool("L1"), comp:FindTool("ACC"), comp:FindTool("L3")
  comp:Lock()
  local ok, err = pcall(function()
    setLineText(comp, "L1", texts[1])
    setLineText(comp, "ACC", texts[2])
    setLineText(comp, "L3", texts[3])
    if l1 then
      if phrase.l1_size then l1:SetInput("Size", phrase.l1_size) end
      l1:SetInput("Delay", phrase.d_l1)
    end
    if acc then
      if phrase.acc_size then acc:SetInput("Size", phrase.acc_size) end
      acc:SetInput("Delay", phrase.d_acc)
      acc:SetInput("Red1", phrase.r)
      acc:SetInput("Green1", phrase.g)
      acc:SetInput("Blue1", phrase.b)
    end
    if l3 then l3:SetInput("Delay", phrase.d_l3) end
    applyLetterKeys(comp, phrase, fps)
    if not acc then error("нет ACC в шаблоне") end
    acc:SetData("CVL1", phrase.l1)
    acc:SetData("CVACC", phrase.acc)
    acc:SetData("CVL3", phrase.l3)
  end)
  comp:Unlock()
  if not ok then error(err, 0) end
end

-- Places one title per phrase. Each phrase is filled only into the item
-- placed for it: paired by position when Resolve placed the whole chunk, by
-- start frame otherwise, never into the item of another phrase.
-- A title's own frames run at 30 per second: on a 50 or 60 fps timeline
-- not every length can be had. A title never lasts longer than its phrase,
-- so the last one never passes the timeline's end, except one followed
-- right away by the next title (which overwrites the extra frame): that
-- one never lasts shorter, or a blank frame would flash between them.
local function titleSourceFrames(frames, fps, followed)
  local function onTimeline(n) return math.floor(n * fps / 30 + 0.5) end
  local n = math.max(1, math.floor(frames / fps * 30 + 0.5))
  if followed then
    while onTimeline(n) < frames do n = n + 1 end
  else
    while n > 1 and onTimeline(n) > frames do n = n - 1 end
  end
  return n
end

local function placeTitles(ctx, trackIndex, template, phrases, edits)
  local tl, mp = ctx.timeline, ctx.project:GetMediaPool()
  local fps = timelineFrameRate(ctx.project, tl)
  local start = tonumber(pcallValue(function() return tl:GetStartFrame() end)) or 0
  local starts = {}
  for _, p in ipairs(phrases) do starts[p.frame] = true end
  local entries = {}
  for i, p in ipairs(phrases) do
    entries[i] = {
      mediaPoolItem = template, startFrame = 0,
      endFrame = titleSourceFrames(p.frames, fps, starts[p.frame + p.frames]),
      recordFrame = start + p.frame, trackIndex = trackIndex, mediaType = 1,
    }
  end
  local positional, byStart = {}, {}
  local offset = 0
  local placedAll = appendChunked(mp, entries, function(chunk, items, placed)
    for j, it in ipairs(items) do
      if #items == #chunk then positional[offset + j] = it end
      local s = tonumber(pcallValue(function() return it:GetStart() end))
      if s then
        byStart[s - start] = byStart[s - start] or {}
        table.insert(byStart[s - start], it)
      end
    end
    offset = offset + #chunk
    progress(placed, #entries, "place")
  end)
  if placedAll == 0 then return nil end
  local itemFor, used = {}, {}
  for k, p in ipairs(phrases) do
    for _, it in ipairs(byStart[p.frame] or {}) do
      if not used[it] then
        itemFor[k], used[it] = it, true
        break
      end
    end
  end
  for k in ipairs(phrases) do
    local it = positional[k]
    if not itemFor[k] and it and not used[it] then itemFor[k], used[it] = it, true end
  end
  local filled, failed, keptEdits, usedEdits = 0, 0, 0, {}
  for k, p in ipairs(phrases) do
    local item = itemFor[k]
    if not item then
      failed = failed + 1
    else
      local texts = { p.l1, p.acc, p.l3 }
      local edit = edits[p.frame]
      if edit then
        texts = edit
        keptEdits = keptEdits + 1
        usedEdits[p.frame] = true
      end
      local ok = pcall(fillTitle, item, p, texts, fps)
      if ok then
        filled = filled + 1
        pcall(function() item:SetClipColor("Violet") end)
      else
        failed = failed + 1
      end
    end
    if k % 10 == 0 then progress(k, #phrases, "text") end
  end
  local usedCount = 0
  for _ in pairs(usedEdits) do usedCount = usedCount + 1 end
  return { items = filled, failed = failed, kept_edits = keptEdits, used_edits = usedCount }
end

TASKS.subs_titles = { run = function(ctx)
  local task, tl = ctx.task, ctx.timeline
  if #task.titles == 0 then return fail("bad_args", "Нет фраз.") end
  if not task.tpl or task.tpl == "" then return fail("bad_args", "Нет шаблона.") end
  addFonts(task.fonts)
  local mp = ctx.project:GetMediaPool()
  local tbin = (task.tbin and task.tbin ~= "") and task.tbin or AM_TEMPLATE_BIN
  local template = findTemplate(mp, tbin, task.tpl)
  if not template and task.drb and task.drb ~= "" then
    local previous = pcallValue(function() return mp:GetCurrentFolder() end)
    pcall(function() mp:SetCurrentFolder(mp:GetRootFolder()) end)
    local ok = pcallValue(function() return mp:ImportFolderFromFile(nativePath(task.drb)) end)
    if previous then pcall(function() mp:SetCurrentFolder(previous) end) end
    if not ok then log("шаблоны титров: ImportFolderFromFile не вышел: " .. task.drb) end
    template = findTemplate(mp, tbin, task.tpl)
  end
  if not template then
    return fail("no_template", "Шаблон титра «" .. task.tpl .. "» не найден в медиапуле.")
  end
  local index = findTrack(tl, "video", task.track)
  local name, isNew
  if index then
    name, isNew = trackName(tl, "video", index), false
  else
    local base = (task.name and task.name ~= "") and task.name or AM_TRACK
    index, name = newSubtitleTrack(tl, base)
    if not index then return fail("no_track", "Не удалось добавить видеодорожку.") end
    isNew = true
  end
  local start = tonumber(pcallValue(function() return tl:GetStartFrame() end)) or 0
  local edits, editCount, doomed = {}, 0, {}
  for _, t in ipairs(programTitles(ctx, index)) do
    if task.keep == "1" then
      local changed = false
      for i = 1, 3 do
        if t.current[i] ~= t.placed[i] then changed = true end
      end
      if changed then
        local s = tonumber(pcallValue(function() return t.item:GetStart() end)) or start
        if not edits[s - start] then editCount = editCount + 1 end
        edits[s - start] = t.current
      end
    end
    doomed[#doomed + 1] = t.item
  end
  local removed, err = deleteItems(ctx, doomed)
  if err then return fail("remove", err) end
  local savedBin = ctx.bin
  ctx.bin = AM_BIN
  local clipsRemoved, err2 = deleteProgramClips(ctx, index, nil, "video")
  ctx.bin = savedBin
  if err2 then return fail("remove", err2) end
  removed = removed + clipsRemoved
  local spans = {}
  for i, p in ipairs(task.titles) do spans[i] = { p.frame, p.frame + p.frames } end
  if othersInSpans(ctx, index, spans) then
    -- The user's own clip lies where a phrase goes: the titles go onto a
    -- new track instead (the program's own are already gone from this one).
    local base = (task.name and task.name ~= "") and task.name or AM_TRACK
    index, name = newSubtitleTrack(tl, base)
    if not index then return fail("no_track", "Не удалось добавить видеодорожку.") end
    isNew = true
  end
  local r = placeTitles(ctx, index, template, task.titles, edits)
  if not r then return fail("place", "Resolve не положил титры на таймлайн.") end
  return true, { track = name, index = index, items = r.items, failed = r.failed, removed = removed,
    kept_edits = r.kept_edits, lost_edits = editCount - r.used_edits, new = isNew, uid = ctx.uid }
end }

------------------------------------------------------------------------------
-- Music

local function musicLanes(clips)
  local sorted = {}
  for i, c in ipairs(clips) do sorted[i] = c end
  table.sort(sorted, function(a, b)
    if a.frame ~= b.frame then return a.frame < b.frame end
    return a.frames < b.frames
  end)
  local lanes = {}
  for _, c in ipairs(sorted) do
    local lane = nil
    for _, l in ipairs(lanes) do
      local last = l[#l]
      if last.frame + last.frames <= c.frame then lane = l break end
    end
    if not lane then
      lane = {}
      lanes[#lanes + 1] = lane
    end
    lane[#lane + 1] = c
  end
  return lanes
end

TASKS.audio_place = { run = function(ctx)
  local task, tl = ctx.task, ctx.timeline
  local clips = task.clips
  if #clips == 0 then return fail("bad_args", "Нет клипов.") end
  local lanes = musicLanes(clips)
  if #lanes > MUSIC_LANES then return fail("bad_args", "Куски перекрываются больше чем по четыре.") end
  local keys = importFiles(ctx, clipFiles(clips))
  if not anyImported(clips, keys) then return fail("import", "Resolve не принял файлы.") end
  local base = (task.name and task.name ~= "") and task.name or AM_MUSIC
  local tracks = {}
  for i = 1, trackCount(tl, "audio") do
    if #tracks >= #lanes then break end
    local name = trackName(tl, "audio", i)
    local sub = pcallValue(function() return tl:GetTrackSubType("audio", i) end)
    local locked = pcallValue(function() return tl:GetIsTrackLocked("audio", i) end)
    if isNumberedName(name, base) and #trackItems(tl, "audio", i) == 0
      and (sub == nil or sub == "" or sub == "stereo") and not locked then
      tracks[#tracks + 1] = { index = i, name = name }
    end
  end
  local taken = {}
  while #tracks < #lanes do
    local name = freeTrackName(tl, "audio", base, taken)
    local ok = pcallValue(function() return tl:AddTrack("audio", "stereo") end)
    if not ok then return fail("no_track", "Не удалось добавить звуковую дорожку.") end
    local index = trackCount(tl, "audio")
    pcall(function() tl:SetTrackName("audio", index, name) end)
    taken[name] = true
    tracks[#tracks + 1] = { index = index, name = name }
  end
  local fps = timelineFrameRate(ctx.project, tl)
  local start = tonumber(pcallValue(function() return tl:GetStartFrame() end)) or 0
  local mp = ctx.project:GetMediaPool()
  local placedAll, missing, out = 0, 0, list()
  for li, lane in ipairs(lanes) do
    local entries = {}
    for _, c in ipairs(lane) do
      local item = keys[pathKey(c.path)]
      if item then
        local itemFps = numFromText(pcallValue(function() return item:GetClipProperty("FPS") end))
        if not itemFps or itemFps <= 0 then itemFps = fps end
        local length = math.max(1, math.floor(c.frames * itemFps / fps + 0.5))
        local srcFrames = numFromText(pcallValue(function() return item:GetClipProperty("Frames") end))
        if srcFrames and srcFrames > 0 and length - srcFrames >= 1 and length - srcFrames <= 2 then
          length = srcFrames
        end
        entries[#entries + 1] = {
          mediaPoolItem = item, startFrame = 0, endFrame = length,
          recordFrame = start + c.frame, trackIndex = tracks[li].index, mediaType = 2,
        }
      else
        missing = missing + 1
      end
    end
    local lanePlaced, refused = appendChunked(mp, entries, function(_, _, n)
      progress(placedAll + n, #clips, "place")
    end)
    missing = missing + refused
    placedAll = placedAll + lanePlaced
    out[#out + 1] = { track = tracks[li].name, index = tracks[li].index, items = lanePlaced }
  end
  if placedAll == 0 then return fail("place", "Resolve не положил музыку на таймлайн.") end
  return true, { track = tracks[1].name, index = tracks[1].index, tracks = out, items = placedAll,
    missing = missing, uid = ctx.uid }
end }

TASKS.audio_remove = { run = function(ctx)
  local tl = ctx.timeline
  local out, total, first = list(), 0, nil
  for _, name in ipairs(splitTabs(ctx.task.track or "")) do
    if name ~= "" then
      local index = findTrack(tl, "audio", name)
      if index then
        local n, err = deleteProgramClips(ctx, index, nil, "audio")
        if err then return fail("remove", err) end
        local entry = { track = trackName(tl, "audio", index), index = index, removed = n }
        first = first or entry
        total = total + n
        out[#out + 1] = entry
      end
    end
  end
  if not first then return fail("no_track", "Дорожки нет — уже удалили?") end
  return true, { track = first.track, index = first.index, removed = total, tracks = out }
end }

