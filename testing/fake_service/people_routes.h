#pragma once
// The fake service's community: /api_studio_people.php (JSON actions; a poll
// answers `now`, the user, the people with their avatars and tracks, the
// feed and the pin; the chat, polls, reactions, profiles and moderator
// actions are kept for the process, a token beginning "tok-mod" moderates),
// the avatar and track uploads (multipart forms whose parts must come in
// the program's order; what they carry is then served back), the avatar
// addresses (Content-Type cases by name) and the track files, and the
// presenter's clips under /studio/host/v1/.
#include <httplib.h>

#include <string>

namespace cv::fake {

// A multipart upload read part by part, in order: the copy's body is the
// JSON {"multipart": true, "parts": [{name, filename, content_type, size,
// value | data}]} ("value" for text parts, "data" in base64 for files), or
// {"multipart": "bad"} when the form does not parse. The fake records that
// body.
httplib::Request people_form_request(const httplib::Request& req,
                                     const httplib::ContentReader& reader);

bool people_route(const std::string& path, const httplib::Request& req, httplib::Response& res);

}  // namespace cv::fake
