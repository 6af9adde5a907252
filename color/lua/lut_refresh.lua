-- Asks the current project, if any, to read its LUT list again.
local pm = resolve:GetProjectManager()
local project = pm and pm:GetCurrentProject()
if project then project:RefreshLUTList() end
out("OK")
