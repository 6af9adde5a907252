------------------------------------------------------------------------------
-- Task file

local SINGLE_KEYS = { CLIP = "clips", REMOVE = "removes", FONT = "fonts", TITLE = "titles" }

local function splitTabs(s)
  local out = {}
  local start = 1
  while true do
    local i = s:find("\t", start, true)
    if not i then
      out[#out + 1] = s:sub(start)
      break
    end
    out[#out + 1] = s:sub(start, i - 1)
    start = i + 1
  end
  return out
end

local function unescapeBreaks(s)
  return (s:gsub("\\n", "\n"))
end

local function parseClip(value)
  local frame, frames, path = value:match("^(%d+)\t(%d+)\t(.*)$")
  if not frame then return nil end
  frames = tonumber(frames)
  if not frames or frames <= 0 then return nil end
  return { frame = tonumber(frame), frames = frames, path = path }
end

local function parseTitle(value)
  local f = splitTabs(value)
  if #f < 13 then return nil end
  local frames = tonumber(f[2])
  if not frames or frames <= 0 then return nil end
  local function n(i, default) return tonumber(f[i]) or default end
  return {
    frame = n(1, 0), frames = frames,
    d_l1 = n(3, 0), d_acc = n(4, 0), d_l3 = n(5, 0),
    l1_size = n(6, nil), acc_size = n(7, nil),
    r = n(8, 1), g = n(9, 1), b = n(10, 1),
    l1 = unescapeBreaks(f[11]), acc = unescapeBreaks(f[12]), l3 = unescapeBreaks(f[13]),
  }
end

local function parseTask(text)
  if type(text) ~= "string" then return nil end
  local t = { clips = {}, removes = {}, fonts = {}, titles = {} }
  for line in (text .. "\n"):gmatch("([^\n]*)\n") do
    line = line:gsub("\r$", "")
    local key, value = line:match("^([A-Z]+)=(.*)$")
    if key then
      local listName = SINGLE_KEYS[key]
      if listName == "clips" then
        local c = parseClip(value)
        if c then t.clips[#t.clips + 1] = c end
      elseif listName == "titles" then
        local p = parseTitle(value)
        if p then t.titles[#t.titles + 1] = p end
      elseif listName then
        t[listName][#t[listName] + 1] = value
      elseif key == "END" then
        t.complete_mark = true
      else
        local k = key:lower()
        if t[k] == nil then t[k] = value end
      end
    end
  end
  t.complete = t.id ~= nil and t.id ~= "" and t.complete_mark == true
  return t
end

local function taskIdIn(path)
  local t = parseTask(readAll(path))
  if t and t.complete then return t.id end
  return ""
end

------------------------------------------------------------------------------
-- Result file

local function writeResult(obj)
  writeWhole(F.result, toJson(obj))
end

local currentTaskId = nil
local function progress(done, total, stage)
  writeHeartbeat()
  if currentTaskId then
    writeResult({ id = currentTaskId, state = "run", done = done, total = total, stage = stage })
  end
end

-- The id of a task that the result file still shows as running, in the
-- compact form the bridge writes.
local function runningTaskId(text)
  if type(text) ~= "string" or not text:find('"state":"run"', 1, true) then return nil end
  return text:match('"id":"([^"]*)"')
end

------------------------------------------------------------------------------
-- Media pool

local function findBin(mediaPool, name, create)
  local root = pcallValue(function() return mediaPool:GetRootFolder() end)
  if not root then return nil end
  for _, sub in ipairs(readList(pcallValue(function() return root:GetSubFolderList() end))) do
    if pcallValue(function() return sub:GetName() end) == name then return sub end
  end
  if create then return pcallValue(function() return mediaPool:AddSubFolder(root, name) end) end
  return nil
end

local function clipPath(item)
  local p = pcallValue(function() return item:GetClipProperty("File Path") end)
  if type(p) == "string" and p ~= "" then return p end
  return nil
end

local function binKeys(bin)
  local keys = {}
  if not bin then return keys end
  for _, clip in ipairs(readList(pcallValue(function() return bin:GetClipList() end))) do
    local p = clipPath(clip)
    if p then keys[pathKey(p)] = clip end
  end
  return keys
end

local function programBinKeys(ctx, create)
  local mp = ctx.project:GetMediaPool()
  return binKeys(findBin(mp, ctx.bin, create))
end

local function searchMediaPool(folder, wanted, found, depth)
  if depth > 8 or next(wanted) == nil then return end
  for _, clip in ipairs(readList(pcallValue(function() return folder:GetClipList() end))) do
    local p = clipPath(clip)
    if p then
      local k = pathKey(p)
      if wanted[k] then
        found[k] = clip
        wanted[k] = nil
        if next(wanted) == nil then return end
      end
    end
  end
  for _, sub in ipairs(readList(pcallValue(function() return folder:GetSubFolderList() end))) do
    searchMediaPool(sub, wanted, found, depth + 1)
    if next(wanted) == nil then return end
  end
end

-- Iterates over the list AM_CHUNK items at a time, in order (imports,
-- appends and deletions each go to Resolve in such chunks).
local function chunksOf(list)
  local i = 1 - AM_CHUNK
  return function()
    i = i + AM_CHUNK
    if i > #list then return nil end
    local chunk = {}
    for j = i, math.min(i + AM_CHUNK - 1, #list) do chunk[#chunk + 1] = list[j] end
    return chunk
  end
end

-- Imports the files not yet in the program's bin; answers path key -> item.
local function importFiles(ctx, files)
  local mp = ctx.project:GetMediaPool()
  local bin = findBin(mp, ctx.bin, true)
  local keys = binKeys(bin)
  local todo, seen = {}, {}
  for _, f in ipairs(files) do
    local k = pathKey(f)
    if not keys[k] and not seen[k] then
      seen[k] = true
      todo[#todo + 1] = nativePath(f)
    end
  end
  if #todo > 0 then
    local previous = pcallValue(function() return mp:GetCurrentFolder() end)
    if bin then pcall(function() mp:SetCurrentFolder(bin) end) end
    local done = 0
    for chunk in chunksOf(todo) do
      local added = pcallValue(function() return mp:ImportMedia(chunk) end)
      for _, clip in ipairs(readList(added)) do
        local p = clipPath(clip)
        if p then keys[pathKey(p)] = clip end
      end
      done = done + #chunk
      progress(done, #todo, "import")
    end
    if previous then pcall(function() mp:SetCurrentFolder(previous) end) end
  end
  local wanted = {}
  for _, f in ipairs(files) do
    local k = pathKey(f)
    if not keys[k] then wanted[k] = true end
  end
  if next(wanted) ~= nil then
    local root = pcallValue(function() return mp:GetRootFolder() end)
    if root then searchMediaPool(root, wanted, keys, 0) end
  end
  return keys
end

local function clipFiles(clips)
  local files = {}
  for _, c in ipairs(clips) do files[#files + 1] = c.path end
  return files
end

local function anyImported(clips, keys)
  for _, c in ipairs(clips) do
    if keys[pathKey(c.path)] then return true end
  end
  return false
end

------------------------------------------------------------------------------
-- Timeline tracks and items

local function trackCount(timeline, kind)
  return tonumber(pcallValue(function() return timeline:GetTrackCount(kind) end)) or 0
end

local function trackName(timeline, kind, index)
  return pcallValue(function() return timeline:GetTrackName(kind, index) end) or ""
end

local function trackItems(timeline, kind, index)
  return readList(pcallValue(function() return timeline:GetItemListInTrack(kind, index) end))
end

-- An item's first frame and the frame after its last (absolute frames).
local function itemSpan(item)
  local s = tonumber(pcallValue(function() return item:GetStart() end))
  local e = tonumber(pcallValue(function() return item:GetEnd() end))
  return s, e
end

-- The first item of the track whose span holds the frame.
local function itemAt(timeline, track, frame)
  for _, item in ipairs(trackItems(timeline, "video", track)) do
    local s, e = itemSpan(item)
    if s and e and s <= frame and frame < e then return item end
  end
  return nil
end

local function isProgramTrackName(name)
  name = tostring(name or "")
  return name:sub(1, #AM_TRACK) == AM_TRACK or name:sub(1, #"Corvanta") == "Corvanta"
end

local function isNumberedName(name, base)
  if name == base then return true end
  local rest = name:sub(1, #base + 1) == base .. " " and name:sub(#base + 2) or nil
  return rest ~= nil and rest:match("^%d+$") ~= nil
end

-- Finds a track by exact name (highest first), else by 1-based number.
local function findTrack(timeline, kind, text)
  text = tostring(text or "")
  if text == "" then return nil end
  local n = trackCount(timeline, kind)
  for i = n, 1, -1 do
    if trackName(timeline, kind, i) == text then return i end
  end
  local num = text:match("^%d+$") and tonumber(text)
  if num and num >= 1 and num <= n then return num end
  return nil
end

local function freeTrackName(timeline, kind, base, taken)
  local used = {}
  for i = 1, trackCount(timeline, kind) do used[trackName(timeline, kind, i)] = true end
  for k in pairs(taken or {}) do used[k] = true end
  if not used[base] then return base end
  for i = 2, 98 do
    local candidate = base .. " " .. i
    if not used[candidate] then return candidate end
  end
  return base .. " 99"
end

-- An emptied top track of the base naming is used again; otherwise a new
-- video track is added on top. Answers index, name, isNew.
local function newSubtitleTrack(timeline, base)
  local n = trackCount(timeline, "video")
  local reuse = nil
  for i = n, 1, -1 do
    if #trackItems(timeline, "video", i) > 0 then break end
    if isNumberedName(trackName(timeline, "video", i), base) then reuse = i end
  end
  if reuse then return reuse, trackName(timeline, "video", reuse), false end
  local name = freeTrackName(timeline, "video", base)
  local ok = pcallValue(function() return timeline:AddTrack("video") end)
  if not ok then return nil end
  local index = trackCount(timeline, "video")
  pcall(function() timeline:SetTrackName("video", index, name) end)
  local reported = trackName(timeline, "video", index)
  if reported == "" then reported = name end
  return index, reported, true
end

-- Appends the entries a chunk at a time; onChunk hears each chunk, the items
-- Resolve placed for it and how many it placed so far. Answers how many it
-- placed and how many it refused.
local function appendChunked(mp, entries, onChunk)
  local placed = 0
  for chunk in chunksOf(entries) do
    local items = readList(pcallValue(function() return mp:AppendToTimeline(chunk) end))
    for _, it in ipairs(items) do
      pcall(function() it:SetClipColor("Violet") end)
    end
    placed = placed + #items
    onChunk(chunk, items, placed)
  end
  return placed, #entries - placed
end

local function placeVideoClips(ctx, trackIndex, clips, keys)
  local mp = ctx.project:GetMediaPool()
  local start = tonumber(pcallValue(function() return ctx.timeline:GetStartFrame() end)) or 0
  local entries, missing = {}, 0
  for _, c in ipairs(clips) do
    local item = keys[pathKey(c.path)]
    if item then
      entries[#entries + 1] = {
        mediaPoolItem = item, startFrame = 0, endFrame = c.frames,
        trackIndex = trackIndex, recordFrame = start + c.frame, mediaType = 1,
      }
    else
      missing = missing + 1
    end
  end
  local placed, refused = appendChunked(mp, entries, function(_, _, n) progress(n, #entries, "place") end)
  return placed, missing + refused
end

local function deleteItems(ctx, items)
  local deleted = 0
  for chunk in chunksOf(items) do
    local ok = pcallValue(function() return ctx.timeline:DeleteClips(chunk, false) end)
    if not ok then return deleted, "Resolve не дал убрать клипы." end
    deleted = deleted + #chunk
    progress(deleted, #items, "remove")
  end
  return deleted, nil
end

local function itemFileKey(item)
  local mpi = pcallValue(function() return item:GetMediaPoolItem() end)
  local p = mpi and clipPath(mpi)
  return p and pathKey(p) or nil
end

-- Deletes the items of the track whose media is in the program's bin (and in
-- `only`, when given). Items of other files are never touched.
local function deleteProgramClips(ctx, trackIndex, only, kind)
  local keys = programBinKeys(ctx, true)
  local doomed = {}
  for _, item in ipairs(trackItems(ctx.timeline, kind, trackIndex)) do
    local k = itemFileKey(item)
    if k and keys[k] and (not only or only[k]) then doomed[#doomed + 1] = item end
  end
  return deleteItems(ctx, doomed)
end

------------------------------------------------------------------------------
-- Fonts

local function addFonts(fonts)
  if #fonts == 0 then return end
  local fusion = pcallValue(function() return R:Fusion() end)
  if not fusion then return end
  local fm = pcallValue(function() return fusion.FontManager end)
  if not fm then return end
  for _, f in ipairs(fonts) do
    pcall(function() fm:AddFont(nativePath(f)) end)
  end
end

------------------------------------------------------------------------------
-- Task commands. Each run(ctx) answers true, data or false, code, message.
-- ctx: task (parsed lines), project, timeline, bin, uid.

local function fail(code, msg) return false, code, msg end

local TASKS = {}

TASKS.ping = { timeline = false, run = function(ctx)
  local data = { bridge = BRIDGE_VER, inst = ctx.owner }
  data.version = pcallValue(function() return R:GetVersionString() end)
  data.product = pcallValue(function() return R:GetProductName() end)
  data.page = pcallValue(function() return R:GetCurrentPage() end)
  if ctx.project then
    data.project = pcallValue(function() return ctx.project:GetName() end)
    if ctx.timeline then data.timeline = pcallValue(function() return ctx.timeline:GetName() end) end
  end
  return true, data
end }

-- The effects screen's project panel: Resolve's page and saving the project.
local PAGES = { media = true, cut = true, edit = true, fusion = true, color = true, fairlight = true, deliver = true }

TASKS.page = { timeline = false, run = function(ctx)
  local page = ctx.task.name
  if not PAGES[page or ""] then return fail("bad_args", "Нет такой страницы: " .. tostring(page)) end
  if not pcallValue(function() return R:OpenPage(page) end) then return fail("page", "DaVinci не открыл страницу") end
  return true, { page = page }
end }

TASKS.save = { timeline = false, run = function(ctx)
  if not ctx.project then return fail("no_project", "В DaVinci не открыт проект.") end
  local saved = pcallValue(function()
    local pm = R:GetProjectManager()
    return pm and pm:SaveProject()
  end)
  if not saved then return fail("save", "Проект не сохранился") end
  return true, { saved = true }
end }

TASKS.fonts = { timeline = false, run = function(ctx)
  addFonts(ctx.task.fonts)
  return true, { n = #ctx.task.fonts }
end }

local function soundSegments(ctx, fps, binKeySet)
  local tl = ctx.timeline
  local start = tonumber(pcallValue(function() return tl:GetStartFrame() end)) or 0
  local segments = list()
  for track = 1, trackCount(tl, "audio") do
    local enabled = pcallValue(function() return tl:GetIsTrackEnabled("audio", track) end)
    if enabled ~= false and not isProgramTrackName(trackName(tl, "audio", track)) then
      for _, item in ipairs(trackItems(tl, "audio", track)) do
        local mpi = pcallValue(function() return item:GetMediaPoolItem() end)
        local path = mpi and clipPath(mpi)
        local itemOn = pcallValue(function() return item:GetClipEnabled() end)
        if path and itemOn ~= false and not binKeySet[pathKey(path)] then
          local clipFps = numFromText(pcallValue(function() return mpi:GetClipProperty("FPS") end))
          if not clipFps or clipFps <= 0 then clipFps = fps end
          local srcStart = tonumber(pcallValue(function() return item:GetSourceStartFrame() end)) or 0
          local dur = tonumber(pcallValue(function() return item:GetDuration() end)) or 0
          local itemStart = tonumber(pcallValue(function() return item:GetStart() end)) or start
          local srcIn = srcStart / clipFps
          segments[#segments + 1] = {
            file = path, src_in = srcIn, src_out = srcIn + dur / fps,
            rec = (itemStart - start) / fps, track = track,
          }
        end
      end
    end
  end
  table.sort(segments, function(a, b)
    if a.rec ~= b.rec then return a.rec < b.rec end
    return a.track < b.track
  end)
  return segments
end

-- The frame after the user's own last item: the program's tracks and the
-- clips of its bin left out, so that nothing the program placed lengthens
-- the cut it compares. A timeline holding only the program's items ends
-- where Resolve says.
local function userCutEnd(tl, binKeySet, stop)
  local last = nil
  for _, kind in ipairs({ "video", "audio" }) do
    for track = 1, trackCount(tl, kind) do
      if not isProgramTrackName(trackName(tl, kind, track)) then
        for _, item in ipairs(trackItems(tl, kind, track)) do
          local k = itemFileKey(item)
          local _, e = itemSpan(item)
          if e and not (k and binKeySet[k]) and (not last or e > last) then last = e end
        end
      end
    end
  end
  return last or stop
end

-- Every media file on the timeline's video and audio tracks (the program's
-- own tracks left out), each once, in track order: where the project's
-- footage lies, video alone included.
local function mediaFiles(ctx)
  local tl = ctx.timeline
  local seen, files = {}, list()
  for _, kind in ipairs({ "video", "audio" }) do
    for track = 1, trackCount(tl, kind) do
      if not isProgramTrackName(trackName(tl, kind, track)) then
        for _, item in ipairs(trackItems(tl, kind, track)) do
          local mpi = pcallValue(function() return item:GetMediaPoolItem() end)
          local path = mpi and clipPath(mpi)
          if path and not seen[path] then
            seen[path] = true
            files[#files + 1] = path
          end
        end
      end
    end
  end
  return files
end

TASKS.timeline = { run = function(ctx)
  local tl, project = ctx.timeline, ctx.project
  local fps = timelineFrameRate(project, tl)
  local start = tonumber(pcallValue(function() return tl:GetStartFrame() end)) or 0
  local stop = tonumber(pcallValue(function() return tl:GetEndFrame() end)) or start
  local frames = stop - start
  local mp = project:GetMediaPool()
  local keys = binKeys(findBin(mp, ctx.bin, false))
  local cutFrames = userCutEnd(tl, keys, stop) - start
  local data = {
    project = pcallValue(function() return project:GetName() end),
    name = pcallValue(function() return tl:GetName() end),
    uid = ctx.uid, fps = fps, start = start, frames = frames, dur = frames / fps,
    cut_frames = cutFrames, cut_dur = cutFrames / fps,
    segments = soundSegments(ctx, fps, keys),
    media = mediaFiles(ctx),
    subs_tracks = list(), music_tracks = list(),
  }
  for i = 1, trackCount(tl, "video") do
    local name = trackName(tl, "video", i)
    if isProgramTrackName(name) then
      data.subs_tracks[#data.subs_tracks + 1] = { index = i, name = name, items = #trackItems(tl, "video", i) }
    end
  end
  for i = 1, trackCount(tl, "audio") do
    local n = 0
    for _, item in ipairs(trackItems(tl, "audio", i)) do
      local k = itemFileKey(item)
      if k and keys[k] then n = n + 1 end
    end
    if n > 0 then
      data.music_tracks[#data.music_tracks + 1] = { index = i, name = trackName(tl, "audio", i), items = n }
    end
  end
  data.w = numFromText(pcallValue(function() return tl:GetSetting("timelineResolutionWidth") end))
  data.h = numFromText(pcallValue(function() return tl:GetSetting("timelineResolutionHeight") end))
  data.tc = pcallValue(function() return tl:GetCurrentTimecode() end)
  return true, data
end }

TASKS.frame = { run = function(ctx)
  local path = ctx.task.path
  if not path or path == "" then return fail("bad_args", "нет пути") end
  local ok, answer = pcall(function() return ctx.project:ExportCurrentFrameAsStill(nativePath(path)) end)
  if not ok or not answer then return fail("frame", "Кадр не получился") end
  return true, { path = path, tc = pcallValue(function() return ctx.timeline:GetCurrentTimecode() end) }
end }

------------------------------------------------------------------------------
-- Task channel

local ownerLabel = ""
local lastTaskId = ""

local function runCommand(task)
  local project = currentProject()
  local timeline = project and pcallValue(function() return project:GetCurrentTimeline() end)
  local row = TASKS[task.cmd or ""]
  local ctx = { task = task, project = project, timeline = timeline, owner = ownerLabel }
  if row and row.timeline == false then return row.run(ctx) end
  if not project then return fail("no_project", "В DaVinci не открыт проект.") end
  if not timeline then return fail("no_timeline", "В проекте не открыт таймлайн.") end
  ctx.uid = pcallValue(function() return timeline:GetUniqueId() end) or ""
  if task.tl and task.tl ~= "" and ctx.uid ~= "" and task.tl ~= ctx.uid then
    return fail("timeline_changed", "В DaVinci открыт другой таймлайн.")
  end
  ctx.bin = (task.bin and task.bin ~= "") and task.bin or AM_BIN
  if not row then return fail("bad_args", "Нет такой команды: " .. tostring(task.cmd)) end
  return row.run(ctx)
end

local function handleTask(task)
  local began = os.time()
  log("Люмбрук ID=" .. task.id .. " " .. tostring(task.cmd) .. " клипов=" .. #task.clips)
  currentTaskId = task.id
  progress(0, 0, "start")
  local ok, a, b, c = pcall(runCommand, task)
  local result
  if not ok then
    result = { id = task.id, state = "done", ok = false, error = "resolve", msg = tostring(a) }
  elseif a then
    result = { id = task.id, state = "done", ok = true, data = b or {} }
  else
    result = { id = task.id, state = "done", ok = false, error = b or "resolve", msg = c or "" }
  end
  currentTaskId = nil
  writeResult(result)
  writeHeartbeat()
  local outcome = result.ok and "ok " or (result.error .. " " .. result.msg)
  log("Люмбрук ID=" .. task.id .. ": " .. outcome .. ", " .. (os.time() - began) .. " с")
end

-- The bridge takes a task by moving task.txt to task_run.txt. The program
-- withdraws a task it stopped waiting for by deleting task.txt, so exactly
-- one side wins and a withdrawn task never runs.
local function claimTask()
  os.remove(F.task_run)
  if not os.rename(F.task, F.task_run) then return nil end
  local t = parseTask(readAll(F.task_run))
  if t and t.complete then return t end
  return nil
end

local function serveTasks()
  local t = parseTask(readAll(F.task))
  if not (t and t.complete and t.id ~= lastTaskId) then return end
  local claimed = claimTask()
  if not claimed then
    lastTaskId = t.id
    return
  end
  lastTaskId = claimed.id
  handleTask(claimed)
end

