-- The colour side of the mock Resolve: clip node graphs with CDLs and LUTs,
-- stills written as real PNG files (the item's fixture frame through its
-- nodes' CDLs, by still.py), the project's LUT list, generators inserted at
-- the playhead and Fusion comps with MediaIn1/MediaOut1 and Custom tools.
--
-- An item's data: nodes = { { tools = { "Primary Balance", ... }, lut = "",
--   label = "", cdl = { slope, offset, power, sat } } } (one empty node when
--   missing; no_graph = true: no node graph), frame = <png path> (else
--   state.still_frame). A timeline's: nodes (its own graph), start_tc.
-- Knobs in state.limits: still_fails (the export answers false), still_skew
-- (the still's red channel is off by that much), refuse_cdl, refuse_lut,
-- accept_empty_lut (SetLUT(n, "") takes the LUT off, as some versions
-- do), refuse_connect (ConnectInput and ConnectTo answer false), refuse_insert, insert_early (the generator lands 10 frames early),
-- no_fusion (AddFusionComp answers nothing), no_media_out, no_expressions
-- (Custom tools' inputs have no SetExpression), refuse_expression (it
-- answers false).
return function(M, I)
  local wrap, rlist, count = I.wrap, I.rlist, I.count
  local Tool, ToolMethods, Item, Comp, Project, Timeline = I.Tool, I.ToolMethods, I.Item, I.Comp, I.Project, I.Timeline

  local Graph = {}
  Graph.__index = function(_, key)
    local v = rawget(Graph, key)
    if v == nil and type(key) == "string" and key:match("^%u") then M.noteMissing("Graph", key) end
    return v
  end
  M.kinds.Graph = Graph

  local function limits() return I.state().limits end

  local function nodesOf(d)
    if d.no_graph then return nil end
    if d.nodes == nil then d.nodes = { {} } end
    return d.nodes
  end

  function Item:GetUniqueId() return self._d.id end
  function Item:GetNodeGraph()
    local nodes = nodesOf(self._d)
    if not nodes then return nil end
    return wrap(Graph, nodes)
  end
  function Timeline:GetNodeGraph()
    if not self._d.nodes then return nil end
    return wrap(Graph, self._d.nodes)
  end
  -- The start frame as a timecode, unless the state names one.
  function Timeline:GetStartTimecode()
    local d = self._d
    if d.start_tc then return d.start_tc end
    local fps = math.floor((tonumber(d.settings and d.settings.timelineFrameRate) or 24) + 0.5)
    local s = math.floor(d.start / fps)
    return string.format("%02d:%02d:%02d:%02d", math.floor(s / 3600), math.floor(s / 60) % 60, s % 60, d.start % fps)
  end

  local function node(g, n)
    n = tonumber(n)
    return n and rawget(g, "_d")[n] or nil
  end
  function Graph:GetNumNodes() return #rawget(self, "_d") end
  function Graph:GetToolsInNode(n)
    local nd = node(self, n)
    if not nd then return nil end
    return rlist(nd.tools or {})
  end
  function Graph:GetLUT(n)
    local nd = node(self, n)
    return nd and (nd.lut or "") or nil
  end
  function Graph:GetNodeLabel(n)
    local nd = node(self, n)
    return nd and (nd.label or "") or nil
  end
  -- As the API describes it, SetLUT takes only a LUT Resolve has found:
  -- the empty path is no way to take one off.
  function Graph:SetLUT(n, path)
    count("SetLUT")
    local nd = node(self, n)
    if not nd or limits().refuse_lut or path == nil then return false end
    if path == "" and not limits().accept_empty_lut then return false end
    nd.lut = path
    M.dump()
    return true
  end

  -- A CDL shows as the node's colour tools, also when it is neutral again.
  function Item:SetCDL(t)
    count("SetCDL")
    local nodes = nodesOf(self._d)
    local nd = nodes and type(t) == "table" and node(nodes and wrap(Graph, nodes), t.NodeIndex)
    if not nd or limits().refuse_cdl then return false end
    nd.cdl = { slope = t.Slope, offset = t.Offset, power = t.Power, sat = t.Saturation }
    nd.tools = nd.tools or {}
    local have = {}
    for _, name in ipairs(nd.tools) do have[name] = true end
    for _, name in ipairs({ "Primary Balance", "Saturation, Hue & Lum Mix" }) do
      if not have[name] then table.insert(nd.tools, name) end
    end
    M.dump()
    return true
  end

  function Project:RefreshLUTList()
    count("RefreshLUTList")
    M.dump()
    return true
  end

  local function python() return os.getenv("CV_MOCK_PYTHON") or "/usr/bin/python3" end
  local function here() return (M.harness_path or ""):match("^(.*)/[^/]*$") or "." end

  local origExport = Project.ExportCurrentFrameAsStill
  function Project:ExportCurrentFrameAsStill(path)
    local tl = self._d.current_timeline and self._d.timelines[self._d.current_timeline]
    local item = tl and Timeline.GetCurrentVideoItem(wrap(Timeline, tl))
    local frame = item and item._d.frame or I.state().still_frame
    if not frame or limits().still_fails then return origExport(self, path) end
    count("ExportCurrentFrameAsStill")
    local args = { python(), here() .. "/still.py", "export", frame, path, tostring(limits().still_skew or 0) }
    for _, nd in ipairs(item and nodesOf(item._d) or {}) do
      if nd.cdl then
        args[#args + 1] = nd.cdl.slope
        args[#args + 1] = nd.cdl.offset
        args[#args + 1] = nd.cdl.sat
      end
    end
    local quoted = {}
    for i, a in ipairs(args) do quoted[i] = I.shellQuote(a) end
    local ok = os.execute(table.concat(quoted, " ") .. " >/dev/null 2>&1")
    M.dump()
    return ok == 0 or ok == true
  end

  -- Generators land on the first video track at the playhead.
  function Timeline:InsertGeneratorIntoTimeline(name)
    count("InsertGeneratorIntoTimeline")
    local tl = self._d
    if limits().refuse_insert or not tl.playhead then return nil end
    I.state().next_id = I.state().next_id + 1
    local it = { id = "item" .. I.state().next_id, start = tl.playhead - (limits().insert_early and 10 or 0),
      duration = 120, source_start = 0, enabled = true, name = name, generator = name, comps = {} }
    table.insert(tl.video[1].items, it)
    M.dump()
    return wrap(Item, it, tl)
  end
  function Item:GetTrackTypeAndIndex()
    local tl = rawget(self, "_x")
    for i, track in ipairs(tl and tl.video or {}) do
      for _, it in ipairs(track.items) do
        if it == self._d then return { "video", i } end
      end
    end
    return nil
  end

  -- A generator's new comp holds MediaIn1 and MediaOut1 as tools; other
  -- items keep the plain comp the bridge suites know.
  local plainAddComp = Item.AddFusionComp
  function Item:AddFusionComp()
    count("AddFusionComp")
    if limits().no_fusion then return nil end
    if not self._d.generator then return plainAddComp(self) end
    local c = { tools = { MediaIn1 = { reg = "MediaIn" } }, order = { "MediaIn1" } }
    if not limits().no_media_out then
      c.tools.MediaOut1 = { reg = "MediaOut" }
      c.order[2] = "MediaOut1"
    end
    table.insert(self._d.comps, c)
    M.dump()
    return wrap(Comp, c)
  end

  -- The comp that holds a tool's data, from every item of the project.
  local function compOf(data)
    local p = I.state().project
    for _, tl in ipairs(p and p.timelines or {}) do
      for _, tracks in ipairs({ tl.video, tl.audio }) do
        for _, track in ipairs(tracks) do
          for _, it in ipairs(track.items) do
            for _, c in ipairs(it.comps or {}) do
              for name, t in pairs(c.tools or {}) do
                if t == data then return c, name end
              end
            end
          end
        end
      end
    end
    return nil
  end

  function ToolMethods:SetAttrs(attrs)
    local d = rawget(self, "_d")
    local c, old = compOf(d)
    local new = type(attrs) == "table" and attrs.TOOLS_Name
    if not c or type(new) ~= "string" or (c.tools[new] and c.tools[new] ~= d) then return false end
    c.tools[old] = nil
    c.tools[new] = d
    for i, n in ipairs(c.order or {}) do
      if n == old then c.order[i] = new end
    end
    rawset(self, "_x", new)
    M.dump()
    return true
  end
  function ToolMethods:ConnectInput(input, from)
    if limits().refuse_connect then return false end
    local d = rawget(self, "_d")
    d.links = d.links or {}
    local name = from and rawget(from, "_x")
    d.links[input] = name and { tool = name, output = "Output" } or nil
    M.dump()
    return true
  end

  -- Custom tools' number inputs take expressions: tool.NumberIn3:SetExpression(...).
  local InputRef = {}
  InputRef.__index = InputRef
  function InputRef:SetExpression(expr)
    if limits().refuse_expression then return false end
    self.d.expressions = self.d.expressions or {}
    self.d.expressions[self.k] = expr
    M.dump()
    return true
  end
  local origIndex = Tool.__index
  Tool.__index = function(self, k)
    local v = origIndex(self, k)
    if v ~= nil then return v end
    local d = rawget(self, "_d")
    if d.reg == "Custom" and type(k) == "string" and k:match("^%u") and not limits().no_expressions then
      return setmetatable({ d = d, k = k }, InputRef)
    end
    return nil
  end
end
