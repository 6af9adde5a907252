-- Started by Resolve at its own start (Config/Corvanta.fu) and by the
-- program's kick: waits until Resolve answers, then runs the bridge unless a
-- live one is already serving.
local function envText(name)
  local v = os.getenv(name)
  if v == nil or v == "" then return nil end
  return v
end

local sep = (package and type(package.config) == "string" and package.config:sub(1, 1)) or "/"
local DIR
if sep == "\\" and envText("APPDATA") then
  DIR = envText("APPDATA") .. "\\Blackmagic Design\\DaVinci Resolve\\Support\\Fusion\\Scripts\\Utility\\Corvanta\\"
else
  local user = envText("CV_RESOLVE_USER_DIR") or ((os.getenv("HOME") or "") .. "/.local/share/DaVinciResolve")
  DIR = user .. "/Fusion/Scripts/Utility/Corvanta/"
end

local function log(msg)
  local f = io.open(DIR .. "autostart_log.txt", "a")
  if f then
    f:write(os.date("%d.%m %H:%M:%S ") .. msg .. "\n")
    f:close()
  end
end

local function bridgeLive()
  local f = io.open(DIR .. "heartbeat.txt", "rb")
  if not f then return false end
  local s = f:read("*a")
  f:close()
  local n = tonumber((s or ""):match("^%s*(%d+)%s*$") or "")
  return n ~= nil and os.time() - n < 6
end

local function resolveObject()
  if resolve then return resolve end
  if type(Resolve) == "function" then return Resolve() end
  return nil
end

local answered = false
for _ = 1, 180 do
  if bridgeLive() then
    log("мост уже работает — выхожу")
    return
  end
  local ok, pm = pcall(function() return resolveObject():GetProjectManager() end)
  if ok and pm then
    answered = true
    break
  end
  bmd.wait(1)
end
if not answered then
  log("Resolve так и не ответил за 3 мин — не запускаю")
  return
end

math.randomseed(os.time() + math.floor((os.clock() * 1000000) % 1000000))
bmd.wait(math.random() * 2)
if bridgeLive() then
  log("мост уже работает — выхожу")
  return
end

local chunk, err = loadfile(DIR .. "bridge.lua")
if not chunk then
  log("нет bridge.lua: " .. tostring(err))
  return
end
if setfenv and getfenv then setfenv(chunk, getfenv(1)) end
log("запускаю мост")
return chunk()
