#pragma once
// What the machine says about itself: kernel, distribution, processor,
// memory and machine id. Every call reads afresh; values are as the system
// gives them (callers trim and format), empty or none where it gives nothing.
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cv::platform {

// The kernel release, e.g. "6.1.0-18-amd64" (uname).
std::string kernel_release();
// Total physical memory in bytes; 0 when unknown.
uint64_t total_memory_bytes();
// The processors this process may run on (its affinity mask, which a
// container or taskset narrows), at least 1: what sizes a pool of threads.
unsigned usable_cores();

// A field of the distribution's os-release file (NAME, VERSION_ID,
// PRETTY_NAME, ...), its quotes removed.
std::string os_release_value(std::string_view key);

// The twelve vendor characters of CPUID leaf 0 ("GenuineIntel"); none on
// processors without the instruction.
std::optional<std::string> cpuid_vendor();
// The text after the colon of the first processor-information line that
// starts with one of `keys` ("model name", "vendor_id", ...), untrimmed.
std::optional<std::string> cpu_info_value(std::initializer_list<std::string_view> keys);

// The first lines of the machine-id files (the system's, then D-Bus's), in
// that order, as read; unreadable files are left out.
std::vector<std::string> machine_id_lines();

}  // namespace cv::platform
