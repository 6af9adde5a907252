#pragma once
// What the cloud library exchanges with the user's account: the usage
// statistics (sfx_stats.json), the sound library's organisation
// (sfx_data_v2.json) and claim reports on cloud files. Each call builds its
// own HTTP client and blocks: run it on the blocking pool.
#include <optional>
#include <string>

#include "core/json.h"
#include "core/result.h"

namespace cv {

// Sends the whole statistics map; the service answers with a wipe of one
// type ("Local sounds wiped", "Local effects wiped") or with ranking weights
// ("Synced"). The answer is applied to the store as it is when it arrives,
// under the statistics lock, so usage recorded meanwhile stays; a wipe takes
// only the entries the service saw. A store that cannot be saved fails.
Result<std::string> sync_sfx_cloud(const std::string& email);

struct MetadataSyncResponse {
    std::string status;
    std::optional<std::string> data;
    std::optional<std::string> message;
};
inline auto json_record(MetadataSyncResponse*) {
    using namespace json;
    using M = MetadataSyncResponse;
    return record<M>("MetadataSyncResponse", field("status", &M::status, required),
                     field("data", &M::data), field("message", &M::message));
}

// Sends the text of sfx_data_v2.json ("{}" when there is none); a different
// copy of more than 10 bytes from the service replaces it ("Updated"), else
// "Synced". The local file is left alone when it changed while the request
// was out, and when the copy is an empty library while the local one is not;
// a copy that is not the library's record (none of its keys, or a value it
// does not read) is refused ("bad reply"), and the file it replaces is kept
// as "sfx_data_v2.json.prev".
Result<std::string> sync_metadata_cloud(const std::string& email);

// Reports a claim on a cloud file. Fails with "bad_file", "no_login", the
// reason the service wrote after "ERR|", "HTTP <status>" for a refusal that
// gives none, or the client's text.
Status report_cloud_claim(const std::string& file);

}  // namespace cv
