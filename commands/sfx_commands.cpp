// The sound library: source folders, the listing, durations, usage
// statistics, the preview volume and the drag-out of a sound.
#include <cmath>
#include <exception>

#include "commands/args.h"
#include "commands/groups.h"
#include "core/path_text.h"
#include "media/media.h"
#include "sfx/audio_find.h"
#include "sfx/audio_finder.h"
#include "sfx/drag.h"
#include "sfx/drop_scan.h"
#include "sfx/durations.h"
#include "sfx/import.h"
#include "sfx/library.h"
#include "sfx/metadata.h"
#include "sfx/sources.h"
#include "sfx/stats.h"
#include "sfx/trim_commands.h"

namespace cv::cmd {

namespace {

using sfx::section_of;

struct SectionPathArgs {
    PathText path;
    std::optional<NameText> section;
};
inline auto json_record(SectionPathArgs*) {
    using namespace json;
    return record<SectionPathArgs>("SectionPathArgs",
                                   field("path", &SectionPathArgs::path, required),
                                   field("section", &SectionPathArgs::section));
}

struct SfxFilesArgs {
    bool ai_enabled = false;
    std::optional<NameText> section;
};
inline auto json_record(SfxFilesArgs*) {
    using namespace json;
    return record<SfxFilesArgs>("SfxFilesArgs",
                                field("aiEnabled", &SfxFilesArgs::ai_enabled, required),
                                field("section", &SfxFilesArgs::section));
}

struct SfxEventArgs {
    PathText filename;
    NameText event_type;
    std::optional<NameText> item_type;
    std::optional<NameText> legacy;
};
inline auto json_record(SfxEventArgs*) {
    using namespace json;
    using A = SfxEventArgs;
    return record<A>("SfxEventArgs", field("filename", &A::filename, required),
                     field("eventType", &A::event_type, required), field("itemType", &A::item_type),
                     field("legacy", &A::legacy));
}

// Paths from the page come in their lossless text form (core/path_text.h):
// the records below read them back into the bytes.
using SoundPathArgs = One<"path", BoundedPath>;
using SoundPathsArgs = One<"paths", BoundedPaths>;
using SoundFolderArgs = One<"folder", BoundedPath>;

std::vector<std::string> bytes_of(const std::vector<PathBytes>& paths) {
    return {paths.begin(), paths.end()};
}

struct DragArgs {
    BoundedPath path;
    std::optional<double> crop_start;
    std::optional<double> crop_duration;
    std::optional<NameText> target_name;
};
inline auto json_record(DragArgs*) {
    using namespace json;
    using A = DragArgs;
    return record<A>("DragArgs", field("path", &A::path, required),
                     field("cropStart", &A::crop_start), field("cropDuration", &A::crop_duration),
                     field("targetName", &A::target_name));
}

struct SaveMetadataArgs {
    sfx::SfxMetadata data;
    std::optional<NameText> section;
};
inline auto json_record(SaveMetadataArgs*) {
    using namespace json;
    using A = SaveMetadataArgs;
    return record<A>("SaveMetadataArgs", field("data", &A::data, required),
                     field("section", &A::section));
}

struct ImportArgs {
    BoundedPaths files;
    std::optional<NameText> section;
    std::optional<BoundedPath> dest;
};
inline auto json_record(ImportArgs*) {
    using namespace json;
    using A = ImportArgs;
    return record<A>("ImportArgs", field("files", &A::files, required),
                     field("section", &A::section), field("dest", &A::dest));
}

struct PathsSectionArgs {
    BoundedPaths paths;
    std::optional<NameText> section;
};
inline auto json_record(PathsSectionArgs*) {
    using namespace json;
    using A = PathsSectionArgs;
    return record<A>("PathsSectionArgs", field("paths", &A::paths, required),
                     field("section", &A::section));
}

struct AudioPageArgs {
    BoundedPath path;
    uint64_t offset = 0;
    uint64_t limit = 0;
};
inline auto json_record(AudioPageArgs*) {
    using namespace json;
    using A = AudioPageArgs;
    return record<A>("AudioPageArgs", field("path", &A::path, required),
                     field("offset", &A::offset, required), field("limit", &A::limit, required));
}

// The listing answers its rows, or, when the scan breaks down, the failure.
Reply sfx_files(const SfxFilesArgs& a) {
    try {
        return sfx::sfx_library_reply(section_of(a.section), a.ai_enabled);
    } catch (const std::exception& e) {
        return fail(std::string("Task execution failed: ") + e.what());
    }
}

// {path: seconds}, written straight from the map (one entry per sound of
// the library); a length that is not finite goes out as null.
Json durations_reply(const std::map<std::string, double>& found) {
    json::Writer w;
    w.begin_object();
    bool first = true;
    for (const auto& [path, seconds] : found) {
        if (!first) w.comma();
        first = false;
        w.key(path_to_text(path));
        if (std::isfinite(seconds))
            w.number(seconds);
        else
            w.null();
    }
    w.end_object();
    return w.take_value();
}

// One length per path (the finder asks for its whole list at once), written
// straight to text; none, or one that is not finite, goes out as null.
Json probe_reply(const std::vector<PathBytes>& paths) {
    json::Writer w;
    w.array(paths, [](json::Writer& out, const PathBytes& p) {
        auto d = media::probe_audio_duration(p);
        if (d && std::isfinite(*d))
            out.number(*d);
        else
            out.null();
    });
    return w.take_value();
}

}  // namespace

std::vector<Row> sfx_commands() {
    using namespace sfx;
    const Kind sync = Kind::sync;
    return {
        row<SfxFilesArgs>("get_sfx_files", Kind::async, sfx_files),
        row<SectionArgs>("sfx_durations", Kind::async,
                         [](const SectionArgs& a) {
                             return durations_reply(scan_sfx_durations(section_of(a.value)));
                         }),
        row<SoundPathsArgs>("audio_probe", Kind::async,
                            [](const SoundPathsArgs& a) { return probe_reply(a.value); }),
        row<SectionArgs>("get_sfx_paths", sync,
                         [](const SectionArgs& a) { return get_sfx_paths(section_of(a.value)); }),
        // Looks at each folder (a slow drive may take its time): off the
        // command thread.
        row<SectionArgs>("get_sfx_sources", Kind::async,
                         [](const SectionArgs& a) { return get_sfx_sources(section_of(a.value)); }),
        row<SectionPathArgs>(
            "add_sfx_path", sync,
            [](const SectionPathArgs& a) { return add_sfx_path(a.path, section_of(a.section)); }),
        row<SectionPathArgs>("remove_sfx_path", sync,
                             [](const SectionPathArgs& a) {
                                 return remove_sfx_path(a.path, section_of(a.section));
                             }),
        row<SectionArgs>("get_import_dir", sync,
                         [](const SectionArgs& a) { return get_import_dir(section_of(a.value)); }),
        row<SfxEventArgs>("log_sfx_event", sync,
                          [](const SfxEventArgs& a) {
                              log_sfx_event(a.filename, a.event_type, a.item_type, a.legacy);
                          }),
        row<One<"filenames", PathList>>("log_sfx_impressions", sync,
                                        [](const auto& a) { log_sfx_impressions(a.value); }),
        row("get_sfx_volume", sync, [] { return get_sfx_volume(); }),
        row<One<"volume", float>>("set_sfx_volume", sync,
                                  [](const auto& a) { return set_sfx_volume(a.value); }),
        // Cuts and copies off the command thread; its place among the
        // confirm_drag and cancel_drag calls is taken as it is dispatched.
        admitted(row<DragArgs>("prepare_drag_sequence", Kind::async,
                               [](const DragArgs& a, const Call& call) {
                                   return prepare_drag_sequence(
                                       {a.path, a.crop_start, a.crop_duration, a.target_name},
                                       call.window,
                                       call.ticket ? call.ticket : begin_drag_preparation());
                               }),
                 [](const Call&) { return begin_drag_preparation(); }),
        row<SectionArgs>("load_sfx_metadata", sync,
                         [](const SectionArgs& a) {
                             return sfx_metadata_value(load_sfx_metadata(section_of(a.value)));
                         }),
        row<SaveMetadataArgs>("save_sfx_metadata", sync,
                              [](const SaveMetadataArgs& a) {
                                  return save_sfx_metadata(a.data, section_of(a.section));
                              }),
        row<DataArgs>("sfx_cover_save", Kind::async,
                      [](const DataArgs& a) { return sfx_cover_save(a.value); }),
        row("sfx_covers_dir", sync,
            [] {
                return reply_with(sfx_covers_path(),
                                  [](const std::filesystem::path& dir) { return dir.string(); });
            }),
        row<NameArgs>("sfx_cover_delete", sync,
                      [](const NameArgs& a) { return sfx_cover_delete(a.value); }),
        row<ImportArgs>("sfx_import_files", Kind::async,
                        [](const ImportArgs& a) {
                            std::optional<std::string> dest;
                            if (a.dest) dest = *a.dest;
                            return import_sfx_files(bytes_of(a.files), section_of(a.section), dest);
                        }),
        row<PathsSectionArgs>(
            "sfx_import_undo", Kind::async,
            [](const PathsSectionArgs& a) { return sfx_import_undo(bytes_of(a.paths)); }),
        row<PathsSectionArgs>("sfx_drop_scan", Kind::async,
                              [](const PathsSectionArgs& a) {
                                  return sfx_drop_scan(bytes_of(a.paths), section_of(a.section));
                              }),
        row<SoundPathArgs>("sfx_trim_file", Kind::async,
                           [](const SoundPathArgs& a) { return trim_sfx_file(a.value); }),
        row<SoundFolderArgs>("sfx_trim_folder", Kind::async,
                             [](const SoundFolderArgs& a) { return trim_sfx_folder(a.value); }),
        row<SoundFolderArgs>("sfx_trim_revert", sync,
                             [](const SoundFolderArgs& a) { return sfx_trim_revert(a.value); }),
        row<SoundPathArgs>("sfx_trim_revert_file", sync,
                           [](const SoundPathArgs& a) { return sfx_trim_revert_file(a.value); }),
        row("sfx_trim_status", Kind::async, [] { return sfx_trim_status(); }),
        row("audio_find", Kind::async,
            [] {
                audio_find_stop_flag() = false;
                return scan_sound_library_dirs();
            }),
        row<AudioPageArgs>("audio_find_files", Kind::async,
                           [](const AudioPageArgs& a) {
                               return list_audio_files_page(a.path, a.offset, a.limit);
                           }),
        row<SoundPathArgs>("audio_find_kind", Kind::async,
                           [](const SoundPathArgs& a) { return classify_audio_folder(a.value); }),
        row("confirm_drag", sync, [] { confirm_drag(); }),
        row("cancel_drag", sync, [] { cancel_drag(); }),
    };
}

}  // namespace cv::cmd
