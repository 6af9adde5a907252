// Music for the timeline: the music jobs of a project and the fragment
// cutter of the music screen.
#include "commands/groups.h"
#include "music/cut.h"

namespace cv::cmd {

std::vector<Row> music_commands() {
    return {
        row<music::SegmentArgs>("music_segment", Kind::async, &music::cut_music_fragment),
    };
}

}  // namespace cv::cmd
