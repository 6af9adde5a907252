-- Suites of the joined bridge.lua against the mock Resolve, under luajit and
-- lua5.1:
--   <lua> bridge_test.lua <joined bridge.lua> <mock folder>
-- CV_RESOLVE_USER_DIR must name a scratch folder (the bridge's files go there).
local bridgeLua, mockDir = arg[1], arg[2]
package.path = mockDir .. "/?.lua;" .. package.path
local json = require("dkjson")
local mock = require("mock_resolve")

local user = assert(os.getenv("CV_RESOLVE_USER_DIR"), "CV_RESOLVE_USER_DIR")
os.execute("rm -rf '" .. user .. "' && mkdir -p '" .. user .. "/Fusion/Scripts/Utility/Corvanta'")

CV_BRIDGE_TEST = { noMain = true }
assert(loadfile(bridgeLua))()
local B = CV_BRIDGE_TEST

local failures, ran = 0, 0
local function test(name, fn)
  ran = ran + 1
  local ok, err = xpcall(fn, debug.traceback)
  -- The mock has only what Resolve's scripting API describes.
  local missing = ok and mock.state() and mock.state().calls.missing
  if missing then ok, err = false, "called outside the scripting API: " .. table.concat(missing, ", ") end
  if not ok then
    failures = failures + 1
    print("FAIL " .. name .. "\n  " .. tostring(err))
  end
end
local function eq(got, want, what)
  if got ~= want then
    error((what or "value") .. ": want " .. tostring(want) .. ", got " .. tostring(got), 2)
  end
end

local function readFile(p)
  local f = io.open(p, "rb")
  if not f then return nil end
  local s = f:read("*a")
  f:close()
  return s
end

-- A project with one 24 fps timeline starting at 86400.
local function world(extra)
  local s = {
    project = {
      name = "Proj", current_timeline = 1,
      media_pool = { root = { name = "Master", clips = {}, folders = {} } },
      timelines = { { name = "TL", uid = "UID1", start = 86400, ["end"] = 86400 + 2400,
        settings = { timelineFrameRate = "24" } } },
    },
  }
  if extra then extra(s) end
  mock.set(s)
  B.start(mock.resolve(), "owner-1")
  return mock.state()
end

local function run(lines)
  local text = table.concat(lines, "\n") .. "\nEND=1\n"
  local t = B.parseTask(text)
  B.handleTask(t)
  return json.decode(readFile(B.F.result))
end

local function tl() return mock.state().project.timelines[1] end

local function clipLines(n, path, length)
  local out = {}
  for i = 1, n do
    out[#out + 1] = "CLIP=" .. ((i - 1) * length) .. "\t" .. length .. "\t" .. string.format(path, i)
  end
  return out
end

local function concat(...)
  local out = {}
  for _, t in ipairs({ ... }) do for _, v in ipairs(t) do out[#out + 1] = v end end
  return out
end

------------------------------------------------------------------------------
test("task parsing", function()
  local cases = {
    { "ID=1\nCMD=ping\n", false, "no end mark" },
    { "CMD=ping\nEND=1\n", false, "no id" },
    { "ID=1\r\nCMD=ping\r\nEND=1\r\n", true, "carriage returns" },
  }
  for _, c in ipairs(cases) do eq(B.parseTask(c[1]).complete, c[2], c[3]) end
  local t = B.parseTask("ID=7\nCMD=subs_place\nNAME=a=b\nNAME=second\nCLIP=0\t10\t/m/a.mov\n" ..
    "CLIP=x\t10\t/m/b.mov\nCLIP=5\t0\t/m/c.mov\nclip=1\nZZ=kept\nEND=1\n")
  eq(t.name, "a=b", "first NAME wins, = kept")
  eq(#t.clips, 1, "malformed and empty clips dropped")
  eq(t.clips[1].path, "/m/a.mov")
  eq(t.zz, "kept", "unknown key stored lower-case")
  local p = B.parseTask("ID=1\nTITLE=10\t48\t0.5\t\t\t60\t80\t1\t0.5\t\tone\\ntwo\tkey\t\nTITLE=1\t0\ta\tb\tc\td\te\tf\tg\th\ti\tj\tk\nEND=1")
  eq(#p.titles, 1, "title of length 0 dropped")
  eq(p.titles[1].l1, "one\ntwo", "backslash n becomes a line break")
  eq(p.titles[1].d_acc, 0, "missing delay defaults to 0")
  eq(p.titles[1].b, 1, "missing colour component defaults to 1")
  eq(p.titles[1].g, 0.5)
end)

test("json writing", function()
  local cases = {
    { { b = 1, a = "x" }, '{"a":"x","b":1}' },
    { 24, "24" }, { 23.976, "23.9760" }, { 0 / 0, "0" }, { math.huge, "0" }, { 1e15, "1000000000000000.0000" },
    { B.list(), "[]" }, { { 1, 2 }, "[1,2]" },
    { 'q"\\\n\r\t\1', '"q\\"\\\\\\n\\r\\t\\u0001"' },
    { "Привет", '"Привет"' },
  }
  for _, c in ipairs(cases) do eq(B.toJson(c[1]), c[2]) end
end)

test("ping without a project answers the bridge fields only", function()
  world(function(s) s.project = nil end)
  local r = run({ "ID=10", "CMD=ping" })
  eq(r.ok, true)
  eq(r.data.bridge, 10)
  eq(r.data.inst, "owner-1")
  eq(r.data.product, "DaVinci Resolve Studio")
  eq(r.data.project, nil)
  eq(r.data.timeline, nil)
end)

test("the project panel: Resolve's page and saving the project", function()
  world()
  local r = run({ "ID=12", "CMD=page", "NAME=color" })
  eq(r.ok, true, r.msg)
  eq(mock.state().page, "color")
  eq(run({ "ID=13", "CMD=ping" }).data.page, "color")
  eq(run({ "ID=14", "CMD=page", "NAME=nowhere" }).error, "bad_args")
  local saved = mock.state().calls.SaveProject or 0
  eq(run({ "ID=15", "CMD=save" }).ok, true)
  eq(mock.state().calls.SaveProject, saved + 1)
  world(function(s) s.project = nil end)
  eq(run({ "ID=16", "CMD=save" }).error, "no_project")
end)

test("timeline checks", function()
  world(function(s) s.project.current_timeline = nil end)
  eq(run({ "ID=11", "CMD=timeline" }).error, "no_timeline")
  world()
  local r = run({ "ID=12", "CMD=timeline", "TL=OTHER" })
  eq(r.error, "timeline_changed")
  eq(r.msg, "В DaVinci открыт другой таймлайн.")
  eq(run({ "ID=13", "CMD=timeline", "TL=" }).ok, true, "empty TL skips the test")
  local u = run({ "ID=14", "CMD=nope" })
  eq(u.error, "bad_args")
  eq(u.msg, "Нет такой команды: nope")
  world(function(s) s.project = nil end)
  eq(run({ "ID=15", "CMD=frame", "PATH=/x" }).error, "no_project")
end)

test("timeline segments leave out the program's sound", function()
  world(function(s)
    local pool = s.project.media_pool.root
    pool.clips = { { id = "v", path = "/m/voice.wav", fps = 48 }, { id = "d", path = "/m/disabled.wav" } }
    pool.folders = { { name = "Corvanta Люмбрук", clips = { { id = "mus", path = "/m/music.wav" } } } }
    local t = s.project.timelines[1]
    t.audio = {
      { name = "Dialog", items = { { clip = "v", start = 86448, duration = 48, source_start = 96 },
        { clip = "d", start = 86400, duration = 10, enabled = false } } },
      { name = "Audio 2", items = { { clip = "mus", start = 86400, duration = 24 } } },
      { name = "Audio 3", enabled = false, items = { { clip = "v", start = 86400, duration = 24 } } },
    }
    t.video = { { name = "Video 1" }, { name = "Субтитры", items = { { clip = "v", start = 86400 } } } }
  end)
  local r = run({ "ID=20", "CMD=timeline" })
  eq(#r.data.segments, 1)
  local seg = r.data.segments[1]
  eq(seg.file, "/m/voice.wav")
  eq(seg.src_in, 2, "source start over the clip's own rate")
  eq(seg.rec, 2)
  eq(seg.src_out, 4)
  eq(#r.data.subs_tracks, 1)
  eq(r.data.subs_tracks[1].index, 2)
  eq(#r.data.music_tracks, 1)
  eq(r.data.music_tracks[1].index, 2)
  eq(r.data.fps, 24)
  local raw = readFile(B.F.result)
  assert(raw:find('"fps":24,', 1, true), raw)
end)

test("the user's cut ends with the user's own last item", function()
  world(function(s)
    local pool = s.project.media_pool.root
    pool.clips = { { id = "v", path = "/m/voice.wav", fps = 24 }, { id = "cam", path = "/m/cam.mov", fps = 24 } }
    pool.folders = { { name = "Corvanta Люмбрук", clips = { { id = "mus", path = "/m/music.wav" } } } }
    local t = s.project.timelines[1]
    t.start, t["end"] = 86400, 86530
    t.audio = {
      { name = "Dialog", items = { { clip = "v", start = 86400, duration = 48 } } },
      { name = "Музыка", items = { { clip = "mus", start = 86440, duration = 90 } } },
    }
    t.video = { { name = "Video 1", items = { { clip = "cam", start = 86400, duration = 96 } } },
      { name = "Субтитры", items = { { clip = "v", start = 86450, duration = 70 } } } }
  end)
  local r = run({ "ID=21", "CMD=timeline" })
  eq(r.data.frames, 130)
  eq(r.data.cut_frames, 96, "the program's music and subtitle track left out")
  eq(r.data.cut_dur, 4)
  world(function(s) s.project.timelines[1].audio = {} s.project.timelines[1].video = {} end)
  r = run({ "ID=22", "CMD=timeline" })
  eq(r.data.cut_frames, r.data.frames, "nothing of the user's: Resolve's end")
end)

test("timeline media lists the video tracks' files too", function()
  world(function(s)
    local pool = s.project.media_pool.root
    pool.clips = { { id = "a", path = "/media/me/CARD1/a.mov" }, { id = "b", path = "/media/me/CARD2/b.mov" } }
    local t = s.project.timelines[1]
    t.video = { { name = "Video 1", items = { { clip = "a", start = 86400, duration = 24 },
      { clip = "b", start = 86424, duration = 24 }, { clip = "a", start = 86448, duration = 24 } } } }
  end)
  local r = run({ "ID=21", "CMD=timeline" })
  eq(#r.data.segments, 0, "no sound on the timeline")
  eq(#r.data.media, 2)
  eq(r.data.media[1], "/media/me/CARD1/a.mov")
  eq(r.data.media[2], "/media/me/CARD2/b.mov")
end)

test("subs_place imports and places in chunks on a new track", function()
  world()
  local r = run(concat({ "ID=30", "CMD=subs_place" }, clipLines(120, "/m/sub%03d.mov", 12)))
  eq(r.ok, true, r.msg)
  eq(r.data.items, 120)
  eq(r.data.missing, 0)
  eq(r.data.track, "Субтитры")
  eq(r.data.index, 2)
  eq(r.data.uid, "UID1")
  local calls = mock.state().calls
  eq(table.concat(calls.ImportMedia_sizes, ","), "50,50,20")
  eq(table.concat(calls.AppendToTimeline_sizes, ","), "50,50,20")
  local items = tl().video[2].items
  eq(#items, 120)
  eq(items[2].start, 86412)
  eq(items[2].duration, 12)
  eq(items[2].color, "Violet")
  local bin = mock.state().project.media_pool.root.folders[1]
  eq(bin.name, "Corvanta Люмбрук")
  eq(#bin.clips, 120)
  -- A second run finds its files in the bin and does not import them again.
  local r2 = run(concat({ "ID=31", "CMD=subs_place" }, clipLines(3, "/m/sub%03d.mov", 12)))
  eq(r2.data.track, "Субтитры 2")
  eq(#mock.state().calls.ImportMedia_sizes, 3)
  -- The end frame is exclusive: a 400-frame clip lies exactly 400 frames.
  local long = run({ "ID=32", "CMD=subs_place", "CLIP=0	400	/m/long.mov" })
  eq(tl().video[long.data.index].items[1].duration, 400)
end)

test("subs_place failures", function()
  world(function(s) s.limits = { refuse_all_imports = true } end)
  local r = run(concat({ "ID=40", "CMD=subs_place" }, clipLines(2, "/m/a%d.mov", 5)))
  eq(r.error, "import")
  eq(r.msg, "Resolve не принял файлы.")
  world(function(s) s.limits = { refuse_add_track = true } end)
  eq(run(concat({ "ID=41", "CMD=subs_place" }, clipLines(2, "/m/a%d.mov", 5))).error, "no_track")
  world()
  eq(run({ "ID=42", "CMD=subs_place" }).msg, "Нет клипов.")
end)

test("an emptied subtitle track on top is used again", function()
  world()
  run(concat({ "ID=50", "CMD=subs_place" }, clipLines(3, "/m/s%d.mov", 10)))
  local rm = run({ "ID=51", "CMD=subs_remove", "TRACK=Субтитры" })
  eq(rm.data.removed, 3)
  eq(#tl().video, 2, "the track stays")
  local again = run(concat({ "ID=52", "CMD=subs_place" }, clipLines(2, "/m/s%d.mov", 10)))
  eq(again.data.track, "Субтитры")
  eq(again.data.index, 2)
  eq(run({ "ID=53", "CMD=subs_remove", "TRACK=Nope" }).msg, "Дорожки нет — уже удалили?")
end)

test("subs_sync keeps matching clips and never touches foreign ones", function()
  world(function(s)
    s.project.media_pool.root.clips = { { id = "own", path = "/m/user.mov" } }
    s.project.timelines[1].video = { { name = "Video 1" },
      { name = "Субтитры", items = { { clip = "own", start = 86400, duration = 5 } } } }
  end)
  local clips = clipLines(4, "/m/s%d.mov", 10)
  -- The user's clip lies under the first phrase: the phrases go to a new track.
  local r0 = run(concat({ "ID=60", "CMD=subs_sync", "TRACK=Субтитры" }, clips))
  eq(r0.data.new, true, "a new track")
  eq(r0.data.track, "Субтитры 2")
  local r = run(concat({ "ID=61", "CMD=subs_sync", "TRACK=" .. r0.data.track }, clips))
  eq(r.data.items, 0)
  eq(r.data.kept, 4)
  eq(r.data.removed, 0)
  eq(r.data.new, false)
  local changed = { clips[1], clips[2], "CLIP=30\t12\t/m/s4.mov" }
  local r2 = run(concat({ "ID=62", "CMD=subs_sync", "TRACK=" .. r0.data.index }, changed))
  eq(r2.data.kept, 2)
  eq(r2.data.removed, 2)
  eq(r2.data.items, 1)
  local own = {}
  for _, it in ipairs(tl().video[2].items) do own[#own + 1] = it.clip .. "@" .. it.start .. "+" .. it.duration end
  eq(table.concat(own, " "), "own@86400+5", "the user's clip stays, alone and whole")
  eq(#mock.state().overwrites, 0, "nothing overwritten")
end)

test("subs_replace swaps the named files", function()
  world()
  run(concat({ "ID=70", "CMD=subs_place" }, clipLines(3, "/m/r%d.mov", 10)))
  local r = run({ "ID=71", "CMD=subs_replace", "TRACK=Субтитры", "REMOVE=/m/r2.mov", "CLIP=10\t10\t/m/r2b.mov" })
  eq(r.data.removed, 1)
  eq(r.data.items, 1)
  eq(#tl().video[2].items, 3)
  eq(run({ "ID=72", "CMD=subs_replace", "TRACK=Gone" }).error, "no_track")
  local fresh = run({ "ID=73", "CMD=subs_replace", "TRACK=Gone", "CLIP=0\t5\t/m/n.mov" })
  eq(fresh.data.new, true)
end)

local function titleTemplate(s)
  local comp = { tools = {
    L1 = { inputs = { StyledText = "" } },
    ACC = { inputs = { StyledText = "" } },
    L3 = { inputs = { StyledText = "" } },
  } }
  s.project.media_pool.root.folders = { { name = "Corvanta Субтитры",
    clips = { { id = "tpl", name = "Bold", type = "Fusion Title", comp = comp } } } }
end

local function titleLine(frame, frames, l1, acc)
  return "TITLE=" .. frame .. "\t" .. frames .. "\t0\t0.5\t0\t60\t80\t1\t0\t0\t" .. l1 .. "\t" .. acc .. "\t"
end

test("subs_titles fills each phrase into its own item", function()
  world(titleTemplate)
  local r = run({ "ID=80", "CMD=subs_titles", "TPL=Bold", titleLine(0, 48, "a", "A"), titleLine(48, 24, "b\\nc", "") })
  eq(r.ok, true, r.msg)
  eq(r.data.items, 2)
  eq(r.data.failed, 0)
  local items = tl().video[2].items
  eq(items[1].source_frames, 60, "template frames run at 30 per second")
  eq(items[1].duration, 48, "as long in time on the 24 fps timeline")
  eq(items[2].comps[1].tools.L1.inputs.StyledText, "b\nc")
  eq(items[2].name, "Bold", "the API renames no timeline item: the template's name stays")
  eq(items[1].comps[1].tools.ACC.inputs.Delay, 0.5)
  eq(items[1].comps[1].tools.ACC.data.CVACC, "A")
  eq(items[1].color, "Violet")
  eq(run({ "ID=81", "CMD=subs_titles", "TPL=Missing", titleLine(0, 10, "a", "b") }).msg,
    "Шаблон титра «Missing» не найден в медиапуле.")
end)

-- A title's own frames run at 30 per second, so at 50 or 60 fps not every
-- length can be had: a title lasts no longer than its phrase (the last one
-- ends with the timeline, which then keeps its end), and one followed right
-- away by the next lasts no shorter (no blank frame between them).
test("subs_titles at 50 and 60 fps never pass a phrase's end, nor leave a gap", function()
  for _, fps in ipairs({ "50", "59.94", "60", "25", "23.976" }) do
    for frames = 2, 12 do  -- one title frame lasts two at 60 fps
      world(function(s)
        titleTemplate(s)
        s.limits = { end_grows = true }
        local t = s.project.timelines[1]
        t.settings.timelineFrameRate = fps
        t["end"] = t.start + 2 * frames + 10
      end)
      local r = run({ "ID=85", "CMD=subs_titles", "TPL=Bold", titleLine(10, frames, "a", "A"),
        titleLine(10 + frames, frames, "b", "B") })
      eq(r.ok, true, r.msg)
      local items = tl().video[2].items
      local what = fps .. " fps, " .. frames .. " frames"
      eq(#items, 2, what)
      eq(items[2].start + items[2].duration <= tl().start + 10 + 2 * frames, true, what .. ": past its end")
      eq(tl()["end"], tl().start + 2 * frames + 10, what .. ": the timeline grew")
      eq(items[1].start + items[1].duration >= items[2].start, true, what .. ": a gap before the next")
    end
  end
end)

test("subs_titles: a phrase Resolve did not place never takes another's item", function()
  world(function(s)
    titleTemplate(s)
    s.limits = { refuse_record_frames = { 86400 } }
  end)
  local r = run({ "ID=90", "CMD=subs_titles", "TPL=Bold", titleLine(0, 24, "first", "F"), titleLine(48, 24, "second", "S") })
  eq(r.data.items, 1)
  eq(r.data.failed, 1)
  local items = tl().video[2].items
  eq(#items, 1)
  eq(items[1].start, 86448)
  eq(items[1].comps[1].tools.ACC.inputs.StyledText, "S")
end)

test("subs_titles keeps the user's edits with KEEP", function()
  world(titleTemplate)
  local phrases = { titleLine(0, 24, "one", "ONE"), titleLine(24, 24, "two", "TWO") }
  run(concat({ "ID=100", "CMD=subs_titles", "TPL=Bold" }, phrases))
  tl().video[2].items[1].comps[1].tools.ACC.inputs.StyledText = "fixed"
  local r = run(concat({ "ID=101", "CMD=subs_titles", "TPL=Bold", "TRACK=Субтитры", "KEEP=1" }, phrases))
  eq(r.data.removed, 2)
  eq(r.data.kept_edits, 1)
  eq(r.data.lost_edits, 0)
  eq(tl().video[2].items[1].comps[1].tools.ACC.inputs.StyledText, "fixed")
  local r2 = run(concat({ "ID=102", "CMD=subs_titles", "TPL=Bold", "TRACK=Субтитры" }, phrases))
  eq(r2.data.kept_edits, 0)
  eq(tl().video[2].items[1].comps[1].tools.ACC.inputs.StyledText, "ONE")
end)

test("subs_sync replaces the program's titles by clips", function()
  world(titleTemplate)
  run({ "ID=110", "CMD=subs_titles", "TPL=Bold", titleLine(0, 24, "one", "ONE") })
  local r = run(concat({ "ID=111", "CMD=subs_sync", "TRACK=Субтитры" }, clipLines(2, "/m/c%d.mov", 10)))
  eq(r.data.removed, 1)
  eq(r.data.items, 2)
end)

test("audio lanes", function()
  local cases = {
    { { { 0, 10 }, { 10, 10 } }, 1 },
    { { { 0, 12 }, { 10, 12 }, { 20, 12 } }, 2 },
    { { { 0, 100 }, { 1, 100 }, { 2, 100 }, { 3, 100 }, { 4, 100 } }, 5 },
  }
  for _, c in ipairs(cases) do
    local clips = {}
    for i, fc in ipairs(c[1]) do clips[i] = { frame = fc[1], frames = fc[2], path = "/a" .. i } end
    eq(#B.musicLanes(clips), c[2])
  end
end)

test("audio_place uses two named tracks and reuses them after removal", function()
  world(function(s) s.limits = { import_fps = 24, import_frames = 11 } end)
  local clips = { "CLIP=0\t12\t/m/p1.wav", "CLIP=10\t12\t/m/p2.wav", "CLIP=20\t12\t/m/p3.wav" }
  local r = run(concat({ "ID=120", "CMD=audio_place" }, clips))
  eq(r.ok, true, r.msg)
  eq(r.data.items, 3)
  eq(#r.data.tracks, 2)
  eq(r.data.tracks[1].track, "Музыка")
  eq(r.data.tracks[2].track, "Музыка 2")
  eq(tl().audio[2].items[1].duration, 11, "one frame past the file's end is cut to the file")
  local rm = run({ "ID=121", "CMD=audio_remove", "TRACK=Музыка\tМузыка 2" })
  eq(rm.data.removed, 3)
  local again = run(concat({ "ID=122", "CMD=audio_place" }, clips))
  eq(again.data.tracks[1].index, 2)
  eq(again.data.tracks[2].index, 3)
  eq(#tl().audio, 3)
  local many = {}
  for i = 1, 5 do many[i] = "CLIP=" .. i .. "\t100\t/m/x" .. i .. ".wav" end
  local before = #mock.state().calls.ImportMedia_sizes
  eq(run(concat({ "ID=123", "CMD=audio_place" }, many)).error, "bad_args")
  eq(#mock.state().calls.ImportMedia_sizes, before, "nothing imported")
end)

test("fonts and frame", function()
  world()
  eq(run({ "ID=130", "CMD=fonts", "FONT=/f/a.ttf", "FONT=/f/b.ttf" }).data.n, 2)
  eq(mock.state().fusion.fonts[2], "/f/b.ttf")
  local path = user .. "/still.png"
  local r = run({ "ID=131", "CMD=frame", "PATH=" .. path })
  eq(r.data.path, path)
  eq(readFile(path), "STILL")
  eq(run({ "ID=132", "CMD=frame" }).msg, "нет пути")
  world(function(s) s.limits = { still_fails = true } end)
  eq(run({ "ID=133", "CMD=frame", "PATH=" .. path }).error, "frame")
end)

test("a script error becomes a resolve failure", function()
  world()
  B.TASKS.boom = { run = function() error("kaput", 0) end }
  local r = run({ "ID=140", "CMD=boom" })
  B.TASKS.boom = nil
  eq(r.error, "resolve")
  eq(r.msg, "kaput")
end)

-- The user's clips on a track the program works on: one between the
-- program's items and a later neighbour. Every removal must leave both where
-- they are (no ripple closes the gaps).
local function addUserClips(track)
  local pool = mock.state().project.media_pool.root
  pool.clips[#pool.clips + 1] = { id = "user1", path = "/m/user1.mov", name = "user1.mov", type = "Video" }
  pool.clips[#pool.clips + 1] = { id = "user2", path = "/m/user2.mov", name = "user2.mov", type = "Video" }
  table.insert(track.items, { id = "u1", clip = "user1", start = 86400 + 35, duration = 5, source_start = 0,
    enabled = true, comps = {} })
  table.insert(track.items, { id = "u2", clip = "user2", start = 86400 + 500, duration = 20, source_start = 0,
    enabled = true, comps = {} })
  table.sort(track.items, function(a, b) return a.start < b.start end)
end

local function userClips(track)
  local out = {}
  for _, it in ipairs(track.items) do
    if it.clip == "user1" or it.clip == "user2" then out[it.clip] = it.start .. "+" .. it.duration end
  end
  return out
end

test("every removal path deletes only the program's items and closes no gap", function()
  local three = clipLines(3, "/m/p%d.mov", 10)
  local cases = {
    { "subs_sync", "video", concat({ "CMD=subs_sync", "TRACK=Субтитры" }, { "CLIP=0\t10\t/m/p1.mov" }), 2 },
    { "subs_remove", "video", { "CMD=subs_remove", "TRACK=Субтитры" }, 3 },
    { "subs_replace", "video", { "CMD=subs_replace", "TRACK=Субтитры", "REMOVE=/m/p2.mov" }, 1 },
    { "subs_titles", "video", { "CMD=subs_titles", "TPL=Bold", "TRACK=Субтитры", titleLine(0, 10, "a", "A") }, 3 },
    { "audio_remove", "audio", { "CMD=audio_remove", "TRACK=Музыка" }, 3 },
  }
  for i, c in ipairs(cases) do
    world(titleTemplate)
    local placed
    if c[2] == "video" then
      placed = run(concat({ "ID=" .. (600 + i * 10), "CMD=subs_place" }, three))
    else
      placed = run(concat({ "ID=" .. (600 + i * 10), "CMD=audio_place" }, three))
    end
    eq(placed.ok, true, c[1] .. ": placed")
    local track = c[2] == "video" and tl().video[placed.data.index] or tl().audio[placed.data.index]
    addUserClips(track)
    local before = userClips(track)
    local r = run(concat({ "ID=" .. (601 + i * 10) }, c[3]))
    eq(r.ok, true, c[1] .. ": " .. tostring(r.msg))
    eq(r.data.removed, c[4], c[1] .. ": removed")
    local after = userClips(c[2] == "video" and tl().video[placed.data.index] or tl().audio[placed.data.index])
    eq(after.user1, before.user1, c[1] .. ": the user's clip between the program's")
    eq(after.user2, before.user2, c[1] .. ": the later neighbour")
  end
end)

test("a task the program withdrew is never run", function()
  world()
  local f = io.open(B.F.task, "wb")
  f:write("ID=777\nCMD=ping\nEND=1\n")
  f:close()
  os.remove(B.F.result)
  -- The program deletes task.txt just as the bridge reaches for it.
  local rename = os.rename
  os.rename = function(from, to)
    if from == B.F.task then os.remove(from) end
    return rename(from, to)
  end
  local ok, err = pcall(B.serveTasks)
  os.rename = rename
  assert(ok, err)
  eq(readFile(B.F.result), nil, "no result: the task did not run")
  B.serveTasks()
  eq(readFile(B.F.result), nil, "not later either")
end)

test("letter keys move by each line's delay times the frame rate", function()
  world(function(s)
    titleTemplate(s)
    local tools = s.project.media_pool.root.folders[1].clips[1].comp.tools
    tools.FL1 = { inputs = { Text = "" }, splines = { Opacity1 = { { 0, 0 }, { 10, 1 } } } }
    tools.FACC = { inputs = { Text = "" }, splines = { Opacity1 = { { 0, 0 }, { 4, 1 } } } }
  end)
  -- 24 fps: line 1 after 0.25 s, the key line after 0.5 s.
  local r = run({ "ID=700", "CMD=subs_titles", "TPL=Bold",
    "TITLE=0\t48\t0.25\t0.5\t0\t60\t80\t1\t0\t0\tone\tKEY\t" })
  eq(r.ok, true, r.msg)
  local comp = tl().video[2].items[1].comps[1]
  local function keys(tool)
    local out = {}
    for _, kv in ipairs(comp.tools[tool].splines.Opacity1) do out[#out + 1] = kv[1] .. "=" .. kv[2] end
    table.sort(out)
    return table.concat(out, " ")
  end
  eq(keys("FL1"), "16=1 6=0", "line 1: from frame 6 (0.25 s x 24), as long as before")
  eq(keys("FACC"), "12=0 16=1", "key line: from frame 12 (0.5 s x 24)")
  eq(comp.tools.FACC.inputs.Text, "KEY", "the key line's text in its Follower")
end)

test("music length follows the clip's own frame rate", function()
  world(function(s) s.limits = { import_fps = 25 } end)
  -- 48 timeline frames at 24 fps are two seconds: 50 frames of a 25 fps clip.
  local r = run({ "ID=710", "CMD=audio_place", "CLIP=0\t48\t/m/song.wav" })
  eq(r.ok, true, r.msg)
  eq(tl().audio[r.data.index].items[1].duration, 50)
end)

test("the render watch ends quietly when the program closes its pipe", function()
  local here = debug.getinfo(1, "S").source:gsub("^@", "")
  local scripts = here:match("^(.*)/tests/[^/]*$") or "."
  local dir = user .. "/render_pipe"
  os.execute("rm -rf '" .. dir .. "' && mkdir -p '" .. dir .. "'")
  local lua = (jit and "luajit") or "lua5.1"
  -- Broken pipes fail the write instead of killing the script (as on
  -- Windows, where there is no SIGPIPE); the reader takes one line and goes.
  local cmd = "( trap '' PIPE; CV_MOCK_WAIT_SCALE=0.01 CV_MOCK_RESOLVE_STATE='" .. dir
    .. "/state.json' timeout 60 " .. lua .. " '" .. mockDir .. "/harness.lua' fuscript -l lua '" .. scripts
    .. "/render_watch.lua' 2>'" .. dir .. "/err.txt'; echo $? > '" .. dir .. "/status.txt' ) | head -n 1"
  local p = io.popen(cmd)
  local first = p:read("*a")
  p:close()
  eq(first:sub(1, 2), "S ", "a status line first")
  eq((readFile(dir .. "/status.txt") or ""):gsub("%s+$", ""), "0", "ended by itself, exit code")
  eq(readFile(dir .. "/err.txt"), "", "nothing on standard error")
end)

------------------------------------------------------------------------------
-- Titles at the playhead

test("frameToTC", function()
  local T = B.title
  local cases = { { -5, 0, "00:00:00:00" }, { 300, 25, "00:00:12:00" }, { 90061 * 24 + 5, 24, "25:01:01:05" },
    { 30, nil, "00:00:01:06" },
    -- drop-frame: the first frames of each minute but every tenth are skipped
    { 1799, 30, "00:00:59;29", true }, { 1800, 30, "00:01:00;02", true }, { 17982, 30, "00:10:00;00", true },
    { 17981, 30, "00:09:59;29", true }, { 107892, 30, "01:00:00;00", true }, { 3599, 60, "00:00:59;59", true }, { 3600, 60, "00:01:00;04", true },
    -- the flag means nothing at a rate without drop-frame counting
    { 300, 25, "00:00:12:00", true } }
  for _, c in ipairs(cases) do eq(T.frameToTC(c[1], c[2], c[4]), c[3]) end
end)

local function titleWorld(playhead, video, clips, audio)
  world(function(s)
    s.project.media_pool.root.clips = clips
      or { { id = "m1", path = "/m/a.mov", name = "a.mov", type = "Video + Audio" },
        { id = "music", path = "/m/user_music.wav", name = "user_music.wav", type = "Audio" } }
    local t = s.project.timelines[1]
    t.start = 0
    t.settings.timelineFrameRate = "25"
    t.playhead = playhead
    t.tc = B.title.frameToTC(playhead, 25)
    t.video = video
    t.audio = audio
  end)
  local setting = user .. "/title.setting"
  local f = io.open(setting, "wb")
  f:write("{ Tools = ordered() { Title1 = TextPlus { } } }")
  f:close()
  bmd = bmd or {}
  bmd.readfile = function(p) local h = io.open(p) if h then h:close() return {} end return nil end
  return setting
end

test("a title goes on the first track free over its whole length", function()
  local T = B.title
  local cases = {
    { "V2 free over the clip", { { items = { { clip = "m1", start = 200, duration = 100 } } }, { name = "Video 2" } },
      2, 250, 100, 2 },
    { "V2 busy later inside the length",
      { { items = { { clip = "m1", start = 200, duration = 100 } } },
        { items = { { clip = "m1", start = 280, duration = 10 } } } }, 3, 250, 100, 3 },
    { "nothing under the playhead", { { items = { { clip = "m1", start = 1000, duration = 10 } } } }, 1, 250, 120, 1 },
    { "a 400-frame clip", { { items = { { clip = "m1", start = 100, duration = 400 } } }, { name = "Video 2" } },
      2, 250, 400, 2 },
    -- The user's sound: the interview's own on A1, music on A2 under the
    -- free V2. The carrier goes above both and brings no sound of its own.
    { "the user's music on A2 under a free V2",
      { { items = { { clip = "m1", start = 200, duration = 400 } } },
        { name = "Video 2", items = { { clip = "m1", start = 700, duration = 10 } } } }, 3, 300, 400, 3,
      { { items = { { clip = "m1", start = 200, duration = 400 } } },
        { name = "Музыка", items = { { clip = "music", start = 200, duration = 300 } } } } },
    { "empty audio tracks get no stray sound",
      { { items = { { clip = "m1", start = 200, duration = 400 } } }, { name = "Video 2" } }, 2, 300, 400, 2,
      { { items = { { clip = "m1", start = 200, duration = 400 } } }, { name = "Audio 2" }, { name = "Audio 3" } } },
    { "no audio track at the carrier's number",
      { { items = { { clip = "m1", start = 200, duration = 400 } } }, { name = "Video 2" } }, 2, 300, 400, 2,
      { { items = { { clip = "m1", start = 200, duration = 400 } } } } },
  }
  for _, c in ipairs(cases) do
    local setting = titleWorld(c[4], c[2], nil, c[7])
    local audioBefore = json.encode(tl().audio)
    local ok, msg = T.applyTitleCommand(setting, "fx1", "title", "Заголовок")
    eq(ok, true, c[1] .. ": " .. tostring(msg))
    eq(msg, "титр создан на V" .. c[3], c[1])
    local track = tl().video[c[6]]
    local placed
    for _, it in ipairs(track.items) do if it.start == c[4] then placed = it end end
    assert(placed, c[1] .. ": no carrier at the playhead")
    eq(placed.duration, c[5], c[1] .. ": carrier length (the end frame is exclusive)")
    eq(placed.name, "a.mov", c[1] .. ": the carrier keeps its media's name")
    assert(placed.comp_text:find('SourceOp = "Title1_cv%d+"'), c[1] .. ": title wired to the Saver")
    assert(not placed.comp_text:find("MediaIn1 = MediaIn", 1, true), c[1] .. ": media tool removed")
    eq(tl().tc, T.frameToTC(c[4] + math.floor(c[5] / 2), 25), c[1] .. ": playhead moved into the clip")
    eq(placed.media_type, 1, c[1] .. ": the carrier goes in as picture only")
    eq(#mock.state().overwrites, 0, c[1] .. ": nothing overwritten")
    eq(json.encode(tl().audio), audioBefore, c[1] .. ": the audio tracks as they were")
  end
end)

test("a title without any media clip fails", function()
  local setting = titleWorld(250, { {} }, {})
  local ok, msg = B.title.applyTitleCommand(setting, "fx1", "title", "")
  eq(ok, false)
  eq(msg, "нет ни одного медиа-клипа для носителя титра — добавь хотя бы один клип в проект")
  local ok2, msg2 = B.title.applyTitleCommand(user .. "/missing.setting", "fx1", "title", "")
  eq(ok2, false)
  eq(msg2, ".setting титра не найден: " .. user .. "/missing.setting")
end)

------------------------------------------------------------------------------
-- Every placing path over a timeline whose every track near the playhead
-- holds the user's clips: none of them may change afterwards.

local function busyWorld()
  world(function(s)
    titleTemplate(s)
    local pool = s.project.media_pool.root
    pool.clips = {
      { id = "interview", path = "/m/interview.mov", name = "interview.mov", type = "Video + Audio" },
      { id = "still", path = "/m/still.png", name = "still.png", type = "Still" },
      { id = "music", path = "/m/user_music.wav", name = "user_music.wav", type = "Audio" },
      { id = "beep", path = "/m/beep.wav", name = "beep.wav", type = "Audio" },
    }
    local t = s.project.timelines[1]
    t.start = 90000
    t["end"] = 90600
    t.settings.timelineFrameRate = "25"
    t.playhead = 90100
    t.tc = B.title.frameToTC(90100, 25)
    local function item(id, clip, start, duration)
      return { id = id, clip = clip, start = start, duration = duration, source_start = 0, enabled = true }
    end
    t.video = {
      { items = { item("u_v1", "interview", 90000, 400) } },
      -- the user's own track of the program's name
      { name = "Субтитры", items = { item("u_v2a", "still", 90050, 100), item("u_v2b", "still", 90500, 50) } },
      { items = { item("u_v3", "interview", 90090, 30) } },
    }
    t.audio = {
      { items = { item("u_a1", "interview", 90000, 400) } },
      { name = "Музыка", items = { item("u_a2", "music", 90000, 300) } },
      { items = { item("u_a3", "beep", 90150, 25) } },
      -- under the track a title's carrier gets
      { items = { item("u_a4", "music", 90000, 500) } },
    }
  end)
end

local function userSpans()
  local out = {}
  for _, kind in ipairs({ "video", "audio" }) do
    for i, track in ipairs(tl()[kind]) do
      for _, it in ipairs(track.items) do
        if tostring(it.id):sub(1, 2) == "u_" then
          out[#out + 1] = kind .. i .. ":" .. it.id .. "@" .. it.start .. "+" .. it.duration .. "/" .. it.source_start
            .. "/" .. tostring(it.clip) .. (it.enabled and "" or " off")
        end
      end
    end
  end
  table.sort(out)
  return table.concat(out, " ")
end

test("no placing task changes a clip it did not create", function()
  local setting = user .. "/busy_title.setting"
  local f = io.open(setting, "wb")
  f:write("{ Tools = ordered() { Title1 = TextPlus { } } }")
  f:close()
  local effectComp = user .. "/busy_effect.comp"
  f = io.open(effectComp, "wb")
  f:write("Composition { Tools = ordered() { Blur1 = Blur { } } }")
  f:close()
  bmd = bmd or {}
  bmd.readfile = function(p) local h = io.open(p) if h then h:close() return {} end return nil end
  local near = { "CLIP=90\t20\t/m/p1.mov", "CLIP=110\t20\t/m/p2.mov" }
  local cases = {
    { "title", function() return B.title.applyTitleCommand(setting, "fx1", "title", "T") end },
    { "generator", function() return B.title.applyTitleCommand(setting, "fx2", "generator", "G") end },
    { "effect", function() return B.effects.applyCommand(effectComp, setting, "fx3") end },
    { "subtitles", function() return run(concat({ "ID=900", "CMD=subs_place" }, near)).ok end },
    { "subtitle sync", function() return run(concat({ "ID=901", "CMD=subs_sync", "TRACK=Субтитры" }, near)).ok end },
    { "subtitle replace",
      function() return run(concat({ "ID=902", "CMD=subs_replace", "TRACK=Субтитры" }, near)).ok end },
    { "subtitle titles",
      function()
        return run({ "ID=903", "CMD=subs_titles", "TPL=Bold", "TRACK=Субтитры", titleLine(90, 40, "a", "A") }).ok
      end },
    { "music", function()
      return run({ "ID=904", "CMD=audio_place", "CLIP=80\t60\t/m/song1.wav", "CLIP=100\t60\t/m/song2.wav" }).ok
    end },
    { "inbox's timeline reading", function() return run({ "ID=905", "CMD=timeline" }).ok end },
    { "frame", function() return run({ "ID=906", "CMD=frame" }).ok ~= nil end },
  }
  for _, c in ipairs(cases) do
    busyWorld()
    local before = userSpans()
    local ok, msg = c[2]()
    eq(ok, true, c[1] .. ": " .. tostring(msg))
    eq(userSpans(), before, c[1] .. ": the user's clips")
    local hit = mock.state().overwrites[1]
    eq(hit and (hit.kind .. hit.track .. " " .. tostring(hit.item) .. " " .. hit.what), nil, c[1] .. ": overwritten")
  end
end)

print(string.format("%d of %d bridge suites passed under %s", ran - failures, ran, _VERSION .. (jit and " " .. jit.version or "")))
os.exit(failures == 0 and 0 or 1)
