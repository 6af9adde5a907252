-- Run by fuscript outside Resolve: asks the running Resolve's Fusion to start
-- the autostart script, which brings the bridge up inside Resolve.
local ok, fu = pcall(bmd.scriptapp, "Fusion", "localhost")
if ok and fu then
  fu:DoAction("RunScript", { Filename = "UserData:Corvanta/autostart.lua" })
  print("CV_KICK_OK")
end
