// The cloud library: the switches of its rows, downloads into the mirrors,
// the music catalogue, the account syncs and claims.
#include "cloud/account_sync.h"
#include "cloud/catalogue.h"
#include "cloud/download.h"
#include "cloud/switches.h"
#include "commands/args.h"
#include "commands/groups.h"

namespace cv::cmd {

namespace {

struct CloudSwitchArgs {
    bool enabled = false;
    std::optional<NameText> section;
};
inline auto json_record(CloudSwitchArgs*) {
    using namespace json;
    return record<CloudSwitchArgs>("CloudSwitchArgs",
                                   field("enabled", &CloudSwitchArgs::enabled, required),
                                   field("section", &CloudSwitchArgs::section));
}

struct CloudFileArgs {
    PathText file;
    std::optional<NameText> kind;
};
inline auto json_record(CloudFileArgs*) {
    using namespace json;
    return record<CloudFileArgs>("CloudFileArgs", field("file", &CloudFileArgs::file, required),
                                 field("kind", &CloudFileArgs::kind));
}

}  // namespace

std::vector<Row> cloud_commands() {
    return {
        row<SectionArgs>("get_sfx_cloud_lib", Kind::sync,
                         [](const SectionArgs& a) { return get_sfx_cloud_lib(a.value); }),
        row<CloudSwitchArgs>(
            "set_sfx_cloud_lib", Kind::sync,
            [](const CloudSwitchArgs& a) { return set_sfx_cloud_lib(a.enabled, a.section); }),
        row<CloudFileArgs>(
            "cloud_lib_download", Kind::async,
            [](const CloudFileArgs& a) { return download_cloud_file(a.file, a.kind); }),
        row<One<"file", PathText>>("cloud_music_cache", Kind::async,
                                   [](const auto& a) { return cloud_music_cache(a.value); }),
        row<One<"files", PathList>>("cloud_music_info", Kind::async,
                                    [](const auto& a) { return cloud_music_info(a.value); }),
        row<FolderArgs>("cloud_music_folder", Kind::async,
                        [](const FolderArgs& a) { return cloud_music_folder(a.value); }),
        row<One<"limit", uint64_t>>("cloud_music_rows", Kind::async,
                                    [](const auto& a) { return cloud_music_rows(a.value); }),
        row<EmailArgs>("sync_sfx_cloud", Kind::async,
                       [](const EmailArgs& a) { return sync_sfx_cloud(a.value); }),
        row<EmailArgs>("sync_metadata_cloud", Kind::async,
                       [](const EmailArgs& a) { return sync_metadata_cloud(a.value); }),
        row<One<"file", PathText>>("report_cloud_claim", Kind::async,
                                   [](const auto& a) { return report_cloud_claim(a.value); }),
    };
}

}  // namespace cv::cmd
