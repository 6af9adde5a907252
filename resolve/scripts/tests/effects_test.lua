-- Effect channels of the joined bridge.lua against the mock Resolve. Run by
-- CTest as
--   luajit testing/resolve_mock/harness.lua inside resolve/scripts/tests/effects_test.lua
-- with CV_MOCK_RESOLVE_STATE and CV_RESOLVE_USER_DIR in a scratch folder and
-- CV_BRIDGE_LUA naming the joined script.
local json = require("dkjson")
local mock = require("mock_resolve")

local STATE = assert(os.getenv("CV_MOCK_RESOLVE_STATE"), "CV_MOCK_RESOLVE_STATE")
local USER = assert(os.getenv("CV_RESOLVE_USER_DIR"), "CV_RESOLVE_USER_DIR")
local DIR = USER .. "/Fusion/Scripts/Utility/Corvanta/"
os.execute("mkdir -p '" .. DIR .. "effect_comps'")

CV_BRIDGE_TEST = { noMain = true }
dofile(assert(os.getenv("CV_BRIDGE_LUA"), "CV_BRIDGE_LUA"))
local B = CV_BRIDGE_TEST
local E = B.effects

local failures = 0
local function check(cond, what)
  if not cond then
    failures = failures + 1
    io.stderr:write("FAIL: " .. what .. "\n")
  end
end
local function eq(a, b, what)
  check(a == b, what .. ": expected " .. tostring(b) .. ", got " .. tostring(a))
end

local function write(path, text)
  local f = assert(io.open(path, "wb"))
  f:write(text)
  f:close()
end
local function read(path)
  local f = io.open(path, "rb")
  if not f then return nil end
  local s = f:read("*a")
  f:close()
  return s
end

-- The mock has only what Resolve's scripting API describes: each state is
-- checked for lookups of anything else before the next replaces it.
local function apiOnly()
  local missing = mock.state() and mock.state().calls.missing
  check(missing == nil, "called outside the scripting API: " .. table.concat(missing or {}, ", "))
end

-- A timeline with items on video tracks; comps are mock comp data.
local function setState(tracks, opts)
  apiOnly()
  opts = opts or {}
  local video = {}
  for i, items in ipairs(tracks) do video[i] = { items = items } end
  local state = {
    project = {
      name = "P", current_timeline = 1,
      timelines = { { name = "T", start = 86400, ["end"] = 90000, playhead = opts.playhead or 86410,
        tc = opts.tc or "01:00:00:10", settings = opts.settings or { timelineFrameRate = "24" }, video = video } },
    },
  }
  write(STATE, json.encode(state))
  os.remove(STATE .. ".out")
  mock.load()
  B.start(mock.resolve())
end

local function clipComp(extra)
  local tools = {
    MediaIn1 = { reg = "MediaIn" },
    MediaOut1 = { reg = "MediaOut", links = { Input = { tool = "MediaIn1", output = "Output" } } },
  }
  local order = { "MediaIn1", "MediaOut1" }
  for _, t in ipairs(extra or {}) do
    tools[t.name] = t.tool
    table.insert(order, #order, t.name)
  end
  return { tools = tools, order = order, loaded = true }
end

local function item(comps, start, duration)
  return { name = "clip", start = start or 86400, duration = duration or 100, comps = comps or {} }
end

local function comp1()
  local st = mock.state()
  local items = st.project.timelines[1].video
  for i = #items, 1, -1 do
    local it = items[i].items[1]
    if it and it.comps[1] then return it.comps[1], it end
  end
end

local BLUR = [[{
	Tools = ordered() {
		Blur1 = Blur {
			Inputs = {
				XBlurSize = Input { Value = 3, },
			},
			ViewInfo = OperatorInfo { Pos = { 0, 0 } },
		},
	},
	ActiveTool = "Blur1"
}]]

local GLOW_MACRO = [[{
	Tools = ordered() {
		Glow = MacroOperator {
			Inputs = ordered() {
				MainInput1 = InstanceInput { SourceOp = "GlowBlur", Source = "Input", },
			},
			Outputs = {
				MainOutput1 = InstanceOutput { SourceOp = "GlowMerge", Source = "Output", },
			},
			Tools = ordered() {
				GlowBlur = Blur { Inputs = { XBlurSize = Input { Value = 8, }, }, },
				GlowMerge = Merge { Inputs = { Foreground = Input { SourceOp = "GlowBlur", Source = "Output", }, }, },
			},
		},
	},
	ActiveTool = "Glow"
}]]

local INPUTLESS = [[{
	Tools = ordered() {
		Card = MacroOperator {
			Outputs = { MainOutput1 = InstanceOutput { SourceOp = "CardText", Source = "Output", }, },
			Tools = ordered() { CardText = TextPlus { }, },
		},
	},
}]]

local BASE = [[Composition {
	Tools = ordered() {
		MediaIn1 = MediaIn {
			Inputs = {
			},
		},
		MediaOut1 = Saver {
			Inputs = {
				Input = Input {
					SourceOp = "MediaIn1",
					Source = "Output",
				},
			},
		},
	},
}
]]

local nextId = 100
local function command(fields)
  nextId = nextId + 1
  local text = "ID=" .. nextId .. "\n"
  for _, kv in ipairs(fields) do text = text .. kv[1] .. "=" .. kv[2] .. "\n" end
  write(DIR .. "command.txt", text)
  return tostring(nextId)
end

local function result()
  local r = read(DIR .. "result.txt") or ""
  return { id = r:match("ID=([^\n]*)"), ok = r:match("OK=([^\n]*)"), msg = r:match("MSG=([^\n]*)"),
    node = r:match("NODE=([^\n]*)") }
end

-- ---------------------------------------------------------------------------
-- Applying

do -- a fresh clip imports the prepared comp, stamps the node and commits
  setState({ { item({}) } })
  local compText = BASE:gsub('SourceOp = "MediaIn1"', 'SourceOp = "Blur1"')
  compText = compText:gsub("\t\tMediaOut1 = Saver",
    '\t\tBlur1 = Blur { Inputs = { Input = Input { SourceOp = "MediaIn1", Source = "Output", }, }, },\n\t\tMediaOut1 = Saver', 1)
  write(DIR .. "effect_comps/blur.comp", compText)
  write(DIR .. "blur.setting", BLUR)
  os.remove(DIR .. "last_applied.txt")
  E.channel.init()
  local id = command({ { "COMP", DIR .. "effect_comps/blur.comp" }, { "SETTING", DIR .. "blur.setting" }, { "EFFECT", "blur" } })
  E.channel.serve()
  local r = result()
  eq(r.id, id, "fresh: result id")
  eq(r.ok, "true", "fresh: OK")
  eq(r.node, "Blur1", "fresh: node")
  eq(read(DIR .. "last_applied.txt"), "Blur1", "fresh: last_applied.txt")
  local c = comp1()
  eq(c and c.tools.Blur1 and c.tools.Blur1.data.cv_id, "blur", "fresh: cv_id stamp")
  eq(c and c.tools.MediaOut1.links.Input.tool, "Blur1", "fresh: saver fed by the effect")
  check((mock.state().calls.ImportFusionComp or 0) == 1, "fresh: one import")

  -- The same command again is not served twice.
  write(DIR .. "result.txt", "")
  E.channel.serve()
  eq(read(DIR .. "result.txt"), "", "same id served once")
end

do -- a command in the folder when the bridge starts is not served; a new id is
  setState({ { item({}) } })
  command({ { "COMP", DIR .. "effect_comps/blur.comp" }, { "SETTING", DIR .. "blur.setting" }, { "EFFECT", "blur" } })
  write(DIR .. "result.txt", "")
  E.channel.init()
  E.channel.serve()
  eq(read(DIR .. "result.txt"), "", "start-up command not served")
  -- A torn file (no EFFECT yet) does not use up its id.
  write(DIR .. "command.txt", "ID=555\nCOMP=" .. DIR .. "effect_comps/blur.comp\n")
  E.channel.serve()
  eq(read(DIR .. "result.txt"), "", "torn command not served")
  write(DIR .. "command.txt", "ID=555\nCOMP=" .. DIR .. "effect_comps/blur.comp\nSETTING=" .. DIR
    .. "blur.setting\nEFFECT=blur\nMODE=sparkle\n")
  E.channel.serve()
  local r = result()
  eq(r.id, "555", "completed command served under its id")
  eq(r.ok, "true", "unknown MODE served as an effect")
end

do -- a warm, loaded clip: paste after the last tool, wired in between
  write(DIR .. "blur.setting", BLUR)
  setState({ { item({ clipComp({ { name = "CC1", tool = { reg = "ColorCorrector",
    links = { Input = { tool = "MediaIn1", output = "Output" } } } } }) }) } })
  mock.state().project.timelines[1].video[1].items[1].comps[1].tools.MediaOut1.links.Input.tool = "CC1"
  E.channel.init()
  command({ { "COMP", DIR .. "none.comp" }, { "SETTING", DIR .. "blur.setting" }, { "EFFECT", "blur" } })
  E.channel.serve()
  local r = result()
  eq(r.ok, "true", "paste: OK")
  eq(r.node, "Blur1", "paste: node")
  local c = comp1()
  eq(c.tools.Blur1.links.Input and c.tools.Blur1.links.Input.tool, "CC1", "paste: input from the old tail")
  eq(c.tools.MediaOut1.links.Input.tool, "Blur1", "paste: saver fed by the new node")
  eq(c.tools.Blur1.data.cv_id, "blur", "paste: stamp")
end

do -- a paste whose links do not take goes again, and the export step stacks the effect
  write(DIR .. "blur.setting", BLUR)
  setState({ { item({ clipComp({ { name = "CC1", tool = { reg = "ColorCorrector",
    links = { Input = { tool = "MediaIn1", output = "Output" } } } } }) }) } })
  local it = mock.state().project.timelines[1].video[1].items[1]
  it.comps[1].tools.MediaOut1.links.Input.tool = "CC1"
  mock.state().limits.refuse_connect = true
  mock.dump()
  E.channel.init()
  command({ { "COMP", DIR .. "none.comp" }, { "SETTING", DIR .. "blur.setting" }, { "EFFECT", "blur" } })
  E.channel.serve()
  local r = result()
  eq(r.ok, "true", "unlinked paste: OK (" .. tostring(r.msg) .. ")")
  eq(r.msg, "стекинг (export+inject+import)", "unlinked paste: through the export step")
  eq(it.comps[1].tools.Blur1, nil, "unlinked paste: the pasted node taken out again")
  eq(it.comps[1].tools.MediaOut1.links.Input.tool, "CC1", "unlinked paste: the old comp as it was")
  local c = it.comps[#it.comps]
  eq(c.tools.MediaOut1.links.Input.tool, r.node, "unlinked paste: MediaOut reads the new effect")
  eq(c.tools[r.node] and c.tools[r.node].links.Input and c.tools[r.node].links.Input.tool, "CC1",
    "unlinked paste: the effect reads the old tail")
end

do -- refused paste: export, splice, import; two applies never collide
  write(DIR .. "glow.setting", GLOW_MACRO)
  local cc = clipComp({ { name = "CC1", tool = { reg = "ColorCorrector", links = { Input = { tool = "MediaIn1", output = "Output" } } } } })
  cc.loaded = false
  cc.tools.MediaOut1.links.Input.tool = "CC1"
  setState({ { item({ cc }) } })
  mock.state().project.timelines[1].video[1].items[1].comps[1].loaded = false
  E.channel.init()
  command({ { "COMP", DIR .. "none.comp" }, { "SETTING", DIR .. "glow.setting" }, { "EFFECT", "glow" } })
  E.channel.serve()
  local r1 = result()
  eq(r1.ok, "true", "export: OK")
  eq(r1.msg, "стекинг (export+inject+import)", "export: message")
  check(r1.node:match("^Glow_cv%d+$") ~= nil, "export: macro node suffixed, got " .. tostring(r1.node))
  -- The import added a composition, the clip's current one: the node
  -- reported and stamped is the new one there, never a tool of the old comp.
  local it = mock.state().project.timelines[1].video[1].items[1]
  eq(#it.comps, 2, "export: the import adds a composition")
  local added = it.comps[2]
  check(added.tools[r1.node] ~= nil, "export: the reported node is in the new composition")
  eq(added.tools[r1.node] and added.tools[r1.node].data.cv_id, "glow", "export: the new node stamped")
  check(cc.tools[r1.node] == nil, "export: the old composition untouched")
  -- The console reads the current composition.
  os.remove(DIR .. "controls_map.txt")
  E.listClipEffects("77")
  local listed = json.decode(read(DIR .. "clip_effects.json") or "{}") or {}
  eq(listed.effects and listed.effects[1] and listed.effects[1].node, r1.node, "console: the new composition's node")
  -- Still not loaded in the engine: apply again.
  it.comps[#it.comps].loaded = false
  mock.dump()
  command({ { "COMP", DIR .. "none.comp" }, { "SETTING", DIR .. "glow.setting" }, { "EFFECT", "glow" } })
  E.channel.serve()
  local r2 = result()
  eq(r2.ok, "true", "export twice: OK")
  check(r2.node ~= r1.node, "export twice: names differ")
  local c = it.comps[#it.comps]
  check(c.tools[r1.node] ~= nil and c.tools[r2.node] ~= nil, "export twice: both macros present")
  local feeder = c.tools.MediaOut1.links.Input.tool
  check(feeder:match("^GlowMerge_cv") ~= nil, "export: saver fed by the macro output, got " .. feeder)

  -- A macro without an image input cannot be stacked this way.
  write(DIR .. "card.setting", INPUTLESS)
  it.comps = { cc }
  cc.loaded = false
  mock.dump()
  command({ { "COMP", DIR .. "none.comp" }, { "SETTING", DIR .. "card.setting" }, { "EFFECT", "card" } })
  E.channel.serve()
  eq(result().msg, "сборка: макрос: не разобрал порты", "inputless macro in the export step")
end

-- A setting saved from a clip reads its picture from the clip's MediaIn1.
local FROM_CLIP = [[{
	Tools = ordered() {
		CvGlow = Blur {
			Inputs = {
				XBlurSize = Input { Value = 5, },
				Input = Input {
					SourceOp = "MediaIn1",
					Source = "Output",
				},
			},
		},
	},
	ActiveTool = "CvGlow"
}]]

-- The tools MediaOut1 reads through, from the output back to the source.
local function chainOf(c)
  local names, at = {}, c.tools.MediaOut1
  for _ = 1, 10 do
    local link = at and at.links and at.links.Input
    if not link then break end
    names[#names + 1] = link.tool
    at = c.tools[link.tool]
    if not at then names[#names + 1] = "(missing)" break end
  end
  return names
end

-- Applies the setting `times` times to the clip under the playhead, each
-- time through the export step (the newest comp not loaded in the engine).
local function stack(it, setting, times)
  local nodes = {}
  for n = 1, times do
    it.comps[#it.comps].loaded = false
    mock.dump()
    command({ { "COMP", DIR .. "none.comp" }, { "SETTING", setting }, { "EFFECT", "glow" } })
    E.channel.serve()
    local r = result()
    eq(r.ok, "true", "stack " .. n .. ": OK (" .. tostring(r.msg) .. ")")
    eq(r.msg, "стекинг (export+inject+import)", "stack " .. n .. ": through the export step")
    nodes[n] = r.node
  end
  return nodes
end

do -- stacked effects that name MediaIn1 keep the clip's picture
  write(DIR .. "from_clip.setting", FROM_CLIP)
  for _, times in ipairs({ 2, 3 }) do
    local cc = clipComp()
    setState({ { item({ cc }) } })
    E.channel.init()
    local it = mock.state().project.timelines[1].video[1].items[1]
    local nodes = stack(it, DIR .. "from_clip.setting", times)
    local want = {}
    for n = times, 1, -1 do want[#want + 1] = nodes[n] end
    want[#want + 1] = "MediaIn1"
    eq(table.concat(chainOf(it.comps[#it.comps]), " < "), table.concat(want, " < "),
      times .. " stacked: MediaOut1 reads each effect, the first reads the media")
    local built = read(DIR .. "warm_built.comp") or ""
    check(not built:find("MediaIn1_cv", 1, true), times .. " stacked: MediaIn1 keeps its name")
    local _, inputs = built:gsub("[^%w_]Input = Input {", "")
    eq(inputs, times + 1, times .. " stacked: one image input per effect and the Saver's")
  end
end

-- Settings that read the clip they were saved from in more than one place,
-- or whose active tool is not the one that takes the picture.
local WIRED = {
  chain = [[{
	Tools = ordered() {
		Soft1 = Blur { Inputs = { Input = Input { SourceOp = "MediaIn1", Source = "Output", }, }, },
		Bloom1 = Glow { Inputs = { Input = Input { SourceOp = "Soft1", Source = "Output", }, }, },
	},
	ActiveTool = "Bloom1"
}]],
  unwired_chain = [[{
	Tools = ordered() {
		Soft1 = Blur { Inputs = { XBlurSize = Input { Value = 2, }, }, },
		Bloom1 = Glow { Inputs = { Input = Input { SourceOp = "Soft1", Source = "Output", }, }, },
	},
	ActiveTool = "Bloom1"
}]],
  merge = [[{
	Tools = ordered() {
		Soft1 = Blur { Inputs = { Input = Input { SourceOp = "MediaIn1", Source = "Output", }, }, },
		Mix1 = Merge { Inputs = {
			Background = Input { SourceOp = "MediaIn1", Source = "Output", },
			Foreground = Input { SourceOp = "Soft1", Source = "Output", }, }, },
	},
	ActiveTool = "Mix1"
}]],
  macro = [[{
	Tools = ordered() {
		Glow = MacroOperator {
			Inputs = ordered() { MainInput1 = InstanceInput { SourceOp = "Glow1", Source = "Input", }, },
			Outputs = { MainOutput1 = InstanceOutput { SourceOp = "GlowMix", Source = "Output", }, },
			Tools = ordered() {
				Glow1 = Glow { Inputs = { Input = Input { SourceOp = "MediaIn1", Source = "Output", }, }, },
				GlowMix = Merge { Inputs = {
					Background = Input { SourceOp = "MediaIn1", Source = "Output", },
					Foreground = Input { SourceOp = "Glow1", Source = "Output", }, }, },
			},
		},
	},
	ActiveTool = "Glow"
}]],
  -- a tool named after its type: the type is no name to suffix
  type_name = [[{
	Tools = ordered() { Blur = Blur { Inputs = { Input = Input { SourceOp = "MediaIn1", Source = "Output", }, }, }, },
	ActiveTool = "Blur"
}]],
}

-- Pasted into the loaded comp (the mock lists a tool's main input only, so
-- the chains stand for the paste).
local PASTED = { "chain", "unwired_chain", "type_name" }

do -- stacked twice on a graded clip, every tool of both effects is in the picture
  local runs = {}
  for _, name in ipairs({ "chain", "unwired_chain", "merge", "macro", "type_name" }) do runs[#runs + 1] = { name, false } end
  for _, name in ipairs(PASTED) do runs[#runs + 1] = { name, true } end
  for _, run in ipairs(runs) do
    local name, pasted = run[1], run[2]
    write(DIR .. name .. ".setting", WIRED[name])
    setState({ { item({ clipComp({ { name = "CC1", tool = { reg = "ColorCorrector",
      links = { Input = { tool = "MediaIn1", output = "Output" } } } } }) }) } })
    local it = mock.state().project.timelines[1].video[1].items[1]
    it.comps[1].tools.MediaOut1.links.Input.tool = "CC1"
    E.channel.init()
    if pasted then
      name = name .. " (pasted)"
      for n = 1, 2 do
        command({ { "COMP", DIR .. "none.comp" }, { "SETTING", DIR .. run[1] .. ".setting" }, { "EFFECT", "fx" } })
        E.channel.serve()
        check(result().msg:find("Paste", 1, true) ~= nil, name .. " " .. n .. ": pasted (" .. tostring(result().msg) .. ")")
      end
    else
      stack(it, DIR .. name .. ".setting", 2)
    end
    local c = it.comps[#it.comps]
    local upstream, todo = {}, { "MediaOut1" }
    while #todo > 0 do
      local t = c.tools[table.remove(todo)]
      for _, link in pairs(t and t.links or {}) do
        if not upstream[link.tool] then
          upstream[link.tool] = true
          todo[#todo + 1] = link.tool
        end
      end
    end
    for tool, t in pairs(c.tools) do
      for input, link in pairs(t.links or {}) do
        check(c.tools[link.tool] ~= nil, name .. ": " .. tool .. "." .. input .. " reads a tool that exists (" .. link.tool .. ")")
        check(link.tool ~= "MediaIn1" or tool == "CC1", name .. ": only the grade reads the media, not " .. tool .. "." .. input)
      end
      check(not t.reg:find("_cv", 1, true), name .. ": " .. tool .. " keeps its type (" .. t.reg .. ")")
      check(tool == "MediaOut1" or t.reg == "MacroOperator" or upstream[tool], name .. ": MediaOut1 sees " .. tool)
    end
  end
end

do -- unbalanced braces are never imported
  local built = E.buildComp(BASE, "{ Tools = ordered() { Odd = Blur { Inputs = { }, }, }, ActiveTool = \"Odd\" }", "MediaIn1")
  check(built ~= nil, "buildComp builds")
  local open, close = 0, 0
  for _ in built:gmatch("{") do open = open + 1 end
  for _ in built:gmatch("}") do close = close + 1 end
  eq(open, close, "built comp balanced")
end

do -- text helpers
  local cases = {
    { "Blur1 = Blur {", "Blur1", 1 },
    { 'MyBlur1 = Blur { }, Blur1 = Blur {', "Blur1", 21 },
    { 'X = Merge { Inputs = { A = Input { SourceOp = "Blur1", }, }, }, Blur1 = Blur {', "Blur1", 65 },
    { 'SourceOp = "Blur1"', "Blur1", nil },
  }
  for _, c in ipairs(cases) do eq(E.findToolDef(c[1], c[2]), c[3], "findToolDef " .. c[1]) end
  local text, suffix = E.uniquifyTools('A = Blur { Inputs = { Input = Input { SourceOp = "AB", }, }, }, AB = Merge {}', "A")
  check(text:find("A" .. suffix .. " = Blur", 1, true) ~= nil, "uniquify main tool")
  check(text:find('SourceOp = "AB' .. suffix .. '"', 1, true) ~= nil, "uniquify SourceOp names")
  check(text:find("AB" .. suffix .. " = Merge", 1, true) ~= nil, "uniquify longer name whole")
  local outside = E.uniquifyTools('A = Blur { Inputs = { Input = Input { SourceOp = "MediaIn1", }, }, }', "A")
  check(outside:find('SourceOp = "MediaIn1"', 1, true) ~= nil, "uniquify leaves a tool outside the setting")
end

-- ---------------------------------------------------------------------------
-- Playhead

do
  local cases = {
    { "24", nil, "01:00:00:10", 86410 },
    { "25", nil, "01:00:01:13", 90038 },
    { "29.97", "1", "01:01:00;02", 107892 + 1800 },
    { "29.97", "0", "01:01:00;02", 107892 + 1800 },   -- the separator says drop-frame
    { "29.97", "1", "01:10:00;00", 107892 + 17982 },
    { "59.94", "1", "01:01:00;04", 215784 + 3600 },
    { "29.97", "0", "01:00:00:00", 108000 },           -- non-drop 29.97 counts in 30s
    { "30", nil, "01:00:00;00", 108000 },              -- a whole rate never drops
  }
  for _, c in ipairs(cases) do
    setState({ { item({}) } }, { tc = c[3], settings = { timelineFrameRate = c[1], timelineDropFrameTimecode = c[2] } })
    local project = mock.resolve():GetProjectManager():GetCurrentProject()
    eq(E.playheadFrame(project, project:GetCurrentTimeline()), c[4], "playheadFrame " .. c[1] .. " " .. c[3])
  end
end

-- ---------------------------------------------------------------------------
-- Clip console

do -- parameter values as the program writes them
  local p = E.parseParam("SEQ=7\nNODE=Blur1\nSET=a|0.5\nSET=b|12,-3.5\nSET=c|s:one\\ntwo\nSET=d|s:1,2,3\nSET=e|true\nSET=f|1e3,2\nSET=g|\n")
  eq(p.seq, "7", "param seq")
  eq(p.track, nil, "param without TRACK")
  eq(#p.sets, 6, "param: empty SET skipped")
  eq(p.sets[1].value, 0.5, "param number")
  eq(type(p.sets[2].value) == "table" and p.sets[2].value[1] .. "|" .. p.sets[2].value[2], "12|-3.5", "param point")
  eq(p.sets[3].value, "one\ntwo", "param text with a line break")
  eq(p.sets[4].value, "1,2,3", "param text that looks like numbers")
  eq(p.sets[5].value, 0, "param JSON true")
  eq(p.sets[6].value, 0, "param 1e3,2")
end

do -- set, list, delete with rewiring, reorder
  local function tool(reg, from, extra)
    local t = { reg = reg, links = from and { Input = { tool = from, output = "Output" } } or {}, inputs = {}, data = {} }
    for k, v in pairs(extra or {}) do t[k] = v end
    return t
  end
  local top = clipComp({
    { name = "Glow1", tool = tool("Blur", "MediaIn1", { inputs = { XBlurSize = 4.5, Text = 'a"b\tc\1' }, }) },
    { name = "Stamp1", tool = tool("Blur", "Glow1", { data = { cv_id = "preset-7" } }) },
    { name = "Stamp2", tool = tool("Blur", "Stamp1", { data = { cv_id = "preset-7" } }) },
  })
  top.tools.MediaOut1.links.Input.tool = "Stamp2"
  local bottom = clipComp({ { name = "Pos1", tool = tool("Transform", "MediaIn1", { inputs = { Center = { 0.25, 0.75 }, Size = 0 / 0 } }) } })
  bottom.tools.MediaOut1.links.Input.tool = "Pos1"
  setState({ { item({ bottom }) }, {}, { item({ top }) } })
  write(DIR .. "controls_map.txt", "glow|XBlurSize,Text\nbroken line\nmove|Center\nnan|Size\n")
  os.remove(DIR .. "effect_order.txt")
  E.listClipEffects("42")
  local text = read(DIR .. "clip_effects.json")
  local answer = json.decode(text)
  check(answer ~= nil, "clip_effects.json parses: " .. tostring(text))
  answer = answer or { effects = {} }
  eq(answer.seq, "42", "list seq")
  local got = {}
  for _, e in ipairs(answer.effects) do got[#got + 1] = e.node .. "/" .. e.effectId .. "/" .. e.track end
  eq(table.concat(got, " "), "Glow1/glow/3 Stamp1/preset-7/3 Pos1/move/1", "list: top track first, stamp once")
  eq(answer.effects[1] and answer.effects[1].values.Text, 'a"b\tc\1', "list: text value escaped and read back")
  eq(answer.effects[3] and answer.effects[3].values.Center, "0.25,0.75", "list: point value")
  eq(read(DIR .. "effect_order.txt"), "Glow1\nStamp1\nPos1", "list: order saved")
  check(text:find("nan", 1, true) == nil, "no nan in the answer")
  check(text:find("\t", 1, true) == nil and text:find("a\\\"b\\tc", 1, true) ~= nil,
    "list: a tab is written escaped, never raw: " .. text)

  -- Slider moves touch the composition (so the values are kept) but never
  -- save the project; deletions and reorders save it.
  local calls = mock.state().calls
  local function counts() return (calls.AddTool or 0), (calls.SaveProject or 0) end

  -- Parameters reach the node on the given track.
  local touched, saved = counts()
  write(DIR .. "param.txt", "SEQ=900\nNODE=Pos1\nTRACK=1\nSET=Center|0.5,0.5\nSET=Angle|30\n")
  E.channel.serve()
  local touchedNow, savedNow = counts()
  eq(touchedNow, touched + 1, "set: the composition touched")
  eq(savedNow, saved, "set: the project not saved")
  local pos = mock.state().project.timelines[1].video[1].items[1].comps[1].tools.Pos1
  eq(pos.inputs.Angle, 30, "set: number")
  eq(type(pos.inputs.Center) == "table" and pos.inputs.Center[1], 0.5, "set: point")

  -- Deleting the first effect of the chain hands its consumer to MediaIn.
  write(DIR .. "delete.txt", "SEQ=901\nNODE=Glow1\nTRACK=3\n")
  E.channel.serve()
  eq(select(2, counts()), savedNow + 1, "delete: the project saved")
  local c = mock.state().project.timelines[1].video[3].items[1].comps[1]
  eq(c.tools.Glow1, nil, "delete: node gone")
  eq(c.tools.Stamp1.links.Input and c.tools.Stamp1.links.Input.tool, "MediaIn1", "delete: consumer rewired to MediaIn")

  -- Reorder with a missing name wires the others and keeps every name.
  write(DIR .. "reorder.txt", "SEQ=902\nTRACK=3\nNODE=Stamp2\nNODE=Ghost\nNODE=Stamp1\n")
  E.channel.serve()
  eq(select(2, counts()), savedNow + 2, "reorder: the project saved")
  eq(c.tools.Stamp2.links.Input.tool, "MediaIn1", "reorder: first after MediaIn")
  eq(c.tools.Stamp1.links.Input.tool, "Stamp2", "reorder: second after first")
  eq(c.tools.MediaOut1.links.Input.tool, "Stamp1", "reorder: saver last")
  eq(read(DIR .. "effect_order.txt"), "Stamp2\nGhost\nStamp1", "reorder: all names stored")

  -- A whole title clip goes without closing the gap.
  write(DIR .. "delete.txt", "SEQ=903\nNODE=x\nMODE=clip\nTRACK=3\n")
  E.channel.serve()
  eq(select(2, counts()), savedNow + 3, "delete clip: the project saved")
  eq(#mock.state().project.timelines[1].video[3].items, 0, "delete clip: item gone")
  eq(#mock.state().project.timelines[1].video[1].items, 1, "delete clip: other tracks kept")
end

do -- a reorder whose links Resolve refuses says so
  local t = clipComp({ { name = "A1", tool = { reg = "Blur", links = { Input = { tool = "MediaIn1", output = "Output" } } } },
    { name = "B1", tool = { reg = "Blur", links = { Input = { tool = "A1", output = "Output" } } } } })
  t.tools.MediaOut1.links.Input.tool = "B1"
  setState({ { item({ t }) } })
  mock.state().limits.refuse_connect = true
  local ok, msg = E.reorderEffects({ "B1", "A1" }, 1)
  eq(ok, false, "refused reorder: not reported as done (" .. tostring(msg) .. ")")
  mock.state().limits.refuse_connect = nil
  ok = E.reorderEffects({ "B1", "A1" }, 1)
  eq(ok, true, "reorder: done")
end

-- ---------------------------------------------------------------------------
-- Titles at the playhead, through command.txt with the channel's own
-- composition helpers.

local TITLE = [[{
	Tools = ordered() {
		Title1 = TextPlus {
			Inputs = {
				StyledText = Input { Value = "Привет", },
			},
		},
	},
	ActiveTool = "Title1"
}]]

-- One clip with media on V1; the playhead at `tc` (frame `playhead`).
local function titleState(tc, playhead, settings)
  apiOnly()
  local state = {
    project = {
      name = "P", current_timeline = 1,
      media_pool = { root = { name = "Master", clips = { { id = "m1", path = "/m/a.mov", name = "a.mov" } } } },
      timelines = { { name = "T", start = 86400, ["end"] = 200000, tc = tc, playhead = playhead,
        settings = settings or { timelineFrameRate = "24" },
        video = { { items = { { clip = "m1", name = "a.mov", start = 86400, duration = 100, comps = {} } } } } } },
    },
  }
  write(STATE, json.encode(state))
  os.remove(STATE .. ".out")
  mock.load()
  B.start(mock.resolve())
end

do -- a title lands on a carrier clip above the clip at the playhead
  titleState("01:00:00:10", 86410)
  write(DIR .. "title.setting", TITLE)
  os.remove(DIR .. "last_applied.txt")
  E.channel.init()
  local id = command({ { "SETTING", DIR .. "title.setting" }, { "EFFECT", "title_fx" }, { "MODE", "title" },
    { "NAME", "Заголовок" } })
  E.channel.serve()
  local r = result()
  eq(r.id, id, "title: result id")
  eq(r.ok, "true", "title: OK (" .. tostring(r.msg) .. ")")
  eq(r.msg, "титр создан на V2", "title: message")
  local tl = mock.state().project.timelines[1]
  eq(#tl.video, 2, "title: no extra track")
  local carrier = tl.video[2] and tl.video[2].items[1]
  check(carrier ~= nil, "title: carrier on V2")
  if carrier then
    eq(carrier.start, 86410, "title: carrier at the playhead")
    eq(carrier.duration, 100, "title: the clip's length (the end frame is exclusive)")
    eq(carrier.name, "a.mov", "title: the carrier keeps its media's name (no renaming in the API)")
    eq(#carrier.comps, 2, "title: the import adds a composition to the carrier")
    local c = carrier.comps[#carrier.comps]
    local node = r.node or ""
    check(node:match("^Title1") ~= nil, "title: node is the title tool, got " .. node)
    check(c and c.tools[node] ~= nil, "title: the title tool is in the carrier's comp")
    check(c and c.tools.MediaIn1 == nil, "title: the media tool is gone")
    eq(c and c.tools.MediaOut1 and c.tools.MediaOut1.links.Input and c.tools.MediaOut1.links.Input.tool, node,
      "title: the Saver shows the title")
    eq(c and c.tools[node] and c.tools[node].data.cv_id, "title_fx", "title: cv_id stamp")
    eq(read(DIR .. "last_applied.txt"), node, "title: last_applied.txt")
  end
  -- frame 86410 + 50 at 24 fps
  eq(tl.tc, "01:00:02:12", "title: playhead moved into the new clip")
  eq(tl.playhead, 86460, "title: playhead frame inside the new clip")
  check(read(DIR .. "title_built.comp") ~= nil, "title: built comp kept for inspection")
end

do -- on a drop-frame timeline the playhead is read and set in drop-frame
  titleState("01:00:00;10", 107902, { timelineFrameRate = "29.97", timelineDropFrameTimecode = "1" })
  local tl0 = mock.state().project.timelines[1]
  tl0.start = 107892
  tl0.video[1].items[1].start = 107892
  E.channel.init()
  command({ { "SETTING", DIR .. "title.setting" }, { "EFFECT", "title_fx" }, { "MODE", "title" } })
  E.channel.serve()
  local r = result()
  eq(r.ok, "true", "drop-frame title: OK (" .. tostring(r.msg) .. ")")
  local tl = mock.state().project.timelines[1]
  eq(tl.video[2] and tl.video[2].items[1] and tl.video[2].items[1].start, 107902, "drop-frame title: at the playhead")
  -- frame 107902 + 50: two seconds after 01:00:00;00
  eq(tl.tc, "01:00:02;00", "drop-frame title: playhead moved in drop-frame")
  eq(tl.playhead, 107952, "drop-frame title: playhead frame inside the new clip")
end

do -- an effect stacked on a title carrier reads the title
  titleState("01:00:00:10", 86410)
  write(DIR .. "title.setting", TITLE)
  write(DIR .. "from_clip.setting", FROM_CLIP)
  E.channel.init()
  command({ { "SETTING", DIR .. "title.setting" }, { "EFFECT", "title_fx" }, { "MODE", "title" } })
  E.channel.serve()
  local title = result()
  eq(title.ok, "true", "carrier: title placed (" .. tostring(title.msg) .. ")")
  local carrier = mock.state().project.timelines[1].video[2].items[1]
  local nodes = stack(carrier, DIR .. "from_clip.setting", 2)
  eq(table.concat(chainOf(carrier.comps[#carrier.comps]), " < "),
    table.concat({ nodes[2], nodes[1], title.node }, " < "), "carrier: the effects read the title")
end

apiOnly()
if failures > 0 then
  io.stderr:write(failures .. " check(s) failed\n")
  os.exit(1)
end
print("effects bridge: all checks passed")
