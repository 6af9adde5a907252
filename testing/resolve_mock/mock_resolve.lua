-- A stand-in for DaVinci Resolve's scripting object, for running the
-- program's own Lua scripts outside Resolve. Its state is plain data read
-- from a JSON file (CV_MOCK_RESOLVE_STATE) and written back, after every
-- change, to CV_MOCK_RESOLVE_DUMP (default: the state file + ".out"), which
-- later mock processes load in preference, so the dump is "Resolve's" state.
--
-- Extending: object kinds are the method tables below (Resolve, Fusion,
-- Project, MediaPool, Folder, Clip, Timeline, Item, Comp, Tool); add methods
-- to them. Test knobs live in state.limits. AppendToTimeline overwrites as
-- Resolve does and records each change in state.overwrites; a "Video + Audio"
-- clip placed without a mediaType brings its linked sound along; with
-- limits.end_grows an item placed past the timeline's end lengthens it.
-- Only what Resolve's scripting API describes is here: a timeline item has
-- no SetName and no SetClipProperty, so nothing can rename one.

local json = require("dkjson")

local M = {}

local function env(name)
  local v = os.getenv(name)
  if v == nil or v == "" then return nil end
  return v
end

local STATE_PATH = env("CV_MOCK_RESOLVE_STATE")
local DUMP_PATH = env("CV_MOCK_RESOLVE_DUMP") or (STATE_PATH and (STATE_PATH .. ".out"))
local GONE_PATH = env("CV_MOCK_RESOLVE_GONE")

local function readFile(path)
  local f = path and io.open(path, "rb")
  if not f then return nil end
  local s = f:read("*a")
  f:close()
  return s
end

local function fileExists(path)
  local f = io.open(path, "rb")
  if f then f:close() return true end
  return false
end

function M.gone()
  return GONE_PATH ~= nil and fileExists(GONE_PATH)
end

------------------------------------------------------------------------------
-- State

local state

local function fresh(t) return t or {} end

local function normaliseFolder(folder)
  folder.name = folder.name or "Master"
  folder.clips = fresh(folder.clips)
  folder.folders = fresh(folder.folders)
  for _, c in ipairs(folder.clips) do
    state.next_id = state.next_id + 1
    c.id = c.id or ("clip" .. state.next_id)
    c.name = c.name or (c.path and c.path:match("([^/\\]+)$")) or c.id
    c.type = c.type or "Video"
  end
  for _, f in ipairs(folder.folders) do normaliseFolder(f) end
end

local function normaliseTrack(track, kind, i)
  track.name = track.name or ((kind == "video" and "Video " or "Audio ") .. i)
  if track.enabled == nil then track.enabled = true end
  track.locked = track.locked or false
  if kind == "audio" then track.subtype = track.subtype or "stereo" end
  track.items = fresh(track.items)
  for _, it in ipairs(track.items) do
    state.next_id = state.next_id + 1
    it.id = it.id or ("item" .. state.next_id)
    it.duration = it.duration or 24
    it.source_start = it.source_start or 0
    if it.enabled == nil then it.enabled = true end
    it.comps = fresh(it.comps)
  end
end

local function normalise()
  state.next_id = state.next_id or 0
  state.product = state.product or "DaVinci Resolve Studio"
  state.version = state.version or "19.1.3.7"
  state.limits = fresh(state.limits)
  state.calls = fresh(state.calls)
  state.overwrites = fresh(state.overwrites)
  state.fusion = fresh(state.fusion)
  state.fusion.fonts = fresh(state.fusion.fonts)
  state.fusion.actions = fresh(state.fusion.actions)
  local p = state.project
  if p then
    p.name = p.name or "Project"
    p.settings = fresh(p.settings)
    p.media_pool = fresh(p.media_pool)
    p.media_pool.root = p.media_pool.root or { name = "Master" }
    normaliseFolder(p.media_pool.root)
    p.timelines = fresh(p.timelines)
    for ti, tl in ipairs(p.timelines) do
      tl.name = tl.name or ("Timeline " .. ti)
      tl.uid = tl.uid or ("tl-uid-" .. ti)
      tl.start = tl.start or 86400
      tl["end"] = tl["end"] or (tl.start + 24 * 60)
      tl.settings = fresh(tl.settings)
      tl.tc = tl.tc or "01:00:00:00"
      tl.video = fresh(tl.video)
      tl.audio = fresh(tl.audio)
      if #tl.video == 0 then tl.video[1] = {} end
      if #tl.audio == 0 then tl.audio[1] = {} end
      for i, t in ipairs(tl.video) do normaliseTrack(t, "video", i) end
      for i, t in ipairs(tl.audio) do normaliseTrack(t, "audio", i) end
    end
  end
end

function M.load()
  local text = readFile(DUMP_PATH) or readFile(STATE_PATH) or "{}"
  local decoded = json.decode(text)
  state = type(decoded) == "table" and decoded or {}
  normalise()
  return state
end

function M.state() return state end

-- Replaces the state with a table (the Lua suites build theirs in code).
function M.set(t)
  state = t
  normalise()
  return state
end

function M.dump()
  if not DUMP_PATH then return end
  local tmp = DUMP_PATH .. ".tmp"
  local f = io.open(tmp, "wb")
  if not f then return end
  f:write(json.encode(state, { indent = false }))
  f:close()
  os.rename(tmp, DUMP_PATH)
end

local function count(name, size)
  state.calls[name] = (state.calls[name] or 0) + 1
  if size then
    local k = name .. "_sizes"
    state.calls[k] = state.calls[k] or {}
    table.insert(state.calls[k], size)
  end
end

-- Resolve answers lists as tables keyed by numbers plus a __flags member.
local function rlist(items)
  local t = { __flags = 0 }
  for i, v in ipairs(items) do t[i + 0.0] = v end
  return t
end

local function plain(t)
  local out = {}
  for k, v in pairs(t or {}) do
    if type(k) == "number" then out[#out + 1] = { k, v } end
  end
  table.sort(out, function(a, b) return a[1] < b[1] end)
  local values = {}
  for i, kv in ipairs(out) do values[i] = kv[2] end
  return values
end

local function deepCopy(v)
  if type(v) ~= "table" then return v end
  local out = {}
  for k, x in pairs(v) do out[k] = deepCopy(x) end
  return out
end

------------------------------------------------------------------------------
-- Objects. Wrappers are cached per data table so identities stay stable.

local caches = {}
local function wrap(kind, data, extra)
  if data == nil then return nil end
  local cache = caches[kind]
  if not cache then
    cache = setmetatable({}, { __mode = "k" })
    caches[kind] = cache
  end
  local w = cache[data]
  if w then return w end
  w = setmetatable({ _d = data, _x = extra }, kind)
  cache[data] = w
  return w
end

local Resolve, ProjectManager, Project, MediaPool, Folder, Clip = {}, {}, {}, {}, {}, {}
local Timeline, Item, Comp, Tool, Fusion, FontManager = {}, {}, {}, {}, {}, {}
-- A method the API does not describe is not there; a script that looks one
-- up anyway is noted in state.calls.missing ("Item.SetName"), so tests can
-- hold the program to the API.
local function noteMissing(kindName, key)
  local missing = state.calls.missing or {}
  state.calls.missing = missing
  local name = kindName .. "." .. key
  for _, m in ipairs(missing) do if m == name then return end end
  missing[#missing + 1] = name
  M.dump()
end
M.noteMissing = noteMissing
for name, k in pairs({ Resolve = Resolve, ProjectManager = ProjectManager, Project = Project, MediaPool = MediaPool,
  Folder = Folder, Clip = Clip, Timeline = Timeline, Item = Item, Comp = Comp, FontManager = FontManager }) do
  k.__index = function(_, key)
    local v = rawget(k, key)
    if v == nil and type(key) == "string" and key:match("^%u") then noteMissing(name, key) end
    return v
  end
end
Fusion.__index = Fusion
M.kinds = { Resolve = Resolve, ProjectManager = ProjectManager, Project = Project, MediaPool = MediaPool,
  Folder = Folder, Clip = Clip, Timeline = Timeline, Item = Item, Comp = Comp, Tool = Tool, Fusion = Fusion }

local function findClipById(folder, id)
  for _, c in ipairs(folder.clips) do if c.id == id then return c end end
  for _, f in ipairs(folder.folders) do
    local c = findClipById(f, id)
    if c then return c end
  end
  return nil
end

local function allClips(folder, out)
  out = out or {}
  for _, c in ipairs(folder.clips) do out[#out + 1] = c end
  for _, f in ipairs(folder.folders) do allClips(f, out) end
  return out
end

-- Resolve ------------------------------------------------------------------

function Resolve:GetProjectManager()
  if M.gone() then return nil end
  return wrap(ProjectManager, state)
end
function Resolve:GetVersionString() return state.version end
function Resolve:GetProductName() return state.product end
function Resolve:Fusion() return M.fusion() end

function ProjectManager:SaveProject()
  count("SaveProject")
  M.dump()
  return state.project ~= nil
end
-- The user opening another project in Resolve: a test writes its name to
-- <state>.open; the next look at the current project takes it from
-- state.projects (the project open before joins that list).
local function followOpen()
  local path = STATE_PATH and (STATE_PATH .. ".open")
  local name = path and readFile(path)
  if not name then return end
  os.remove(path)
  name = name:gsub("%s+$", "")
  state.projects = state.projects or {}
  for i, p in ipairs(state.projects) do
    if p.name == name then
      table.remove(state.projects, i)
      if state.project then table.insert(state.projects, state.project) end
      state.project = p
      normalise()
      M.dump()
      return
    end
  end
end

function ProjectManager:GetCurrentProject()
  followOpen()
  if not state.project then return nil end
  return wrap(Project, state.project)
end

-- Fusion ---------------------------------------------------------------------

local function fusionFolder()
  local user = env("CV_RESOLVE_USER_DIR") or ((os.getenv("HOME") or "") .. "/.local/share/DaVinciResolve")
  return user .. "/Fusion/"
end
M.fusionFolder = fusionFolder

local function shellQuote(s) return "'" .. tostring(s):gsub("'", "'\\''") .. "'" end

-- RunScript starts the script in a detached "inside Resolve" harness and
-- does not wait for it, as Fusion does.
local function runScriptDetached(path)
  local lua = env("CV_MOCK_LUA") or "luajit"
  local harness = M.harness_path
  local cmd = "setsid -f " .. shellQuote(lua) .. " " .. shellQuote(harness) .. " inside " .. shellQuote(path)
    .. " </dev/null >/dev/null 2>&1"
  return os.execute(cmd)
end

function M.fusion()
  return wrap(Fusion, state.fusion)
end

function Fusion:DoAction(name, args)
  table.insert(state.fusion.actions, { name = name, args = args })
  M.dump()
  if name == "RunScript" and type(args) == "table" and type(args.Filename) == "string" then
    local path = args.Filename:gsub("^UserData:", fusionFolder())
    runScriptDetached(path)
    return true
  end
  return false
end

Fusion.__index = function(self, k)
  if k == "FontManager" then return wrap(FontManager, state.fusion.fonts) end
  return Fusion[k]
end

function FontManager:AddFont(path)
  table.insert(state.fusion.fonts, path)
  M.dump()
  return true
end

-- Project ----------------------------------------------------------------------

function Project:GetName() return self._d.name end
function Project:GetSetting(name)
  if name == nil then return deepCopy(self._d.settings) end
  return self._d.settings[name]
end
function Project:GetCurrentTimeline()
  local i = self._d.current_timeline
  if not i then return nil end
  return wrap(Timeline, self._d.timelines[i])
end
function Project:GetMediaPool() return wrap(MediaPool, self._d.media_pool) end
function Project:ExportCurrentFrameAsStill(path)
  count("ExportCurrentFrameAsStill")
  if state.limits.still_fails then return false end
  local f = io.open(path, "wb")
  if not f then return false end
  f:write("STILL")
  f:close()
  M.dump()
  return true
end

-- Media pool ---------------------------------------------------------------------

local currentFolder = nil

function MediaPool:GetRootFolder() return wrap(Folder, self._d.root) end
function MediaPool:GetCurrentFolder() return wrap(Folder, currentFolder or self._d.root) end
function MediaPool:SetCurrentFolder(folder)
  if getmetatable(folder) ~= Folder then return false end
  currentFolder = folder._d
  return true
end
function MediaPool:AddSubFolder(parent, name)
  if getmetatable(parent) ~= Folder then return nil end
  local f = { name = name, clips = {}, folders = {} }
  table.insert(parent._d.folders, f)
  M.dump()
  return wrap(Folder, f)
end

function MediaPool:ImportMedia(paths)
  local list = type(paths) == "table" and plain(paths) or { paths }
  count("ImportMedia", #list)
  local into = currentFolder or self._d.root
  local known = {}
  for _, c in ipairs(allClips(self._d.root)) do known[c.path or ""] = true end
  local refused = {}
  for _, p in ipairs(state.limits.refuse_import or {}) do refused[p] = true end
  local added = {}
  for _, p in ipairs(list) do
    if not known[p] and not refused[p] and not state.limits.refuse_all_imports then
      state.next_id = state.next_id + 1
      local c = { id = "clip" .. state.next_id, name = p:match("([^/\\]+)$") or p, path = p,
        fps = state.limits.import_fps or 24, frames = state.limits.import_frames or 100000, type = "Video" }
      table.insert(into.clips, c)
      known[p] = true
      added[#added + 1] = wrap(Clip, c)
    end
  end
  M.dump()
  return rlist(added)
end

-- A .drb here is a JSON folder: {"name": ..., "clips": [...]}.
function MediaPool:ImportFolderFromFile(path)
  count("ImportFolderFromFile")
  local text = readFile(path)
  local folder = text and json.decode(text)
  if type(folder) ~= "table" then return false end
  normaliseFolder(folder)
  table.insert((currentFolder or self._d.root).folders, folder)
  M.dump()
  return true
end

local function trackList(tl, mediaType)
  if mediaType == 2 then return tl.audio end
  return tl.video
end

-- Resolve overwrites whatever lies under a placed clip: an item inside the
-- span goes, one across an edge is trimmed, one around it is split in two.
-- Every change lands in state.overwrites, so tests see what was destroyed.
local function overwrite(tl, kind, index, track, from, to, by)
  local keep = {}
  local function note(it, what, after)
    table.insert(state.overwrites, { kind = kind, track = index, item = it.id, clip = it.clip, what = what,
      start = it.start, duration = it.duration, after = after, by = by })
  end
  for _, it in ipairs(track.items) do
    local s, e = it.start, it.start + it.duration
    if e <= from or s >= to then
      keep[#keep + 1] = it
    elseif s >= from and e <= to then
      note(it, "removed")
    elseif s < from and e > to then
      note(it, "split", (from - s) .. "+" .. (e - to))
      state.next_id = state.next_id + 1
      local right = deepCopy(it)
      right.id = "item" .. state.next_id
      right.start = to
      right.duration = e - to
      right.source_start = (it.source_start or 0) + (to - s)
      it.duration = from - s
      keep[#keep + 1] = it
      keep[#keep + 1] = right
    elseif s < from then
      note(it, "trimmed", s .. "+" .. (from - s))
      it.duration = from - s
      keep[#keep + 1] = it
    else
      note(it, "trimmed", to .. "+" .. (e - to))
      it.source_start = (it.source_start or 0) + (to - s)
      it.duration = e - to
      it.start = to
      keep[#keep + 1] = it
    end
  end
  track.items = keep
end

-- A clip with picture and sound placed without a media type brings its sound
-- onto the audio track of the same number, added when missing.
local function linkedAudioTrack(tl, clip, info)
  if info.mediaType ~= nil or clip.type ~= "Video + Audio" then return nil end
  local index = info.trackIndex or 1
  while #tl.audio < index do
    local track = {}
    table.insert(tl.audio, track)
    normaliseTrack(track, "audio", #tl.audio)
  end
  return tl.audio[index], index
end

function MediaPool:AppendToTimeline(infos)
  local project = state.project
  local tl = project and project.current_timeline and project.timelines[project.current_timeline]
  local entries = plain(infos)
  count("AppendToTimeline", #entries)
  if not tl then return rlist({}) end
  local refusedFrames = {}
  for _, f in ipairs(state.limits.refuse_record_frames or {}) do refusedFrames[f] = true end
  local max = state.limits.append_max
  local placed = {}
  for _, info in ipairs(entries) do
    local clip = type(info) == "table" and getmetatable(info.mediaPoolItem) == Clip and info.mediaPoolItem._d
    local tracks = clip and trackList(tl, info.mediaType)
    local track = tracks and tracks[info.trackIndex or 1]
    local duration = info.endFrame and info.startFrame and (info.endFrame - info.startFrame) or nil
    -- A Fusion title's frames run at 30 per second: on the timeline they
    -- last as long in time, in the timeline's frames.
    local sourceFrames = duration
    if duration and clip and clip.type == "Fusion Title" then
      local tlFps = tonumber(tl.settings and tl.settings.timelineFrameRate) or 24
      duration = math.max(1, math.floor(duration * tlFps / (tonumber(clip.fps) or 30) + 0.5))
    end
    if track and duration and duration > 0 and not refusedFrames[info.recordFrame]
      and (not max or #placed < max) then
      state.next_id = state.next_id + 1
      local it = { id = "item" .. state.next_id, clip = clip.id, start = info.recordFrame or tl.start,
        duration = duration, source_start = info.startFrame, enabled = true, name = clip.name,
        media_type = info.mediaType, source_frames = sourceFrames, comps = {} }
      if clip.comp then it.comps[1] = deepCopy(clip.comp) end
      if clip.type == "Fusion Title" then it.clip = nil it.template = clip.id end
      local kind = tracks == tl.audio and "audio" or "video"
      overwrite(tl, kind, info.trackIndex or 1, track, it.start, it.start + duration, it.id)
      table.insert(track.items, it)
      table.sort(track.items, function(a, b) return a.start < b.start end)
      local sound, soundIndex = linkedAudioTrack(tl, clip, info)
      if sound then
        state.next_id = state.next_id + 1
        local a = { id = "item" .. state.next_id, clip = clip.id, start = it.start, duration = duration,
          source_start = info.startFrame, enabled = true, name = clip.name, linked = it.id, comps = {} }
        overwrite(tl, "audio", soundIndex, sound, a.start, a.start + duration, a.id)
        table.insert(sound.items, a)
        table.sort(sound.items, function(x, y) return x.start < y.start end)
        it.linked = a.id
      end
      placed[#placed + 1] = wrap(Item, it)
      -- Knob end_grows: the timeline ends after its last item, as Resolve's does.
      if state.limits.end_grows and it.start + duration > tl["end"] then tl["end"] = it.start + duration end
    end
  end
  M.dump()
  return rlist(placed)
end

function Folder:GetName() return self._d.name end
function Folder:GetClipList()
  local out = {}
  for i, c in ipairs(self._d.clips) do out[i] = wrap(Clip, c) end
  return rlist(out)
end
function Folder:GetSubFolderList()
  local out = {}
  for i, f in ipairs(self._d.folders) do out[i] = wrap(Folder, f) end
  return rlist(out)
end

local CLIP_PROPS = { ["File Path"] = "path", FPS = "fps", Frames = "frames", Type = "type", ["Clip Name"] = "name" }
function Clip:GetClipProperty(name)
  local d = self._d
  if name == nil then
    local all = {}
    for prop, field in pairs(CLIP_PROPS) do all[prop] = d[field] ~= nil and tostring(d[field]) or "" end
    return all
  end
  local field = CLIP_PROPS[name]
  if not field or d[field] == nil then return "" end
  return tostring(d[field])
end
function Clip:SetClipProperty(name, value)
  local field = CLIP_PROPS[name]
  if not field then return false end
  self._d[field] = value
  M.dump()
  return true
end
function Clip:GetName() return self._d.name end

-- Timeline ----------------------------------------------------------------------

local function tracksOf(tl, kind)
  if kind == "video" then return tl.video end
  if kind == "audio" then return tl.audio end
  if kind == "subtitle" then return {} end
  return nil
end

function Timeline:GetName() return self._d.name end
function Timeline:GetUniqueId() return self._d.uid end
function Timeline:GetSetting(name)
  if name == nil then return deepCopy(self._d.settings) end
  return self._d.settings[name]
end
function Timeline:GetStartFrame() return self._d.start end
function Timeline:GetEndFrame() return self._d["end"] end
function Timeline:GetCurrentTimecode() return self._d.tc end
-- The playhead frame of a timecode, as Resolve counts it: drop-frame when
-- the frames are set off with ";" on a 29.97 or 59.94 timeline.
local function timecodeFrame(tl, tc)
  local h, m, s, sep, f = tostring(tc):match("^(%d+):(%d+):(%d+)([:;])(%d+)$")
  if not h then return nil end
  local fps = tonumber(tl.settings and tl.settings.timelineFrameRate) or 24
  local rate = math.floor(fps + 0.5)
  h, m, s, f = tonumber(h), tonumber(m), tonumber(s), tonumber(f)
  local frame = (h * 3600 + m * 60 + s) * rate + f
  if sep == ";" and (rate == 30 or rate == 60) and math.abs(fps - rate) > 0.001 then
    local minutes = h * 60 + m
    frame = frame - (rate / 15) * (minutes - math.floor(minutes / 10))
  end
  return frame
end

function Timeline:SetCurrentTimecode(tc)
  local frame = timecodeFrame(self._d, tc)
  if not frame then return false end
  self._d.tc = tc
  self._d.playhead = frame
  M.dump()
  return true
end
function Timeline:GetTrackCount(kind)
  local t = tracksOf(self._d, kind)
  return t and #t or 0
end
function Timeline:GetTrackName(kind, i)
  local t = tracksOf(self._d, kind)
  return t and t[i] and t[i].name or ""
end
function Timeline:SetTrackName(kind, i, name)
  local t = tracksOf(self._d, kind)
  if not (t and t[i]) then return false end
  t[i].name = name
  M.dump()
  return true
end
function Timeline:AddTrack(kind, subtype)
  count("AddTrack")
  local t = tracksOf(self._d, kind)
  if not t or state.limits.refuse_add_track then return false end
  local track = { items = {}, subtype = kind == "audio" and (subtype or "stereo") or nil }
  table.insert(t, track)
  normaliseTrack(track, kind, #t)
  M.dump()
  return true
end
function Timeline:GetIsTrackEnabled(kind, i)
  local t = tracksOf(self._d, kind)
  return t and t[i] and t[i].enabled or false
end
function Timeline:GetIsTrackLocked(kind, i)
  local t = tracksOf(self._d, kind)
  return t and t[i] and t[i].locked or false
end
function Timeline:GetTrackSubType(kind, i)
  local t = tracksOf(self._d, kind)
  return t and t[i] and t[i].subtype or ""
end
function Timeline:GetItemListInTrack(kind, i)
  local t = tracksOf(self._d, kind)
  local out = {}
  if t and t[i] then
    for j, it in ipairs(t[i].items) do out[j] = wrap(Item, it, self._d) end
  end
  return rlist(out)
end
function Timeline:DeleteClips(items, ripple)
  local list = plain(items)
  count("DeleteClips", #list)
  if state.limits.refuse_delete then return false end
  local doomed = {}
  for _, w in ipairs(list) do
    if getmetatable(w) == Item then doomed[w._d] = true end
  end
  for _, tracks in ipairs({ self._d.video, self._d.audio }) do
    for _, track in ipairs(tracks) do
      local keep, shift = {}, 0
      for _, it in ipairs(track.items) do
        if doomed[it] then
          -- A ripple delete closes the gap: later items move left.
          if ripple then shift = shift + it.duration end
        else
          it.start = it.start - shift
          keep[#keep + 1] = it
        end
      end
      track.items = keep
    end
  end
  M.dump()
  return true
end
function Timeline:GetCurrentVideoItem()
  local at = self._d.playhead
  if not at then return nil end
  for i = #self._d.video, 1, -1 do
    for _, it in ipairs(self._d.video[i].items) do
      if it.start <= at and at < it.start + it.duration then return wrap(Item, it, self._d) end
    end
  end
  return nil
end

-- Timeline items -------------------------------------------------------------------

function Item:GetMediaPoolItem()
  local d = self._d
  if not d.clip or not state.project then return nil end
  local c = findClipById(state.project.media_pool.root, d.clip)
  return c and wrap(Clip, c) or nil
end
function Item:GetStart() return self._d.start end
function Item:GetEnd() return self._d.start + self._d.duration end
function Item:GetDuration() return self._d.duration end
function Item:GetSourceStartFrame() return self._d.source_start end
function Item:GetClipEnabled() return self._d.enabled end
function Item:GetName() return self._d.name end
function Item:SetClipColor(color)
  self._d.color = color
  M.dump()
  return true
end
function Item:GetClipColor() return self._d.color or "" end
function Item:GetFusionCompCount() return #self._d.comps end
function Item:GetFusionCompByIndex(i)
  local c = self._d.comps[i]
  return c and wrap(Comp, c) or nil
end
function Item:AddFusionComp()
  local c = { tools = {} }
  table.insert(self._d.comps, c)
  M.dump()
  return wrap(Comp, c)
end

-- A carrier clip's composition as Resolve exports it: media in, Saver out.
local DEFAULT_COMP = [[
Composition {
	Tools = ordered() {
		MediaIn1 = MediaIn { Inputs = { }, },
		MediaOut1 = Saver { Inputs = { Input = Input { SourceOp = "MediaIn1", Source = "Output", }, }, },
	},
}
]]

function Item:ExportFusionComp(path, index)
  local c = self._d.comps[index or 1]
  if not c then return false end
  local f = io.open(path, "wb")
  if not f then return false end
  f:write(c.text or DEFAULT_COMP)
  f:close()
  return true
end

-- Importing adds a composition (the current one, at the highest index) and,
-- as Resolve does, resets the item's name to its media's.
function Item:ImportFusionComp(path)
  local text = readFile(path)
  if not text then return nil end
  local c = { tools = {}, text = text }
  table.insert(self._d.comps, c)
  self._d.comp_text = text
  local media = self:GetMediaPoolItem()
  if media then self._d.name = media:GetName() end
  M.dump()
  return wrap(Comp, c)
end

-- Fusion comps and tools -------------------------------------------------------------

function Comp:FindTool(name)
  self._d.tools = self._d.tools or {}
  local t = self._d.tools[name]
  if not t then return nil end
  t.inputs = t.inputs or {}
  t.data = t.data or {}
  t.splines = t.splines or {}
  return wrap(Tool, t, name)
end
function Comp:Lock() self._d.locks = (self._d.locks or 0) + 1 end
function Comp:Unlock()
  self._d.locks = (self._d.locks or 0) - 1
  M.dump()
end

-- A spline made by BezierSpline({}) inside Execute, until it is assigned.
local SplineMarker = {}

function Comp:Execute(code)
  local chunk = loadstring(code)
  if not chunk then return false end
  local cenv = setmetatable({ comp = self, BezierSpline = function() return setmetatable({}, SplineMarker) end },
    { __index = _G })
  setfenv(chunk, cenv)
  chunk()
  M.dump()
  return true
end

local function splineValue(keys, time)
  table.sort(keys, function(a, b) return a[1] < b[1] end)
  if #keys == 0 then return nil end
  if time <= keys[1][1] then return keys[1][2] end
  for i = 2, #keys do
    local a, b = keys[i - 1], keys[i]
    if time <= b[1] then
      return a[2] + (b[2] - a[2]) * (time - a[1]) / (b[1] - a[1])
    end
  end
  return keys[#keys][2]
end

local InputProxy = {}
InputProxy.__index = function(self, time)
  return splineValue(self._tool.splines[self._name] or {}, time)
end
InputProxy.__newindex = function(self, time, value)
  local keys = self._tool.splines[self._name]
  for _, kv in ipairs(keys) do
    if kv[1] == time then kv[2] = value return end
  end
  table.insert(keys, { time, value })
end

local ToolMethods = {}
Tool.__index = function(self, k)
  if ToolMethods[k] then return ToolMethods[k] end
  local d = rawget(self, "_d")
  if d.splines[k] then return setmetatable({ _tool = d, _name = k }, InputProxy) end
  return nil
end
Tool.__newindex = function(self, k, v)
  local d = rawget(self, "_d")
  if getmetatable(v) == SplineMarker then
    d.splines[k] = {}
  else
    d.inputs[k] = v
  end
end

function ToolMethods:GetInput(name, time)
  local d = rawget(self, "_d")
  local keys = d.splines[name]
  if keys and #keys > 0 then return splineValue(keys, time or 0) end
  return d.inputs[name]
end
function ToolMethods:SetInput(name, value, time)
  local d = rawget(self, "_d")
  local keys = d.splines[name]
  if keys and time then
    setmetatable({ _tool = d, _name = name }, InputProxy)[time] = value
  else
    d.inputs[name] = value
  end
  return true
end
function ToolMethods:GetData(key) return rawget(self, "_d").data[key] end
function ToolMethods:SetData(key, value)
  rawget(self, "_d").data[key] = value
  return true
end
function ToolMethods:GetAttrs()
  local d = rawget(self, "_d")
  return { TOOLS_Name = rawget(self, "_x"), TOOLS_RegID = d.reg or "TextPlus" }
end

-- Fusion comp graphs, macros, paste and the render queue: mock_fusion.lua.
require("mock_fusion")(M, { wrap = wrap, rlist = rlist, plain = plain, count = count,
  state = function() return state end, Tool = Tool, ToolMethods = ToolMethods, Item = Item, Comp = Comp,
  Fusion = Fusion, Project = Project, Resolve = Resolve })
-- Colour pages: node graphs, CDLs, LUTs, stills, generators: mock_color.lua.
require("mock_color")(M, { wrap = wrap, rlist = rlist, count = count, state = function() return state end,
  Tool = Tool, ToolMethods = ToolMethods, Item = Item, Comp = Comp, Project = Project, Timeline = Timeline,
  shellQuote = shellQuote })

------------------------------------------------------------------------------

function M.resolve() return wrap(Resolve, state) end

return M
