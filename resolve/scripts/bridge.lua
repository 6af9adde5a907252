-- Corvanta bridge: a resident listener inside DaVinci Resolve's Fusion script
-- host. It talks to Corvanta Studio only through the files of its folder:
-- the program writes a request file, the bridge polls about twelve times a
-- second, acts once per new request id and answers with its own files.
-- Single-threaded: a running task holds up every other channel.
--
-- Extending: task commands are rows of TASKS (name -> {run = fn, timeline =
-- bool}); further file channels are rows of CHANNELS ({warmup = fn, init =
-- fn, serve = fn}): warmup runs once after the election, init keeps the ids
-- the channel's files hold at start (the command channel puts its id into
-- startupIds.command for the start line of the log), serve runs on every
-- pass after the task channel, in row order. The effect channel registers
-- its composition helpers in FX for the title placement.

local BRIDGE_VER = 10

local AM_BIN = "Corvanta Люмбрук"
local AM_TRACK = "Субтитры"
local AM_MUSIC = "Музыка"
local AM_CHUNK = 50
local AM_TEMPLATE_BIN = "Corvanta Субтитры"
local MUSIC_LANES = 4

-- A copy that finds a task still marked running waits this long (the
-- program's own limit for a silent running task) before it takes the owner
-- for dead.
local BUSY_OWNER_LIMIT = 30

------------------------------------------------------------------------------
-- Folder

local function envText(name)
  local v = os.getenv(name)
  if v == nil or v == "" then return nil end
  return v
end

local SEP
if package and type(package.config) == "string" and #package.config > 0 then
  SEP = package.config:sub(1, 1)
elseif envText("APPDATA") then
  SEP = "\\"
else
  SEP = "/"
end

local function bridgeFolder()
  local appdata = envText("APPDATA")
  if SEP == "\\" and appdata then
    return appdata .. "\\Blackmagic Design\\DaVinci Resolve\\Support\\Fusion\\Scripts\\Utility\\Corvanta\\"
  end
  -- DaVinci Resolve for Linux keeps the user's Fusion folder here; the
  -- program computes the same folder (CV_RESOLVE_USER_DIR overrides both).
  local user = envText("CV_RESOLVE_USER_DIR")
  if not user then user = (os.getenv("HOME") or "") .. "/.local/share/DaVinciResolve" end
  return user .. "/Fusion/Scripts/Utility/Corvanta/"
end

local DIR = bridgeFolder()
local F = {
  bridge = DIR .. "bridge.lua",
  heartbeat = DIR .. "heartbeat.txt",
  owner = DIR .. "owner.txt",
  stop = DIR .. "stop.txt",
  log = DIR .. "bridge_log.txt",
  task = DIR .. "task.txt",
  task_run = DIR .. "task_run.txt",
  result = DIR .. "task_result.json",
}

------------------------------------------------------------------------------
-- Shared routines

local function readAll(path)
  local f = io.open(path, "rb")
  if not f then return nil end
  local s = f:read("*a")
  f:close()
  return s
end

local function writeAll(path, text)
  local f = io.open(path, "w")
  if not f then return false end
  f:write(text)
  f:close()
  return true
end

-- Files other processes read while the bridge rewrites them (heartbeat,
-- task result, clip list, last node) are written whole under a temporary
-- name and renamed over the old one, so a reader never sees a torn or
-- empty file. Where a rename cannot replace an existing file, the old one
-- goes first; where no rename works at all, the file is written in place.
local function writeWhole(path, text)
  local tmp = path .. ".tmp"
  local f = io.open(tmp, "wb")
  if f then
    local wrote = f:write(text)
    f:close()
    if wrote then
      if os.rename(tmp, path) then return true end
      os.remove(path)
      if os.rename(tmp, path) then return true end
    end
    os.remove(tmp)
  end
  return writeAll(path, text)
end

local function exists(path)
  local f = io.open(path, "r")
  if f then f:close() return true end
  return false
end

local logLines = {}
local function log(msg)
  logLines[#logLines + 1] = os.date("%H:%M:%S ") .. tostring(msg)
  while #logLines > 60 do table.remove(logLines, 1) end
  writeAll(F.log, table.concat(logLines, "\n") .. "\n")
end

local function wait(seconds)
  if bmd and bmd.wait then bmd.wait(seconds) end
end

local function writeHeartbeat()
  writeWhole(F.heartbeat, tostring(os.time()))
end

-- Seconds since the heartbeat, or nil when it holds no number.
local function heartbeatAge()
  local s = readAll(F.heartbeat)
  local n = s and tonumber(s:match("^%s*(%d+)%s*$"))
  if not n then return nil end
  return os.time() - n
end

local function heartbeatFresh(limit)
  local age = heartbeatAge()
  return age ~= nil and age < limit
end

-- Resolve lists are tables keyed by numbers (sometimes 1.0, 2.0) with extra
-- members such as __flags: read the numeric keys in ascending order.
local function readList(t)
  local out = {}
  if type(t) ~= "table" then return out end
  local keys = {}
  for k in pairs(t) do
    if type(k) == "number" then keys[#keys + 1] = k end
  end
  table.sort(keys)
  for _, k in ipairs(keys) do out[#out + 1] = t[k] end
  return out
end

local function firstValue(t)
  return readList(t)[1]
end

local function numFromText(s)
  if type(s) == "number" then return s end
  if type(s) ~= "string" then return nil end
  return tonumber(s:match("%-?[%d%.]+") or "")
end

local function pathKey(p)
  local k = tostring(p or ""):gsub("\\", "/")
  if SEP == "\\" then k = k:lower() end
  return k
end

local function nativePath(p)
  if SEP == "\\" then return (tostring(p):gsub("/", "\\")) end
  return tostring(p)
end

local function pcallValue(fn, ...)
  local ok, v = pcall(fn, ...)
  if ok then return v end
  return nil
end

------------------------------------------------------------------------------
-- JSON writer: compact, members sorted by key, lists marked with list().

local LIST = {}
local function list(t) return setmetatable(t or {}, LIST) end

local function jsonString(s)
  s = s:gsub('[%c"\\]', function(c)
    if c == '"' then return '\\"' end
    if c == "\\" then return "\\\\" end
    if c == "\n" then return "\\n" end
    if c == "\r" then return "\\r" end
    if c == "\t" then return "\\t" end
    return string.format("\\u%04x", c:byte())
  end)
  return '"' .. s .. '"'
end

local function jsonNumber(n)
  if n ~= n or n == math.huge or n == -math.huge then return "0" end
  if n == math.floor(n) and math.abs(n) < 1e15 then return string.format("%.0f", n) end
  return string.format("%.4f", n)
end

local function toJson(v)
  local t = type(v)
  if t == "nil" then return "null" end
  if t == "boolean" then return v and "true" or "false" end
  if t == "number" then return jsonNumber(v) end
  if t == "string" then return jsonString(v) end
  if t == "table" then
    if getmetatable(v) == LIST or v[1] ~= nil then
      local parts = {}
      for i = 1, #v do parts[i] = toJson(v[i]) end
      return "[" .. table.concat(parts, ",") .. "]"
    end
    local keys = {}
    for k in pairs(v) do keys[#keys + 1] = tostring(k) end
    table.sort(keys)
    local parts = {}
    for _, k in ipairs(keys) do parts[#parts + 1] = jsonString(k) .. ":" .. toJson(v[k]) end
    return "{" .. table.concat(parts, ",") .. "}"
  end
  return "null"
end

------------------------------------------------------------------------------
-- Fusion node routines shared by the effect channels.

local function toolName(tool)
  local ok, attrs = pcall(function() return tool:GetAttrs() end)
  if ok and type(attrs) == "table" and attrs.TOOLS_Name then return attrs.TOOLS_Name end
  return tostring(tool)
end

local function toolRegId(tool)
  local ok, attrs = pcall(function() return tool:GetAttrs() end)
  if ok and type(attrs) == "table" and attrs.TOOLS_RegID then return attrs.TOOLS_RegID end
  return "?"
end

local function isGroupTool(tool)
  local id = toolRegId(tool)
  return id == "GroupOperator" or id == "MacroOperator"
end

local function mainInput(tool)
  local ok, found = pcall(function()
    for _, inp in ipairs(readList(tool:GetInputList())) do
      local a = inp:GetAttrs()
      if a and a.INPS_DataType == "Image" then return inp end
    end
    return tool.Input
  end)
  if ok then return found end
  return nil
end

local function mainOutput(tool)
  local ok, found = pcall(function()
    local first = firstValue(tool:GetOutputList())
    if first then return first end
    return tool.Output
  end)
  if ok then return found end
  return nil
end

------------------------------------------------------------------------------
-- Resolve

local R = nil
local function takeResolve()
  if resolve then return resolve end
  if type(Resolve) == "function" then
    local ok, r = pcall(Resolve)
    if ok then return r end
  end
  return nil
end

local function currentProject()
  local ok, p = pcall(function()
    local pm = R:GetProjectManager()
    return pm and pm:GetCurrentProject()
  end)
  if ok then return p end
  return nil
end

local function timelineFrameRate(project, timeline)
  local fps = numFromText(pcallValue(function() return timeline:GetSetting("timelineFrameRate") end))
  if not fps or fps <= 0 then
    fps = numFromText(pcallValue(function() return project:GetSetting("timelineFrameRate") end))
  end
  if not fps or fps <= 0 then fps = 24 end
  return fps
end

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
    for i = 1, #todo, AM_CHUNK do
      local chunk = {}
      for j = i, math.min(i + AM_CHUNK - 1, #todo) do chunk[#chunk + 1] = todo[j] end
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

local function appendChunked(mp, entries, onChunk)
  for i = 1, #entries, AM_CHUNK do
    local chunk = {}
    for j = i, math.min(i + AM_CHUNK - 1, #entries) do chunk[#chunk + 1] = entries[j] end
    local items = readList(pcallValue(function() return mp:AppendToTimeline(chunk) end))
    for _, it in ipairs(items) do
      pcall(function() it:SetClipColor("Violet") end)
    end
    onChunk(chunk, items)
  end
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
  local placed = 0
  appendChunked(mp, entries, function(chunk, items)
    placed = placed + #items
    missing = missing + (#chunk - #items)
    progress(placed, #entries, "place")
  end)
  return placed, missing
end

local function deleteItems(ctx, items)
  local deleted = 0
  for i = 1, #items, AM_CHUNK do
    local chunk = {}
    for j = i, math.min(i + AM_CHUNK - 1, #items) do chunk[#chunk + 1] = items[j] end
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
  if ctx.project then
    data.project = pcallValue(function() return ctx.project:GetName() end)
    if ctx.timeline then data.timeline = pcallValue(function() return ctx.timeline:GetName() end) end
  end
  return true, data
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

TASKS.timeline = { run = function(ctx)
  local tl, project = ctx.timeline, ctx.project
  local fps = timelineFrameRate(project, tl)
  local start = tonumber(pcallValue(function() return tl:GetStartFrame() end)) or 0
  local stop = tonumber(pcallValue(function() return tl:GetEndFrame() end)) or start
  local frames = stop - start
  local mp = project:GetMediaPool()
  local keys = binKeys(findBin(mp, ctx.bin, false))
  local data = {
    project = pcallValue(function() return project:GetName() end),
    name = pcallValue(function() return tl:GetName() end),
    uid = ctx.uid, fps = fps, start = start, frames = frames, dur = frames / fps,
    segments = soundSegments(ctx, fps, keys),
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

local function titleItemName(phrase)
  local text = phrase.acc ~= "" and phrase.acc or phrase.l1
  text = text:gsub("[\r\n]+", " ")
  return text:sub(1, 80)
end

-- Places one title per phrase. Each phrase is filled only into the item
-- placed for it: paired by position when Resolve placed the whole chunk, by
-- start frame otherwise, never into the item of another phrase.
local function placeTitles(ctx, trackIndex, template, phrases, edits)
  local tl, mp = ctx.timeline, ctx.project:GetMediaPool()
  local fps = timelineFrameRate(ctx.project, tl)
  local start = tonumber(pcallValue(function() return tl:GetStartFrame() end)) or 0
  local entries = {}
  for i, p in ipairs(phrases) do
    entries[i] = {
      mediaPoolItem = template, startFrame = 0,
      endFrame = math.max(1, math.floor(p.frames / fps * 30 + 0.5)),
      recordFrame = start + p.frame, trackIndex = trackIndex, mediaType = 1,
    }
  end
  local positional, placedAll, byStart = {}, 0, {}
  local offset = 0
  appendChunked(mp, entries, function(chunk, items)
    for j, it in ipairs(items) do
      if #items == #chunk then positional[offset + j] = it end
      local s = tonumber(pcallValue(function() return it:GetStart() end))
      if s then
        byStart[s - start] = byStart[s - start] or {}
        table.insert(byStart[s - start], it)
      end
    end
    offset = offset + #chunk
    placedAll = placedAll + #items
    progress(placedAll, #entries, "place")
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
        pcall(function() item:SetName(titleItemName(p)) end)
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
    local lanePlaced = 0
    appendChunked(mp, entries, function(chunk, items)
      lanePlaced = lanePlaced + #items
      missing = missing + (#chunk - #items)
      placedAll = placedAll + #items
      progress(placedAll, #clips, "place")
    end)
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

------------------------------------------------------------------------------
-- Titles and generators at the playhead (command.txt, MODE title/generator).
-- The composition surgery helpers are the effect channel's: it registers
-- them in FX (extractTools, uniquifyTools, parseInstance, saverFeeder,
-- findToolDef, matchBrace, playheadFrame, appliedNode, stampNode,
-- commitProject) before its first command.

local FX = {}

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

local function itemSpan(item)
  local s = tonumber(pcallValue(function() return item:GetStart() end))
  local e = tonumber(pcallValue(function() return item:GetEnd() end))
  return s, e
end

local function trackBusyAt(timeline, track, frame)
  if not frame then return true end
  for _, item in ipairs(trackItems(timeline, "video", track)) do
    local s, e = itemSpan(item)
    if s and e and s <= frame and frame < e then return true end
  end
  return false
end

local function topOccupiedAt(timeline, frame)
  for t = trackCount(timeline, "video"), 1, -1 do
    if trackBusyAt(timeline, t, frame) then return t end
  end
  return 0
end

local function trackHasClipInRange(timeline, track, from, to)
  if not from or not to then return true end
  for _, item in ipairs(trackItems(timeline, "video", track)) do
    local s, e = itemSpan(item)
    if s and e and s < to and e > from then return true end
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
  local at = FX.findToolDef and FX.findToolDef(text, name)
  if not at then return text end
  local open = text:find("{", at, true)
  local close = open and FX.matchBrace(text, open)
  if not close then return text end
  local after = close + 1
  local comma = text:match("^%s*,()", after)
  if comma then after = comma end
  return text:sub(1, at - 1) .. text:sub(after)
end

local function braceCounts(text)
  local _, opening = text:gsub("{", "")
  local _, closing = text:gsub("}", "")
  return opening, closing
end

local function buildTitleComp(compText, settingText)
  local inner, mainTool, mainType = FX.extractTools(settingText)
  if not inner or not mainTool then return nil, "не разобрал .setting титра" end
  local tools, suffix = FX.uniquifyTools(inner, mainTool)
  local outputTool = mainTool .. suffix
  if mainType == "GroupOperator" or mainType == "MacroOperator" then
    outputTool = FX.parseInstance(tools, "MainOutput1")
    if not outputTool then return nil, "макрос титра: не разобрал выход" end
  end
  local tail = FX.saverFeeder(compText)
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
  local frame = FX.playheadFrame and FX.playheadFrame(project, tl)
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
  local ok, placed = pcall(function()
    return mp:AppendToTimeline({ { mediaPoolItem = media, startFrame = 0, endFrame = duration - 1,
      trackIndex = target, recordFrame = frame } })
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
  local function hasComp()
    return (tonumber(pcallValue(function() return item:GetFusionCompCount() end)) or 0) > 0
  end
  if not hasComp() then pcall(function() item:AddFusionComp() end) end
  local tries = 0
  while not hasComp() and tries < 20 do
    tries = tries + 1
    wait(0.1)
  end
  if not hasComp() then return false, "у клипа-носителя не создался Fusion-комп" end
  local settingText = readAll(settingPath)
  if not settingText then return false, "не прочитал текст .setting титра" end
  local currentComp = DIR .. "title_current.comp"
  if not pcallValue(function() return item:ExportFusionComp(currentComp, 1) end) then
    return false, "ExportFusionComp(титр) не сработал"
  end
  local compText = readAll(currentComp)
  if not compText then return false, "не прочитал экспортированный комп-носитель" end
  local built, err = buildTitleComp(compText, settingText)
  if not built then return false, "сборка титра: " .. tostring(err) end
  local opening, closing = braceCounts(built)
  if opening ~= closing then
    writeAll(DIR .. "title_built_BAD.comp", built)
    return false, "собранный титр-комп битый (скобки " .. opening .. "/" .. closing .. ")"
  end
  writeAll(DIR .. "title_built.comp", built)
  if pcallValue(function() return item:ImportFusionComp(DIR .. "title_built.comp") end) == nil then
    return false, "ImportFusionComp(титр) вернул nil"
  end
  if name and name ~= "" then
    local attempts, done = {}, false
    if item.SetName then
      local okName, res = pcall(function() return item:SetName(name) end)
      attempts[#attempts + 1] = "SetName=" .. tostring(okName) .. (okName and ("/" .. tostring(res)) or "")
      done = okName and res ~= false
    end
    if not done and item.SetClipProperty then
      local okProp, res = pcall(function() return item:SetClipProperty("Clip Name", name) end)
      attempts[#attempts + 1] = "SetClipProperty=" .. tostring(okProp) .. (okProp and ("/" .. tostring(res)) or "")
    end
    log("ТИТР rename: name='" .. name .. "' [" .. table.concat(attempts, " ") .. "]")
  else
    log("ТИТР rename: имя не передано (NAME пусто)")
  end
  local comp = pcallValue(function() return item:GetFusionCompByIndex(1) end)
  local nodeName = ""
  if comp and FX.appliedNode then
    local node = FX.appliedNode(comp)
    if node then
      nodeName = toolName(node)
      if FX.stampNode then FX.stampNode(node, effectId) end
    end
  end
  if FX.commitProject then FX.commitProject(comp) end
  local fps = timelineFps(project, tl)
  -- Drop-frame timelines are told a drop-frame timecode, as playheadFrame
  -- reads them; a plain one would land minutes later on a long timeline.
  local exact = timelineFrameRate(project, tl)
  local tcNow = tostring(pcallValue(function() return tl:GetCurrentTimecode() end) or "")
  local dropSetting = pcallValue(function() return tl:GetSetting("timelineDropFrameTimecode") end)
  local drop = math.abs(exact - fps) > 0.001
    and (tcNow:find(";", 1, true) ~= nil or dropSetting == "1" or dropSetting == 1 or dropSetting == true)
  pcall(function() tl:SetCurrentTimecode(frameToTC(frame + math.floor(duration / 2), fps, drop)) end)
  local track = target
  log("ТИТР: клип на V" .. track .. " (целевая V" .. target .. "), кадр=" .. frame .. ", нода=" .. nodeName)
  return true, "титр создан на V" .. track, nodeName
end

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

------------------------------------------------------------------------------
-- Further channels (effects, clip console) are rows of this table.

local CHANNELS = {}
-- Ids the channels kept at start-up, for the start line of the log.
local startupIds = { command = "" }

------------------------------------------------------------------------------
-- Effect channels: command.txt applies an effect (or hands a title or
-- generator to the title placer); param.txt, list_req.txt, delete.txt and
-- reorder.txt are the clip console's. Each acts once per new ID/SEQ, and
-- only on a request that reads whole (all its keys there), so an id is
-- never used up by a torn read.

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


-- The value of the first line that starts with KEY=.
local function keyValue(text, key)
  return text and ("\n" .. text):match("\n" .. key .. "=([^\r\n]+)") or nil
end

local function first(list) return firstValue(list) end

local function guarded(fn, ...)
  local ok, a, b, c = pcall(fn, ...)
  if ok then return a, b, c end
  return nil
end

-- The playhead as an absolute frame number. Drop-frame timecodes (29.97 and
-- 59.94 timelines counting in drop-frame) skip two (four) frame numbers every
-- minute except each tenth; reading them with the plain formula would land
-- on the wrong frame.
local function playheadFrame(project, timeline)
  local tc = guarded(function() return timeline:GetCurrentTimecode() end)
  if not tc then return nil end
  local fps = timelineFrameRate(project, timeline)
  local rate = math.floor(fps + 0.5)
  local h, m, s, sep, f = tostring(tc):match("(%d+):(%d+):(%d+)([:;])(%d+)")
  if not h then return nil end
  h, m, s, f = tonumber(h), tonumber(m), tonumber(s), tonumber(f)
  local frame = (h * 3600 + m * 60 + s) * rate + f
  local dropSetting = guarded(function() return timeline:GetSetting("timelineDropFrameTimecode") end)
  local dropFrame = sep == ";" or dropSetting == "1" or dropSetting == 1 or dropSetting == true
  if dropFrame and (rate == 30 or rate == 60) and math.abs(fps - rate) > 0.001 then
    local minutes = h * 60 + m
    frame = frame - (rate / 15) * (minutes - math.floor(minutes / 10))
  end
  return frame
end

-- Node utilities ---------------------------------------------------------------

local function feederNode(comp)
  return guarded(function()
    local out = first(comp:GetToolList(false, "MediaOut"))
    local inp = out and mainInput(out)
    local src = inp and inp:GetConnectedOutput()
    return src and src:GetTool() or nil
  end)
end

local function appliedNode(comp)
  local macro = guarded(function()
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

local function injectInput(tools, tool, tail, inputId)
  local start = findToolDef(tools, tool) or tools:find(tool, 1, true) or 1
  local s, e = tools:find("Inputs = {", start, true)
  if s then
    return tools:sub(1, e) .. string.format('\n\t\t\t\t%s = Input { SourceOp = "%s", Source = "Output", },', inputId, tail)
      .. tools:sub(e + 1)
  end
  local b = tools:find("{", start, true)
  if not b then return nil end
  return tools:sub(1, b) .. string.format('\n\t\t\tInputs = { %s = Input { SourceOp = "%s", Source = "Output", }, },', inputId, tail)
    .. tools:sub(b + 1)
end

local function saverFeeder(compText)
  local at = compText:find("MediaOut1 = Saver", 1, true)
  if not at then return nil end
  return compText:sub(at):match('SourceOp = "([^"]+)"')
end

local function patternEscape(s) return (s:gsub("%p", "%%%0")) end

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
  for op in tools:gmatch('SourceOp%s*=%s*"([%w_]+)"') do add(op) end
  table.sort(names, function(a, b) return #a > #b end)
  local text = " " .. tools .. " "
  for _, n in ipairs(names) do
    -- Two passes: a match consumes the boundary character after it, so
    -- names that stand back to back would otherwise skip every second one.
    for _ = 1, 2 do
      text = text:gsub("([^%w_])" .. patternEscape(n) .. "([^%w_])", "%1" .. n:gsub("%%", "%%%%") .. suffix .. "%2")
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
  local wired = injectInput(text, target, tail, inputName)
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
  local entries = guarded(function() return bmd.readdir(EF.comps .. SEP .. "*.comp") end)
  local files = {}
  for _, e in ipairs(readList(entries)) do
    if type(e) == "table" and e.Name and not e.IsDir then files[#files + 1] = e.Name end
  end
  if #files == 0 then return "нечего греть (эффектов нет)" end
  local fusion = guarded(function() return R:Fusion() end)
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
  local comp = guarded(function() return fusion:LoadComp(EF.comps .. SEP .. best, true, true) end)
  if comp then
    pcall(function() comp:Close() end)
    return "ок (" .. best .. ")"
  end
  return "LoadComp не сработал"
end

local function pasteAtEnd(comp, settingTable)
  local out = first(guarded(function() return comp:GetToolList(false, "MediaOut") end))
  local outInput = out and mainInput(out)
  if not outInput then return false, "нет MediaOut" end
  local tail = guarded(function()
    local src = outInput:GetConnectedOutput()
    return src and src:GetTool() or nil
  end)
  local before = {}
  for _, tool in ipairs(readList(guarded(function() return comp:GetToolList(false) end))) do
    before[toolName(tool)] = true
  end
  pcall(function() comp:SetActiveTool() end)
  comp:Lock()
  local pasted = comp:Paste(settingTable)
  comp:Unlock()
  if not pasted then return false, "Paste=false (комп не загружен в движок)" end
  local node, macro = nil, nil
  for _, tool in ipairs(readList(comp:GetToolList(false))) do
    if not before[toolName(tool)] then
      if isGroupTool(tool) then
        macro = tool
      elseif not node and mainOutput(tool) then
        node = tool
      end
    end
  end
  node = macro or node
  if not node then return false, "новая нода не найдена" end
  comp:Lock()
  local nodeIn = mainInput(node)
  if tail and nodeIn then pcall(function() nodeIn:ConnectTo(tail.Output) end) end
  local nodeOut = mainOutput(node)
  if nodeOut then pcall(function() outInput:ConnectTo(nodeOut) end) end
  comp:Unlock()
  return true, "вставлено в конец: " .. toolName(node), node
end

local function warmViaExport(item, settingPath)
  local exported = guarded(function() return item:ExportFusionComp(EF.warmCurrent, 1) end)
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
  local imported = guarded(function() return item:ImportFusionComp(EF.warmBuilt) end)
  if not imported then return false, "ImportFusionComp(warm) вернул nil" end
  return true, "стекинг (export+inject+import)", mainName
end

local function applyCommand(compPath, settingPath, effectId)
  local project = currentProject()
  if not project then return false, "нет проекта", "" end
  local timeline = guarded(function() return project:GetCurrentTimeline() end)
  if not timeline then return false, "нет таймлайна", "" end
  local item = guarded(function() return timeline:GetCurrentVideoItem() end)
  if not item then return false, "нет клипа под плейхедом", "" end
  local count = guarded(function() return item:GetFusionCompCount() end) or 0
  if count < 1 then
    if not compPath or not exists(compPath) then return false, "effect.comp не найден: " .. tostring(compPath), "" end
    local imported = guarded(function() return item:ImportFusionComp(compPath) end)
    if not imported then return false, "ImportFusionComp вернул nil", "" end
    local comp = guarded(function() return item:GetFusionCompByIndex(1) end)
    local name = ""
    if comp then
      local node = appliedNode(comp)
      if node then
        name = toolName(node)
        stampNode(node, effectId)
      end
      commitProject(comp)
    end
    return true, "свежий клип: ImportFusionComp ок (" .. tostring(guarded(function() return item:GetName() end)) .. ")", name
  end
  if not settingPath or not exists(settingPath) then return false, "effect.setting не найден: " .. tostring(settingPath), "" end
  local setting = guarded(function() return bmd.readfile(settingPath) end)
  if type(setting) ~= "table" then return false, "не прочитал .setting", "" end
  local comp = guarded(function() return item:GetFusionCompByIndex(1) end)
  if not comp then return false, "нет компа", "" end
  local ok, msg, node = pasteAtEnd(comp, setting)
  if ok then
    stampNode(node, effectId)
    commitProject(comp)
    return true, "тёплый (Paste): " .. msg, toolName(node)
  end
  log("Paste не прошёл (" .. tostring(msg) .. ") — фолбэк export+inject")
  local wok, wmsg, mainName = warmViaExport(item, settingPath)
  local name = ""
  if wok then
    local c = guarded(function() return item:GetFusionCompByIndex(1) end)
    -- The new node is known by its suffixed name; the first macro of the
    -- comp would be an earlier effect once a clip carries two.
    local n = c and mainName and guarded(function() return c:FindTool(mainName) end)
    n = n or (c and appliedNode(c))
    if n then
      stampNode(n, effectId)
      name = toolName(n)
    end
    commitProject(c)
  end
  return wok, wmsg, name
end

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
  writeAll(EF.result, "ID=" .. c.id .. "\nOK=" .. tostring(ok == true) .. "\nMSG=" .. tostring(msg) .. "\nNODE=" .. node .. "\n")
  if ok and node ~= "" then writeWhole(EF.last, node) end
  log("Результат: ok=" .. tostring(ok == true) .. " " .. tostring(msg) .. " node=" .. node)
end

-- Clip console ---------------------------------------------------------------------

-- JSON strings for clip_effects.json: every control character escaped, so
-- the file always parses.
local function jesc(s)
  s = tostring(s)
  s = s:gsub('[%c"\\]', function(ch)
    if ch == '"' then return '\\"' end
    if ch == "\\" then return "\\\\" end
    if ch == "\n" then return "\\n" end
    if ch == "\r" then return "" end
    if ch == "\t" then return "\\t" end
    return string.format("\\u%04x", ch:byte())
  end)
  return s
end

-- Numbers as Lua writes them (14 significant digits); JSON has no nan or
-- infinity, so those are null.
local function jnum(n)
  if n ~= n or n == math.huge or n == -math.huge then return "null" end
  if n == math.floor(n) and math.abs(n) < 1e15 then return string.format("%d", n) end
  return string.format("%.14g", n)
end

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

local function itemsOfTrack(timeline, index)
  return readList(guarded(function() return timeline:GetItemListInTrack("video", index) end))
end

local function clipsAtPlayhead(timeline, frame)
  if not frame then return {} end
  local out = {}
  local tracks = guarded(function() return timeline:GetTrackCount("video") end) or 0
  for index = tracks, 1, -1 do
    for _, item in ipairs(itemsOfTrack(timeline, index)) do
      local s = guarded(function() return item:GetStart() end)
      local e = guarded(function() return item:GetEnd() end)
      if s and e and s <= frame and frame < e then
        out[#out + 1] = { item = item, track = index }
        break
      end
    end
  end
  return out
end

local function clipOnTrackAt(timeline, frame, track)
  if not track or track == 0 then return guarded(function() return timeline:GetCurrentVideoItem() end) end
  if not frame then return nil end
  for _, item in ipairs(itemsOfTrack(timeline, track)) do
    local s = guarded(function() return item:GetStart() end)
    local e = guarded(function() return item:GetEnd() end)
    if s and e and s <= frame and frame < e then return item end
  end
  return nil
end

local function valueText(id, v)
  if type(v) == "number" then return '"' .. jesc(id) .. '":' .. jnum(v) end
  if type(v) == "string" then return '"' .. jesc(id) .. '":"' .. jesc(v) .. '"' end
  if type(v) == "table" then
    local x, y = v[1], v[2]
    if type(x) ~= "number" or type(y) ~= "number" then x, y = v.X, v.Y end
    if type(x) == "number" and type(y) == "number" then
      return '"' .. jesc(id) .. '":"' .. jnum(x) .. "," .. jnum(y) .. '"'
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
      local count = guarded(function() return clip.item:GetFusionCompCount() end) or 0
      local comp = count > 0 and guarded(function() return clip.item:GetFusionCompByIndex(1) end) or nil
      if comp then
        local found, byName, stamped = {}, {}, {}
        for _, tool in ipairs(readList(comp:GetToolList(false))) do
          local name = toolName(tool)
          for _, effectId in ipairs(mapOrder) do
            local controls = map[effectId]
            if #controls > 0 then
              local parts = {}
              for _, control in ipairs(controls) do
                local v = guarded(function() return tool:GetInput(control) end)
                local part = valueText(control, v)
                if not part then break end
                parts[#parts + 1] = part
              end
              if #parts == #controls then
                found[#found + 1] = { node = name, effectId = effectId, values = "{" .. table.concat(parts, ",") .. "}" }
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
            local id = guarded(function() return tool:GetData("cv_id") end)
            if type(id) == "string" and id ~= "" and not stamped[id] then
              stamped[id] = true
              byName[name] = true
              found[#found + 1] = { node = name, effectId = id, values = "{}" }
            end
          end
        end
        local ordered, used = {}, {}
        for _, n in ipairs(saved) do
          for i, f in ipairs(found) do
            if f.node == n and not used[i] then
              used[i] = true
              ordered[#ordered + 1] = f
            end
          end
        end
        for i, f in ipairs(found) do if not used[i] then ordered[#ordered + 1] = f end end
        for _, f in ipairs(ordered) do
          elements[#elements + 1] = '{"node":"' .. jesc(f.node) .. '","effectId":"' .. jesc(f.effectId)
            .. '","track":' .. jnum(clip.track) .. ',"values":' .. f.values .. "}"
          names[#names + 1] = f.node
        end
      end
    end
    complete = true
  end)
  if complete then writeAll(EF.order, table.concat(names, "\n")) end
  if not ok then log("listClipEffects: ошибка обхода") end
  writeWhole(EF.list, '{"seq":"' .. jesc(seq) .. '","effects":[' .. table.concat(elements, ",") .. "]}")
end

local function clipForEdit(track)
  local project = currentProject()
  if not project then return nil, "нет проекта" end
  local timeline = guarded(function() return project:GetCurrentTimeline() end)
  if not timeline then return nil, "нет таймлайна" end
  local item = clipOnTrackAt(timeline, playheadFrame(project, timeline), track)
  if not item then return nil, "нет клипа" end
  return item, nil, timeline
end

local function compForEdit(track)
  local item, err = clipForEdit(track)
  if not item then return nil, err end
  local count = guarded(function() return item:GetFusionCompCount() end) or 0
  local comp = count > 0 and guarded(function() return item:GetFusionCompByIndex(1) end) or nil
  if not comp then return nil, "нет компа" end
  return comp
end

local function applyParams(nodeName, sets, track)
  if not nodeName or nodeName == "" then return false, "нет имени ноды" end
  if not sets or #sets == 0 then return false, "нет параметров" end
  local comp, err = compForEdit(track)
  if not comp then return false, err end
  local node = guarded(function() return comp:FindTool(nodeName) end)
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
  local node = guarded(function() return comp:FindTool(nodeName) end)
  if not node then return false, "нода не найдена: " .. nodeName end
  local upstream = guarded(function()
    local inp = mainInput(node)
    return inp and inp:GetConnectedOutput() or nil
  end)
  if not upstream then
    local mediaIn = first(guarded(function() return comp:GetToolList(false, "MediaIn") end))
    upstream = mediaIn and mainOutput(mediaIn) or nil
  end
  comp:Lock()
  local watched = {}
  for _, tool in ipairs(readList(guarded(function() return comp:GetToolList(false) end))) do
    if toolName(tool) ~= nodeName then
      local inp = mainInput(tool)
      if inp then
        local src = guarded(function() return inp:GetConnectedOutput() end)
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
      if w.was and guarded(function() return w.input:GetConnectedOutput() end) == nil then
        if pcall(function() w.input:ConnectTo(upstream) end) then rewired = rewired + 1 end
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
  local timeline = guarded(function() return project:GetCurrentTimeline() end)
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
  local mediaIn = first(guarded(function() return comp:GetToolList(false, "MediaIn") end))
  local mediaOut = first(guarded(function() return comp:GetToolList(false, "MediaOut") end))
  local outInput = mediaOut and mainInput(mediaOut)
  if not mediaIn or not outInput then return false, "нет MediaIn/MediaOut" end
  comp:Lock()
  local current = mainOutput(mediaIn)
  local wired = 0
  for _, name in ipairs(names) do
    local tool = guarded(function() return comp:FindTool(name) end)
    if tool then
      local inp = mainInput(tool)
      if inp and current then pcall(function() inp:ConnectTo(current) end) end
      local out = mainOutput(tool)
      if out then
        current = out
        wired = wired + 1
      end
    end
  end
  if current then pcall(function() outInput:ConnectTo(current) end) end
  pcall(function() comp:Unlock() end)
  commitProject(comp)
  writeAll(EF.order, table.concat(names, "\n"))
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

-- The title placement builds its compositions with the same helpers.
FX.extractTools = extractTools
FX.uniquifyTools = uniquifyTools
FX.parseInstance = parseInstance
FX.saverFeeder = saverFeeder
FX.findToolDef = findToolDef
FX.matchBrace = matchBrace
FX.playheadFrame = playheadFrame
FX.appliedNode = appliedNode
FX.stampNode = stampNode
FX.commitProject = commitProject

local EFFECTS_TEST = {
  EF = EF, playheadFrame = playheadFrame, extractTools = extractTools,
  findToolDef = findToolDef, uniquifyTools = uniquifyTools, buildComp = buildComp, parseParam = parseParam,
  parseReorder = parseReorder, jesc = jesc, jnum = jnum, applyCommand = applyCommand,
  listClipEffects = listClipEffects, channel = CHANNELS[#CHANNELS], touchComp = touchComp,
  commitProject = commitProject,
}

------------------------------------------------------------------------------
-- Start-up and main loop

local function sameLabel()
  local s = readAll(F.owner)
  return s == nil or s == ownerLabel
end

-- A copy that finds a task still marked running must not take over from an
-- owner that is only busy: it waits until the owner beats again (alive: end)
-- or stays silent past the program's own limit (dead: go on).
local function ownerBusyInTask()
  if not runningTaskId(readAll(F.result)) then return false end
  while true do
    local age = heartbeatAge()
    if age ~= nil and age < 4 then return true end
    if age == nil or age > BUSY_OWNER_LIMIT then return false end
    wait(0.25)
  end
end

local function main()
  math.randomseed(os.time())
  R = takeResolve()
  if not R then
    writeAll(F.log, "FATAL: нет объекта resolve\n")
    return nil
  end
  if heartbeatFresh(4) then return nil end
  if ownerBusyInTask() then return nil end
  ownerLabel = tostring({}):gsub("^table: ", "") .. "|" .. tostring(os.clock()) .. "|" .. math.random(1, 1000000000)
  writeAll(F.owner, ownerLabel)
  wait(0.6)
  if readAll(F.owner) ~= ownerLabel then return nil end
  if heartbeatFresh(4) then
    -- Another copy came up meanwhile (it read owner.txt before this copy
    -- wrote it). Leaving this label behind would send that copy away at
    -- its next owner test and leave nobody serving.
    if readAll(F.owner) == ownerLabel then os.remove(F.owner) end
    return nil
  end
  -- Leftover requests are set aside, and a dead copy's task closed, before
  -- the first heartbeat: once the program sees the bridge live it sends new
  -- requests, and those must run even while the warm-up still takes its time.
  lastTaskId = taskIdIn(F.task)
  for _, ch in ipairs(CHANNELS) do
    if ch.init then pcall(ch.init) end
  end
  local ownText = readAll(F.bridge)
  local interrupted = runningTaskId(readAll(F.result))
  if interrupted then
    writeResult({ id = interrupted, state = "done", ok = false, error = "timeout",
      msg = "Мост перезапустился посреди команды." })
  end
  writeHeartbeat()
  for _, ch in ipairs(CHANNELS) do
    if ch.warmup then pcall(ch.warmup) end
  end
  log("Corvanta Bridge v2 запущен. lastID=" .. startupIds.command)

  local reload = nil
  local failedChecks = 0
  local tick = 0
  while tick < 1000000 do
    tick = tick + 1
    if exists(F.stop) then
      log("stop.txt — останавливаюсь")
      os.remove(F.stop)
      break
    end
    if tick % 100 == 0 then
      local pm = pcallValue(function() return R:GetProjectManager() end)
      if pm then
        failedChecks = 0
      else
        failedChecks = failedChecks + 1
        if failedChecks >= 2 then
          log("Resolve недоступен — останавливаю мост (анти-зомби)")
          break
        end
      end
      local now = readAll(F.bridge)
      if now and now ~= ownText then
        local chunk = loadstring(now, "@bridge.lua")
        if chunk then
          reload = chunk
          log("новая версия bridge.lua — перезапускаюсь")
          break
        end
      end
    end
    if tick % 10 == 0 then
      if not sameLabel() then
        log("хозяин моста — другая копия, выхожу")
        break
      end
      -- A copy that lost the election to this one took its label away.
      if not exists(F.owner) then writeAll(F.owner, ownerLabel) end
    end
    writeHeartbeat()
    serveTasks()
    for _, ch in ipairs(CHANNELS) do
      if ch.serve then
        local ok, err = pcall(ch.serve)
        if not ok then log("канал: " .. tostring(err)) end
      end
    end
    wait(0.08)
  end
  log("Corvanta Bridge завершён")
  return reload
end

-- Exposed for the script's own tests: parsing, JSON and the placing rules.
if CV_BRIDGE_TEST then
  CV_BRIDGE_TEST.parseTask = parseTask
  CV_BRIDGE_TEST.toJson = toJson
  CV_BRIDGE_TEST.list = list
  CV_BRIDGE_TEST.readList = readList
  CV_BRIDGE_TEST.pathKey = pathKey
  CV_BRIDGE_TEST.musicLanes = musicLanes
  CV_BRIDGE_TEST.numFromText = numFromText
  CV_BRIDGE_TEST.DIR = DIR
  CV_BRIDGE_TEST.TASKS = TASKS
  CV_BRIDGE_TEST.CHANNELS = CHANNELS
  CV_BRIDGE_TEST.start = function(r, owner)
    R = r
    ownerLabel = owner or "test-owner"
  end
  CV_BRIDGE_TEST.runCommand = runCommand
  CV_BRIDGE_TEST.handleTask = handleTask
  CV_BRIDGE_TEST.F = F
  CV_BRIDGE_TEST.effects = EFFECTS_TEST
  CV_BRIDGE_TEST.FX = FX
  CV_BRIDGE_TEST.title = { frameToTC = frameToTC, timelineFps = timelineFps, trackBusyAt = trackBusyAt,
    topOccupiedAt = topOccupiedAt, trackHasClipInRange = trackHasClipInRange,
    findCarrierMediaItem = findCarrierMediaItem, firstMediaPoolItem = firstMediaPoolItem,
    removeToolDef = removeToolDef, buildTitleComp = buildTitleComp, applyTitleCommand = applyTitleCommand }
  CV_BRIDGE_TEST.node = { toolName = toolName, toolRegId = toolRegId, isGroupTool = isGroupTool,
    mainInput = mainInput, mainOutput = mainOutput, firstValue = firstValue }
  if CV_BRIDGE_TEST.noMain then return end
end

local reload = main()
if reload then
  writeWhole(F.heartbeat, "0")
  if setfenv and getfenv then setfenv(reload, getfenv(1)) end
  return reload()
end
