#pragma once
// Processor time, for judging how busy another program keeps the machine:
// a process's own time and the time of all logical processors together.
#include <sys/types.h>

#include <optional>

namespace cv::platform {

// Seconds of processor time (user plus system) the process has used; none
// when it has ended, is a zombie or cannot be read.
std::optional<double> process_cpu_seconds(pid_t pid);

// Seconds of all logical processors together since boot, idle included;
// none when unknown.
std::optional<double> machine_cpu_seconds();

// Logical processors the system reports online; 0 when it cannot say.
unsigned logical_processor_count();

}  // namespace cv::platform
