-- Shared start of every colour snippet: output helpers, the connection to
-- Resolve and the context check. Replies: "K<TAB>key<TAB>value" lines, then
-- "OK" or "E <reason>".
local function out(s)
  io.write(tostring(s), "\n")
  io.flush()
end
local function clean(s)
  if s == nil then return "" end
  return (tostring(s):gsub("[\t\r\n]", " "))
end
local function kv(k, v) out("K\t" .. k .. "\t" .. clean(v)) end
local resolve = bmd.scriptapp("Resolve", "localhost")
if not resolve then
  out("E noscript")
  return
end
local function ctx()
  local pm = resolve:GetProjectManager()
  local project = pm and pm:GetCurrentProject()
  if not project then return nil, nil, "noproject" end
  if project:IsRenderingInProgress() then return nil, nil, "rendering" end
  local timeline = project:GetCurrentTimeline()
  if not timeline then return nil, nil, "notimeline" end
  return project, timeline
end
-- Tool count and names of node n; Resolve may list numbers among the names.
local function ntools(g, n)
  local list = g:GetToolsInNode(n)
  if type(list) ~= "table" then return 0, "" end
  local names = {}
  local keys = {}
  for k in pairs(list) do
    if type(k) == "number" then keys[#keys + 1] = k end
  end
  table.sort(keys)
  for _, k in ipairs(keys) do
    local v = list[k]
    if type(v) == "string" then names[#names + 1] = clean(v) end
  end
  return #names, table.concat(names, "|")
end
local function guarded(main)
  local ok, err = pcall(main)
  if not ok then out("E lua " .. clean(err)) end
end
