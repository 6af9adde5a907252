-- Runs a Lua script the way DaVinci Resolve's script hosts would, against
-- the mock Resolve object:
--   harness.lua fuscript -l lua <script>  the outside host (fuscript)
--   harness.lua inside <script>           a script run inside Resolve
--   harness.lua resolve-start             Resolve starting: reads Fusion/Config/*.fu
-- Environment: CV_MOCK_RESOLVE_STATE / _DUMP / _GONE (see mock_resolve.lua),
-- CV_MOCK_RESOLVE_MODE ("noscript": no scripting access; "hang": the outside
-- host never runs the script), CV_MOCK_RESOLVE_MAX_SECONDS (a mock process
-- ends itself after this long, 120 by default, so no test leaves one behind).
local here = (arg and arg[0] or ""):match("^(.*)/[^/]*$") or "."
package.path = here .. "/?.lua;" .. package.path

local mock = require("mock_resolve")
mock.harness_path = here .. "/harness.lua"
mock.load()

local MODE = os.getenv("CV_MOCK_RESOLVE_MODE") or ""
local MAX_SECONDS = tonumber(os.getenv("CV_MOCK_RESOLVE_MAX_SECONDS") or "") or 120
local began = os.time()

local sleep
do
  local okFfi, ffi = pcall(require, "ffi")
  if okFfi then
    ffi.cdef("int usleep(unsigned int usec);")
    sleep = function(s) ffi.C.usleep(math.floor(s * 1e6)) end
  else
    local okPosix, ptime = pcall(require, "posix.time")
    if okPosix then
      sleep = function(s)
        local whole = math.floor(s)
        ptime.nanosleep({ tv_sec = whole, tv_nsec = math.floor((s - whole) * 1e9) })
      end
    else
      sleep = function(s) os.execute("sleep " .. s) end
    end
  end
end

local function lifetimeCheck()
  if os.time() - began > MAX_SECONDS then os.exit(0) end
end

local function readTableFile(path)
  local f = io.open(path, "rb")
  if not f then return nil end
  local text = f:read("*a")
  f:close()
  -- Fusion's own constructors (Input { }, ordered() { }) read as tagged tables.
  local t = mock.readFusionText(text)
  if t then t.__text = text end
  return t
end

-- bmd.readdir("<folder>/*.comp"): entries with Name, IsDir and Size.
local function readDir(pattern)
  local dir, glob = tostring(pattern):match("^(.*)/([^/]*)$")
  if not dir then return {} end
  local lua = "^" .. glob:gsub("[%^%$%(%)%%%.%[%]%+%-]", "%%%0"):gsub("%*", ".*"):gsub("%?", ".") .. "$"
  local p = io.popen("ls -1 '" .. dir:gsub("'", "'\\''") .. "' 2>/dev/null")
  local out = {}
  for name in (p and p:read("*a") or ""):gmatch("[^\n]+") do
    if name:match(lua) then
      local f = io.open(dir .. "/" .. name, "rb")
      local size = f and f:seek("end") or 0
      if f then f:close() end
      out[#out + 1] = { Name = name, IsDir = false, Size = size }
    end
  end
  if p then p:close() end
  return out
end

-- Tests shorten the script's waits (render watch passes) with this factor.
local WAIT_SCALE = tonumber(os.getenv("CV_MOCK_WAIT_SCALE") or "") or 1

bmd = {
  wait = function(seconds)
    lifetimeCheck()
    sleep((tonumber(seconds) or 0) * WAIT_SCALE)
  end,
  readfile = readTableFile,
  readdir = readDir,
  scriptapp = function(name, host)
    if MODE == "noscript" or mock.gone() then return nil end
    if name == "Resolve" then return mock.resolve() end
    if name == "Fusion" then return mock.fusion() end
    return nil
  end,
}

local function runScript(path)
  local chunk, err = loadfile(path)
  if not chunk then
    io.stderr:write("harness: " .. tostring(err) .. "\n")
    os.exit(3)
  end
  chunk()
end

local mode = arg[1]
if mode == "fuscript" then
  -- fuscript -l lua <script>
  local script = arg[#arg]
  -- Each run of the outside host adds a line to <state>.host_runs (the
  -- program's kicks), apart from the state other mock processes dump.
  local statePath = os.getenv("CV_MOCK_RESOLVE_STATE")
  local runs = statePath and io.open(statePath .. ".host_runs", "ab")
  if runs then
    runs:write(script, "\n")
    runs:close()
  end
  if MODE == "hang" then
    while true do bmd.wait(1) end
  end
  io.stdout:setvbuf("line")
  runScript(script)
elseif mode == "inside" then
  resolve = mock.resolve()
  fusion = mock.fusion()
  fu = fusion
  app = fusion
  Resolve = function() return resolve end
  runScript(arg[2])
elseif mode == "resolve-start" then
  -- Fusion reads its config files at start; a .fu file is one Lua table.
  fusion = mock.fusion()
  fu = fusion
  app = fusion
  local dir = mock.fusionFolder() .. "Config/"
  local p = io.popen("ls -1 " .. "'" .. dir:gsub("'", "'\\''") .. "' 2>/dev/null")
  local names = p and p:read("*a") or ""
  if p then p:close() end
  local actions = {}
  for name in names:gmatch("[^\n]+") do
    if name:match("%.fu$") then
      local f = io.open(dir .. name, "rb")
      local text = f and f:read("*a")
      if f then f:close() end
      local chunk = text and loadstring("return " .. text)
      if chunk then
        local cenv = setmetatable({
          Action = function(t) t.__kind = "Action" return t end,
        }, { __index = _G })
        setfenv(chunk, cenv)
        local ok, t = pcall(chunk)
        if ok and type(t) == "table" then
          for _, a in ipairs(t) do
            if type(a) == "table" and a.__kind == "Action" then
              actions[#actions + 1] = { id = a.ID, name = a.Name, category = a.Category }
            end
          end
        else
          actions[#actions + 1] = { id = "?", name = "error: " .. tostring(t) }
        end
      end
    end
  end
  mock.state().fusion.config_actions = actions
  mock.dump()
else
  io.stderr:write("harness: unknown mode " .. tostring(mode) .. "\n")
  os.exit(2)
end
