-- Corvanta bridge: a resident listener inside DaVinci Resolve's Fusion script
-- host. It talks to Corvanta Studio only through the files of its folder:
-- the program writes a request file, the bridge polls about twelve times a
-- second, acts once per new request id and answers with its own files.
-- Single-threaded: a running task holds up every other channel.
--
-- The script is kept in parts (resolve/scripts/bridge/*.lua) that the build
-- joins, in the order resolve/CMakeLists.txt lists them, into the one
-- bridge.lua that Resolve runs; the parts share one chunk, so a later part
-- uses the locals of the earlier ones:
--   base       constants, the folder and its files, shared routines, Resolve
--   json       the one JSON writer
--   tasks      task.txt: parsing, the result file, the shared placing
--              routines, ping/fonts/timeline/frame, the task channel
--   placement  the task commands that place and remove clips, titles, music
--   effects    applying an effect to the clip under the playhead
--   titles     titles and generators at the playhead; the command.txt channel
--   console    the clip console channels; the effect channel row
--   loop       start-up, election, the main loop, reload; test hooks
--
-- Extending: task commands are rows of TASKS (tasks, placement: name ->
-- {run = fn, timeline = bool}; the program's list of task names must match
-- it, a test compares them); further file channels are rows of CHANNELS
-- ({warmup = fn, init = fn, serve = fn}): warmup runs once after the
-- election, init keeps the ids the channel's files hold at start (the
-- command channel puts its id into startupIds.command for the start line of
-- the log), serve runs on every pass after the task channel, in row order.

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

-- This copy's own mark for its temporary files: two copies started together
-- write the same files (the owner label, the log), and a shared temporary
-- name would let one rename the other's half-written text into place.
local copyMark = (tostring({}):gsub("[^%w]", "")) .. tostring(os.clock()):gsub("[^%d]", "")

-- Files other processes read while the bridge rewrites them (heartbeat,
-- task result, clip list, last node) are written whole under a temporary
-- name and renamed over the old one, so a reader never sees a torn or
-- empty file. Where a rename cannot replace an existing file, the old one
-- goes first; where no rename works at all, the file is written in place.
local function writeWhole(path, text)
  local tmp = path .. "." .. copyMark .. ".tmp"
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

-- The log goes on from the lines already in the file (an earlier copy's,
-- or those of the copy this one reloaded from), so that people always find
-- the last 60 whichever copy wrote them; it is written whole, so a reader
-- never catches it empty.
local logLines = nil
local function log(msg)
  if not logLines then
    logLines = {}
    for line in (readAll(F.log) or ""):gmatch("[^\n]+") do logLines[#logLines + 1] = line end
  end
  logLines[#logLines + 1] = os.date("%H:%M:%S ") .. tostring(msg)
  while #logLines > 60 do table.remove(logLines, 1) end
  writeWhole(F.log, table.concat(logLines, "\n") .. "\n")
end

local function wait(seconds)
  if bmd and bmd.wait then bmd.wait(seconds) end
end

-- The second this copy last wrote, to tell another copy's beat from its own.
local ownBeat = nil
local function writeHeartbeat()
  ownBeat = os.time()
  writeWhole(F.heartbeat, tostring(ownBeat))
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

-- Whether another copy has beaten since this copy's last beat.
local function anotherCopyBeats()
  local s = readAll(F.heartbeat)
  local n = s and tonumber(s:match("^%s*(%d+)%s*$"))
  return n ~= nil and ownBeat ~= nil and n > ownBeat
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

-- The value of a call that may fail: nil when it raises.
local function pcallValue(fn, ...)
  local ok, v = pcall(fn, ...)
  if ok then return v end
  return nil
end

-- The value of the first line that starts with KEY=.
local function keyValue(text, key)
  return text and ("\n" .. text):match("\n" .. key .. "=([^\r\n]+)") or nil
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
-- Further channels (effects, clip console) are rows of this table.

local CHANNELS = {}
-- Ids the channels kept at start-up, for the start line of the log.
local startupIds = { command = "" }

