#pragma once
// The fake web service's cloud library: the manifests of both kinds with
// ETags and 304 answers, the library files with ranges and a SHA-256, the
// statistics and metadata syncs kept per account, and claims with their
// "ERR|" reasons. Faults for the next requests of a file or a manifest are
// set through the control paths below; everything starts as a small demo
// library.
//
// Control (POST, raw body): __cloud/reset; __cloud/manifest?kind=sfx|music
// (body: the manifest text); __cloud/file?kind=…&name=… (body: the bytes);
// __cloud/fault?name=<file name, or manifest-sfx / manifest-music>&mode=
// cut|page|empty|slow|noetag|status-<n>&times=<n, 0 = until reset>;
// __cloud/metadata?email=… (body: the account's copy, newer than the
// program's, answered at the next sync).
#include <map>
#include <mutex>
#include <string>

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace cv::fake {

struct FakeUser;

// Serves `path` when it is one of the cloud library's; `users` (guarded by
// `mu`) are the accounts whose tokens count. One state per `owner`.
bool cloud_route(const void* owner, const std::map<std::string, FakeUser>& users, std::mutex& mu,
                 const std::string& path, const httplib::Request& req, httplib::Response& res);

}  // namespace cv::fake
