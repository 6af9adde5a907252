-- Fusion composition graphs for the mock Resolve: tools in order, image
-- links between them, macros with inner tools, import and export of comp
-- text, paste of a .setting table, AddTool, Delete, and the render queue.
-- Installed by mock_resolve.lua into its object kinds.
--
-- A comp's data: { tools = { <name> = tool }, order = { names }, loaded = bool }
-- A tool's data: { reg = "Blur", inputs = {}, data = {}, splines = {},
--   links = { <input> = { tool = <name>, output = "Output" } },
--   image = <image input name or false>, output = bool, group = <macro name>,
--   ports = { input = { tool, port }, output = tool } (macros only) }
-- State knobs: comp.loaded = false makes Paste fail (comp not in the engine).

return function(M, I)
  local wrap, rlist, plain = I.wrap, I.rlist, I.plain
  local Tool, ToolMethods, Item, Comp, Fusion = I.Tool, I.ToolMethods, I.Item, I.Comp, I.Fusion
  local Project, Resolve = I.Project, I.Resolve

  local function compData(comp) return rawget(comp, "_d") end

  local function ensure(c)
    c.tools = c.tools or {}
    if not c.order then
      c.order = {}
      for name in pairs(c.tools) do c.order[#c.order + 1] = name end
      table.sort(c.order)
    end
    for name, t in pairs(c.tools) do
      t.inputs = t.inputs or {}
      t.data = t.data or {}
      t.splines = t.splines or {}
      t.links = t.links or {}
      t.reg = t.reg or "TextPlus"
      if t.image == nil then
        if t.reg == "MediaIn" then t.image = false
        elseif t.reg:sub(1, 4) == "ofx." then t.image = "Source"
        elseif t.reg == "GroupOperator" or t.reg == "MacroOperator" then t.image = "MainInput1"
        else t.image = "Input" end
      end
      if t.output == nil then t.output = t.reg ~= "Saver" and t.reg ~= "MediaOut" and not t.outputless end
    end
    return c
  end

  local function toolOf(c, name)
    local t = c.tools[name]
    if not t then return nil end
    return wrap(Tool, t, name)
  end

  local function nameOf(tool) return rawget(tool, "_x") end
  local function dataOf(tool) return rawget(tool, "_d") end

  -- The comp a tool belongs to: tools remember it when wrapped here.
  local owner = setmetatable({}, { __mode = "k" })
  local function own(c, name)
    local t = c.tools[name]
    if t then owner[t] = c end
    return toolOf(c, name)
  end

  -- Ports ----------------------------------------------------------------

  local Input, Output = {}, {}
  Input.__index = Input
  Output.__index = Output

  local function outputOf(c, name)
    if not c.tools[name] then return nil end
    return setmetatable({ c = c, tool = name }, Output)
  end

  function Output:GetTool() return own(self.c, self.tool) end
  function Output:GetAttrs() return { OUTS_Name = "Output", OUTS_DataType = "Image" } end

  -- Macros pass their published ports on to the inner tools.
  local function innerInput(c, name, port)
    local t = c.tools[name]
    if t and t.ports and port == t.image and t.ports.input then
      return t.ports.input.tool, t.ports.input.port
    end
    return name, port
  end
  local function innerOutput(c, name)
    local t = c.tools[name]
    if t and t.ports and t.ports.output then return t.ports.output end
    return name
  end

  function Input:GetAttrs() return { INPS_DataType = "Image", INPS_ID = self.port, INPS_Name = self.port } end
  function Input:GetConnectedOutput()
    local tname, port = innerInput(self.c, self.tool, self.port)
    local t = self.c.tools[tname]
    local link = t and t.links[port]
    if not link or not self.c.tools[link.tool] then return nil end
    -- An inner tool's output that a macro publishes is seen as the macro's.
    for name, g in pairs(self.c.tools) do
      if g.ports and g.ports.output == link.tool and self.c.tools[self.tool].group ~= name then
        return outputOf(self.c, name)
      end
    end
    return outputOf(self.c, link.tool)
  end
  function Input:ConnectTo(out)
    if I.state().limits.refuse_connect then return false end
    local tname, port = innerInput(self.c, self.tool, self.port)
    local t = self.c.tools[tname]
    if not t then return false end
    if out == nil then
      t.links[port] = nil
    else
      t.links[port] = { tool = innerOutput(self.c, out.tool), output = "Output" }
    end
    M.dump()
    return true
  end

  local function inputOf(c, name, port)
    return setmetatable({ c = c, tool = name, port = port }, Input)
  end

  local origIndex = Tool.__index
  Tool.__index = function(self, k)
    local v = origIndex(self, k)
    if v ~= nil then return v end
    local t = dataOf(self)
    local c = owner[t]
    if not c then return nil end
    if t.image and k == t.image then return inputOf(c, nameOf(self), k) end
    if k == "Output" and t.output then return outputOf(c, nameOf(self)) end
    return nil
  end

  function ToolMethods:GetInputList()
    local t = dataOf(self)
    local c = owner[t]
    if not c or not t.image then return rlist({}) end
    return rlist({ inputOf(c, nameOf(self), t.image) })
  end
  function ToolMethods:GetOutputList()
    local t = dataOf(self)
    local c = owner[t]
    if not c or not t.output then return rlist({}) end
    return rlist({ outputOf(c, nameOf(self)) })
  end
  function ToolMethods:Delete()
    local t = dataOf(self)
    local c = owner[t]
    if not c then return false end
    local doomed = { [nameOf(self)] = true }
    for name, x in pairs(c.tools) do
      if x.group == nameOf(self) then doomed[name] = true end
    end
    local keep = {}
    for _, name in ipairs(c.order) do
      if doomed[name] then c.tools[name] = nil else keep[#keep + 1] = name end
    end
    c.order = keep
    for _, x in pairs(c.tools) do
      for port, link in pairs(x.links) do
        if doomed[link.tool] then x.links[port] = nil end
      end
    end
    M.dump()
    return true
  end
  local origAttrs = ToolMethods.GetAttrs
  function ToolMethods:GetAttrs()
    local a = origAttrs(self)
    a.TOOLS_RegID = dataOf(self).reg
    return a
  end

  -- Comp text ------------------------------------------------------------

  -- Fusion's text is a Lua table constructor with typed constructors
  -- (Input { ... }, ordered() { ... }); read it with every unknown name as
  -- a constructor that tags its table with the type.
  local function fusionEnv()
    return setmetatable({}, { __index = function(_, k)
      if k == "ordered" then return function() return function(t) return t end end end
      return function(t)
        if type(t) == "table" then t.__type = k end
        return t
      end
    end })
  end
  M.fusionEnv = fusionEnv

  local function readFusionText(text)
    local chunk = loadstring("return " .. text)
    if not chunk then return nil end
    setfenv(chunk, fusionEnv())
    local ok, t = pcall(chunk)
    if ok and type(t) == "table" then return t end
    return nil
  end
  M.readFusionText = readFusionText

  local function position(text, name)
    return text:find("[^%w_]" .. name:gsub("%p", "%%%0") .. "%s*=%s*[%w%.]+%s*{") or math.huge
  end

  -- Adds the tools of a Tools table to comp data; answers the new names.
  local function addTools(c, tools, text, group, rename)
    local names = {}
    for name, def in pairs(tools) do
      if type(name) == "string" and type(def) == "table" and def.__type then names[#names + 1] = name end
    end
    table.sort(names, function(a, b)
      local pa, pb = position(text, a), position(text, b)
      if pa == pb then return a < b end
      return pa < pb
    end)
    local added = {}
    for _, name in ipairs(names) do
      local def = tools[name]
      local final = rename[name] or name
      -- A clip's output is written as a Saver and answers as a MediaOut tool.
      local reg = def.__type
      if reg == "Saver" and name:match("^MediaOut") then reg = "MediaOut" end
      local t = { reg = reg, inputs = {}, data = {}, splines = {}, links = {}, group = group }
      for port, v in pairs(def.Inputs or {}) do
        if type(v) == "table" and v.SourceOp and port ~= "MainInput1" then
          t.links[port] = { tool = rename[v.SourceOp] or v.SourceOp, output = v.Source or "Output" }
        elseif type(v) == "table" and v.Value ~= nil and type(v.Value) ~= "table" then
          t.inputs[port] = v.Value
        end
      end
      for k, v in pairs(def.CustomData or {}) do t.data[k] = v end
      c.tools[final] = t
      c.order[#c.order + 1] = final
      added[#added + 1] = final
      if def.__type == "GroupOperator" or def.__type == "MacroOperator" then
        local mi = def.Inputs and def.Inputs.MainInput1
        local mo = def.Outputs and def.Outputs.MainOutput1
        t.ports = {
          input = mi and { tool = rename[mi.SourceOp] or mi.SourceOp, port = mi.Source },
          output = mo and (rename[mo.SourceOp] or mo.SourceOp),
        }
        if not mi then t.image = false end
        addTools(c, def.Tools or {}, text, final, rename)
      end
    end
    ensure(c)
    return added
  end

  local function freshComp(text)
    local t = readFusionText(text)
    if not t or type(t.Tools) ~= "table" then return nil end
    local c = { tools = {}, order = {}, loaded = true }
    addTools(c, t.Tools, text, nil, {})
    return c
  end

  local function q(s) return '"' .. tostring(s) .. '"' end

  local function writeTool(c, name, indent, out)
    local t = c.tools[name]
    local pad = string.rep("\t", indent)
    out[#out + 1] = pad .. name .. " = " .. (t.reg == "MediaOut" and "Saver" or t.reg) .. " {"
    local lines = {}
    if t.ports and t.ports.input then
      lines[#lines + 1] = pad .. "\t\tMainInput1 = InstanceInput { SourceOp = " .. q(t.ports.input.tool)
        .. ", Source = " .. q(t.ports.input.port) .. ", },"
    end
    local ports = {}
    for port in pairs(t.links) do ports[#ports + 1] = port end
    table.sort(ports)
    for _, port in ipairs(ports) do
      local link = t.links[port]
      lines[#lines + 1] = pad .. "\t\t" .. port .. " = Input { SourceOp = " .. q(link.tool) .. ", Source = "
        .. q(link.output) .. ", },"
    end
    local values = {}
    for k in pairs(t.inputs) do values[#values + 1] = k end
    table.sort(values)
    for _, k in ipairs(values) do
      local v = t.inputs[k]
      if type(v) == "number" then
        lines[#lines + 1] = pad .. "\t\t" .. k .. " = Input { Value = " .. tostring(v) .. ", },"
      elseif type(v) == "string" then
        lines[#lines + 1] = pad .. "\t\t" .. k .. " = Input { Value = " .. string.format("%q", v) .. ", },"
      end
    end
    out[#out + 1] = pad .. "\tInputs = {"
    for _, l in ipairs(lines) do out[#out + 1] = l end
    out[#out + 1] = pad .. "\t},"
    if t.ports and t.ports.output then
      out[#out + 1] = pad .. "\tOutputs = { MainOutput1 = InstanceOutput { SourceOp = " .. q(t.ports.output)
        .. ", Source = \"Output\", }, },"
    end
    local data = {}
    for k, v in pairs(t.data) do
      if type(v) == "string" then data[#data + 1] = k .. " = " .. string.format("%q", v) .. "," end
    end
    table.sort(data)
    if #data > 0 then out[#out + 1] = pad .. "\tCustomData = { " .. table.concat(data, " ") .. " }," end
    if t.ports then
      out[#out + 1] = pad .. "\tTools = ordered() {"
      for _, inner in ipairs(c.order) do
        if c.tools[inner].group == name then writeTool(c, inner, indent + 2, out) end
      end
      out[#out + 1] = pad .. "\t},"
    end
    out[#out + 1] = pad .. "},"
  end

  local function compText(c)
    local out = { "Composition {", "\tCurrentTime = 0,", "\tTools = ordered() {" }
    for _, name in ipairs(c.order) do
      if not c.tools[name].group then writeTool(c, name, 2, out) end
    end
    out[#out + 1] = "\t},"
    out[#out + 1] = "}"
    return table.concat(out, "\n") .. "\n"
  end
  M.compText = compText

  local function readFile(path)
    local f = io.open(path, "rb")
    if not f then return nil end
    local s = f:read("*a")
    f:close()
    return s
  end

  -- Items ----------------------------------------------------------------

  -- Text the graph reader cannot take is kept as text, as before.
  local importText, exportText = Item.ImportFusionComp, Item.ExportFusionComp

  function Item:ImportFusionComp(path)
    local text = readFile(path)
    I.count("ImportFusionComp")
    if not text then return nil end
    local c = freshComp(text)
    if not c then return importText(self, path) end
    self._d.comp_text = text
    local media = self:GetMediaPoolItem()
    if media then self._d.name = media:GetName() end
    -- As Resolve does, an import adds a composition, the clip's current one
    -- at the highest index; the earlier ones stay.
    table.insert(self._d.comps, c)
    M.dump()
    return wrap(Comp, c)
  end
  function Item:ExportFusionComp(path, index)
    local c = self._d.comps[index or 1]
    if not c then return false end
    if c.text ~= nil or next(c.tools or {}) == nil then return exportText(self, path, index) end
    local f = io.open(path, "wb")
    if not f then return false end
    f:write(compText(ensure(c)))
    f:close()
    return true
  end

  -- Comps ----------------------------------------------------------------

  function Comp:GetToolList(selected, kind)
    local c = ensure(compData(self))
    local out = {}
    for _, name in ipairs(c.order) do
      if kind == nil or c.tools[name].reg == kind then out[#out + 1] = own(c, name) end
    end
    return rlist(out)
  end
  local origFind = Comp.FindTool
  function Comp:FindTool(name)
    local c = ensure(compData(self))
    if not origFind(self, name) then return nil end
    return own(c, name)
  end
  function Comp:SetActiveTool(tool)
    compData(self).active = tool and nameOf(tool) or nil
    return true
  end
  function Comp:Paste(setting)
    local c = ensure(compData(self))
    I.count("Paste")
    if c.loaded == false or type(setting) ~= "table" or type(setting.Tools) ~= "table" then return false end
    -- Pasted names that are taken get a numbered suffix, as Fusion does.
    local rename = {}
    local function collect(tools)
      for name, def in pairs(tools) do
        if type(name) == "string" and type(def) == "table" and def.__type then
          local final, n = name, 0
          while c.tools[final] do
            n = n + 1
            final = name .. "_" .. n
          end
          rename[name] = final
          if def.Tools then collect(def.Tools) end
        end
      end
    end
    collect(setting.Tools)
    addTools(c, setting.Tools, setting.__text or "", nil, rename)
    M.dump()
    return true
  end
  function Comp:AddTool(id, x, y)
    I.count("AddTool")
    local c = ensure(compData(self))
    local n, name = 1, nil
    repeat
      name = id .. n
      n = n + 1
    until not c.tools[name]
    c.tools[name] = { reg = id, x = x, y = y }
    c.order[#c.order + 1] = name
    ensure(c)
    M.dump()
    return own(c, name)
  end

  -- Fusion -----------------------------------------------------------------

  function Fusion:LoadComp(path, quiet, hidden)
    I.count("LoadComp")
    local text = readFile(path)
    local c = text and freshComp(text)
    if not c then return nil end
    return { Close = function() return true end }
  end

  -- Pages and the render queue ------------------------------------------------

  function Resolve:GetCurrentPage()
    return I.state().page or "edit"
  end
  function Resolve:OpenPage(name)
    local pages = { media = true, cut = true, edit = true, fusion = true, color = true, fairlight = true,
      deliver = true }
    if not pages[name] then return false end
    I.state().page = name
    M.dump()
    return true
  end

  -- state.project.render = { rendering = { true, true, false, ... },
  --   jobs = { { JobId, TargetDir, OutputFilename } },
  --   status = { <JobId> = { { JobStatus, CompletionPercentage, ... }, ... } } }
  -- The n-th IsRenderingInProgress call reads entry n (the last one after
  -- that); job statuses follow the same pass count.
  local function renderPass(project)
    local r = project._d.render
    return r, r and math.max(1, r.pass or 1)
  end
  local function pick(list, n)
    if type(list) ~= "table" or #list == 0 then return nil end
    return list[math.min(n, #list)]
  end
  function Project:IsRenderingInProgress()
    local r = self._d.render
    if not r then return false end
    r.pass = (r.pass or 0) + 1
    M.dump()
    return pick(r.rendering, r.pass) == true
  end
  function Project:GetRenderJobList()
    local r = self._d.render
    if not r then return rlist({}) end
    local out = {}
    for i, j in ipairs(r.jobs or {}) do out[i] = j end
    return rlist(out)
  end
  function Project:GetRenderJobStatus(id)
    local r, n = renderPass(self)
    if not r then return {} end
    return pick((r.status or {})[id], n) or {}
  end
end
