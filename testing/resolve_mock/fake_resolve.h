#pragma once
// A DaVinci Resolve stand-in for tests, in a temporary folder:
//   user/          the user's Resolve folder (CV_RESOLVE_USER_DIR), with Fusion/
//   opt/bin/       a fake Resolve process (a sleeper named per test binary,
//                  CV_RESOLVE_EXE_NAME) and the fake fuscript beside it
//   state.json     the mock scripting object's state (CV_MOCK_RESOLVE_STATE);
//                  every change is dumped to state.json.out
// The constructor points the environment at it (also APPDATA and
// LOCALAPPDATA, so config and data root are private); the destructor stops
// every mock process it knows of and removes the folder.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/json.h"

namespace cv::testing {

struct FakeResolve {
    std::filesystem::path root, user_dir, fusion_dir, bridge_dir, install_dir, state_path,
        dump_path, gone_path;
    std::string exe_name;
    pid_t resolve_pid = -1;
    std::vector<pid_t> children;

    // `state`: the mock's initial state (see testing/resolve_mock/mock_resolve.lua).
    explicit FakeResolve(const Json& state = Json::object(), bool with_fusion_folder = true);
    ~FakeResolve();
    FakeResolve(const FakeResolve&) = delete;
    FakeResolve& operator=(const FakeResolve&) = delete;

    // The fake Resolve process, so Resolve counts as running.
    void start_process();
    void stop_process();
    // Writes the mock's state afresh (drops the dump).
    void write_state(const Json& state);
    // The mock's current state: the dump when there is one.
    Json state() const;
    // Copies the given script into the bridge folder and runs it as Resolve
    // would; the run ends with stop.txt, the "gone" mark or its lifetime.
    pid_t run_inside(const std::filesystem::path& script);
    // Resolve starting: Fusion reads Config/*.fu.
    void run_resolve_start();
    // Resolve goes away: the scripting object stops answering.
    void make_gone();
    // The user opens another project: one of the state's "projects" by name
    // becomes "project" at the mock's next look (also in a running bridge).
    void open_project(const std::string& name);

    static std::filesystem::path mock_dir();
};

// Polls `done` until it holds or `timeout_ms` pass; the default is generous
// so a loaded machine never fails a test that only waits for an event.
bool eventually(const std::function<bool()>& done, int timeout_ms = 60000);

}  // namespace cv::testing
