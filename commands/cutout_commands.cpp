// Commands of the background cut-out. The run, the upscale and the model
// download block on the engine or the network, so they are async rows; the
// rest write small files where the call arrives.
#include <optional>

#include "commands/args.h"
#include "commands/groups.h"
#include "cutout/model.h"
#include "cutout/run.h"
#include "cutout/save.h"
#include "cutout/state.h"

namespace cv::cmd {

namespace {

struct DataNameArgs {
    PictureData data;
    NameText name;
};
auto json_record(DataNameArgs*) {
    using namespace json;
    return record<DataNameArgs>("DataNameArgs", field("data", &DataNameArgs::data, required),
                                field("name", &DataNameArgs::name, required));
}

struct EditSaveArgs {
    NameText id;
    PictureData data;
};
auto json_record(EditSaveArgs*) {
    using namespace json;
    return record<EditSaveArgs>("EditSaveArgs", field("id", &EditSaveArgs::id, required),
                                field("data", &EditSaveArgs::data, required));
}

}  // namespace

std::vector<Row> cutout_commands() {
    using namespace cutout;
    return {
        row("cutout_state", Kind::sync, [] { return cutout_state(); }),
        row("cutout_model_get", Kind::async, [] { return cutout_model_get(); }),
        row("cutout_model_delete", Kind::async, [] { return cutout_model_delete(); }),
        row<PathArgs>("cutout_run", Kind::async,
                      [](const PathArgs& a) { return cutout_run(a.value); }),
        row<DataArgs>("cutout_upscale", Kind::async,
                      [](const DataArgs& a) { return cutout_upscale(a.value); }),
        row<DataNameArgs>("cutout_save", Kind::async,
                          [](const DataNameArgs& a) { return cutout_save(a.data, a.name); }),
        row("cutout_paste", Kind::async, [] { return cutout_paste(); }),
        row<DataNameArgs>("cutout_frame_save", Kind::async,
                          [](const DataNameArgs& a) { return cutout_frame_save(a.data, a.name); }),
        row<EditSaveArgs>("cutout_edit_save", Kind::async,
                          [](const EditSaveArgs& a) { return cutout_edit_save(a.id, a.data); }),
        row<PathArgs>("cutout_reveal", Kind::async,
                      [](const PathArgs& a) { return cutout_reveal(a.value); }),
        row<OptPathArgs>("cutout_dir_set", Kind::async,
                         [](const OptPathArgs& a) { return cutout_dir_set(a.value); }),
    };
}

}  // namespace cv::cmd
