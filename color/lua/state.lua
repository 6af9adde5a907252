-- The clip under the playhead and, when a path is given, a still of the
-- frame there.
local STILL = @@PATH@@
local function main()
  local project, timeline, why = ctx()
  if why then return out("E " .. why) end
  local page = resolve:GetCurrentPage() or ""
  kv("project", project:GetName())
  kv("timeline", timeline:GetName())
  kv("tc", timeline:GetCurrentTimecode())
  kv("page", page)
  for _, key in ipairs({ "colorScienceMode", "colorSpaceTimeline", "colorSpaceOutput", "hdrMasteringOn" }) do
    kv(key, project:GetSetting(key))
  end
  local item = timeline:GetCurrentVideoItem()
  if item then
    kv("clip", item:GetName())
    kv("clipId", item:GetUniqueId())
    local g = item:GetNodeGraph()
    if g then
      local n = g:GetNumNodes() or 0
      kv("nodes", n)
      if n >= 1 then
        local count, names = ntools(g, n)
        kv("lastTools", count)
        kv("lastToolNames", names)
        kv("lastLut", g:GetLUT(n) or "")
        kv("lastLabel", g:GetNodeLabel(n) or "")
      end
    end
  end
  local tg = timeline.GetNodeGraph and timeline:GetNodeGraph()
  kv("tlNodes", tg and (tg:GetNumNodes() or 0) or 0)
  if STILL == "" then return out("OK") end
  if project:ExportCurrentFrameAsStill(STILL) then
    out("OK")
  else
    out("E page " .. clean(page))
  end
end
guarded(main)
