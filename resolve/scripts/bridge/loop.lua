------------------------------------------------------------------------------
-- Start-up, owner election and the main loop

-- This copy's label or none: an unreadable owner.txt (missing, or caught
-- while a starting copy rewrites it) counts as this copy's.
local function ownerIsThisCopy(s)
  return s == nil or s == "" or s == ownerLabel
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
  -- Copies started in the same second must not draw the same label.
  math.randomseed(os.time() + (tonumber(copyMark:match("(%x+)$") or "", 16) or 0) % 1000003)
  R = takeResolve()
  if not R then
    writeAll(F.log, "FATAL: нет объекта resolve\n")
    return nil
  end
  if heartbeatFresh(4) then return nil end
  if ownerBusyInTask() then return nil end
  ownerLabel = tostring({}):gsub("^table: ", "") .. "|" .. tostring(os.clock()) .. "|" .. math.random(1, 1000000000)
  -- Whole, never in place: two copies writing at once could leave a mix of
  -- both labels that neither takes for its own, and both would leave.
  writeWhole(F.owner, ownerLabel)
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
    -- The owner test comes before every pass's service, so that this copy
    -- never serves beside one that won after it.
    local owner = readAll(F.owner)
    if ownerIsThisCopy(owner) then
      -- A copy that lost the election to this one took its label away.
      if owner == nil then writeWhole(F.owner, ownerLabel) end
      writeHeartbeat()
      serveTasks()
      for _, ch in ipairs(CHANNELS) do
        if ch.serve then
          local ok, err = pcall(ch.serve)
          if not ok then log("канал: " .. tostring(err)) end
        end
      end
    else
      -- Another label is a copy still in its election, however long a busy
      -- machine keeps it there: it leaves (taking its label away) when it
      -- sees a beat younger than 4 seconds, else it wins and beats. So this
      -- copy neither serves nor beats meanwhile, and leaves only once the
      -- other one beats.
      if anotherCopyBeats() then
        log("хозяин моста — другая копия, выхожу")
        break
      end
    end
    wait(0.08)
  end
  log("Corvanta Bridge завершён")
  return reload
end

-- Exposed for the script's own tests (CV_BRIDGE_TEST set before loading).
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
  CV_BRIDGE_TEST.serveTasks = serveTasks
  CV_BRIDGE_TEST.F = F
  CV_BRIDGE_TEST.effects = {
    EF = EF, playheadFrame = playheadFrame, extractTools = extractTools,
    findToolDef = findToolDef, uniquifyTools = uniquifyTools, buildComp = buildComp, parseParam = parseParam,
    parseReorder = parseReorder, applyCommand = applyCommand,
    listClipEffects = listClipEffects, reorderEffects = reorderEffects, channel = CHANNELS[#CHANNELS],
    touchComp = touchComp,
    commitProject = commitProject,
  }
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
