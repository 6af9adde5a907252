-- Corvanta Studio render watch. The program runs this file outside Resolve
-- with "fuscript -l lua render_watch.lua" and reads its standard output.
-- It only reads from Resolve: every 2 seconds one status line, and after a
-- render has ended one line per job that took part plus a closing line.
--   S <rendering 0|1>\t<project>\t<page>
--   J\t<id>\t<status>\t<percent>\t<ms>\t<folder>\t<file>\t<error>
--   D\t<project>
--   E noscript | E gone
-- The program installs and updates this file; edits are overwritten.

-- Unbuffered, one write per line: a buffered stream takes a write to a
-- closed pipe as done and drops the error, so the script would never learn
-- that the program has gone.
pcall(function() io.stdout:setvbuf("no") end)

local function emit(text)
  local ok, done = pcall(function()
    if not io.stdout:write(text .. "\n") then return false end
    if not io.stdout:flush() then return false end
    return true
  end)
  -- The program has closed its end: nobody listens any more.
  if not ok or not done then os.exit(0) end
end

local function clean(value)
  if value == nil then return "" end
  return (tostring(value):gsub("[\t\r\n]", " "))
end

-- Resolve's lists are tables keyed by numbers (sometimes 1.0, 2.0) with an
-- extra __flags member; read them in number order.
local function ordered(list)
  local keys = {}
  for k in pairs(list) do
    if type(k) == "number" then keys[#keys + 1] = k end
  end
  table.sort(keys)
  local out = {}
  for i, k in ipairs(keys) do out[i] = list[k] end
  return out
end

local function call(obj, method, ...)
  if obj == nil then return nil end
  local args = { ... }
  local ok, res = pcall(function() return obj[method](obj, unpack(args)) end)
  if ok then return res end
  return nil
end

local ok, resolve = pcall(function() return bmd.scriptapp("Resolve", "localhost") end)
if not ok or not resolve then
  emit("E noscript")
  return
end

-- Job id -> { st, pct, ms, err, dir, file }, with the ids in list order.
local function jobTable(project)
  local jobs = { order = {}, byId = {} }
  local list = call(project, "GetRenderJobList")
  if type(list) ~= "table" then return jobs end
  for _, entry in ipairs(ordered(list)) do
    if type(entry) == "table" and entry.JobId ~= nil then
      local id = entry.JobId
      local status = call(project, "GetRenderJobStatus", id)
      if type(status) ~= "table" then status = {} end
      local key = tostring(id)
      if jobs.byId[key] == nil then jobs.order[#jobs.order + 1] = key end
      jobs.byId[key] = {
        id = id,
        st = status.JobStatus or "",
        pct = status.CompletionPercentage or 0,
        ms = status.TimeTakenToRenderInMs or 0,
        err = status.Error or "",
        dir = entry.TargetDir or "",
        file = entry.OutputFilename or "",
      }
    end
  end
  return jobs
end

local active = false
local idlePasses = 0
local atStart = { order = {}, byId = {} }
local seen = {}
local failed = 0

while true do
  local pm = call(resolve, "GetProjectManager")
  if pm == nil then
    failed = failed + 1
    if failed >= 3 then
      emit("E gone")
      return
    end
  else
    failed = 0
    local project = call(pm, "GetCurrentProject")
    local page = clean(call(resolve, "GetCurrentPage"))
    local rendering, name = false, ""
    if project ~= nil then
      rendering = call(project, "IsRenderingInProgress") == true
      name = clean(call(project, "GetName"))
    end
    emit("S " .. (rendering and "1" or "0") .. "\t" .. name .. "\t" .. page)

    if rendering then
      local jobs = jobTable(project)
      if not active then
        active = true
        atStart = jobs
        seen = {}
      end
      idlePasses = 0
      for _, key in ipairs(jobs.order) do
        if jobs.byId[key].st == "Rendering" then seen[key] = true end
      end
    elseif active then
      idlePasses = idlePasses + 1
      if idlePasses >= 2 then
        if project ~= nil then
          local jobs = jobTable(project)
          for _, key in ipairs(jobs.order) do
            local job, before = jobs.byId[key], atStart.byId[key]
            if seen[key] or before == nil or before.st ~= job.st or before.ms ~= job.ms then
              emit("J\t" .. clean(job.id) .. "\t" .. clean(job.st) .. "\t" .. clean(job.pct) .. "\t" ..
                clean(job.ms) .. "\t" .. clean(job.dir) .. "\t" .. clean(job.file) .. "\t" .. clean(job.err))
            end
          end
        end
        emit("D\t" .. name)
        active = false
        idlePasses = 0
        atStart = { order = {}, byId = {} }
        seen = {}
      end
    end
  end
  bmd.wait(2)
end
