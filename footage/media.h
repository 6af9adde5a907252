#pragma once
// The footage library's view of the file system: the media walk, the item
// constructor and the item id, shared by every road that finds a file, so a
// file gets the same id and fields whichever road found it.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "footage/item.h"

namespace cv::footage {

struct FootageStore;

struct MediaFile {
    std::string path;
    uint64_t size = 0;    // never 0
    uint64_t mtime = 0;   // last write, unix seconds (0 before 1970)
    uint64_t newest = 0;  // the later of mtime and the creation time
};

// A folder the walk listed, with its last-write time as seen before its
// entries were read, so a change made after the listing shows as a newer
// time to the polling pass.
struct ListedFolder {
    std::string path;
    std::optional<unsigned __int128> mtime_ns;
};

inline constexpr size_t kMaxListedFolders = 4000;
inline constexpr size_t kScanFileLimit = 200'000;
inline constexpr int kMaxWalkLevel = 32;

enum class MediaKind { none, video, still };
// By the lower-cased extension (no dot).
MediaKind media_kind(std::string_view ext);
// media_kind(media_extension(name)), without building the extension.
MediaKind media_kind_of_name(std::string_view name);

// The extension after the last "." that is not the name's first character,
// lower-cased; "" when there is none.
std::string media_extension(std::string_view name);

// Walks `root` for media files: names starting with "$" or "." and
// "__MACOSX" skipped, links never followed, folders ending in ".dra" and
// "footage_cache" not entered, nothing deeper than 32 levels, nothing whose
// path key is in `excluded`, empty files left out. Stops at `limit` files.
// `progress` hears the count at most every 0.7 s; `folders`, when given,
// gets every folder listed (at most 4000). Never fails; takes no lock. A
// large walk lists folders on a few threads; the callbacks run on the
// caller's.
std::vector<MediaFile> scan_media_files(const std::string& root,
                                        const std::set<std::string>& excluded, size_t limit,
                                        const std::function<void(size_t)>& progress,
                                        std::vector<ListedFolder>* folders);

// A scan's items in walk order, held in the lists the walk's threads made
// them in (one per folder): a large scan never moves 100,000 items into one
// list after the walk.
class ScannedItems {
  public:
    template <class Item, class Parts>
    class Iter {
      public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = FootItem;
        using difference_type = std::ptrdiff_t;
        using pointer = Item*;
        using reference = Item&;
        Iter() = default;
        Iter(Parts* parts, size_t part) : parts_(parts), part_(part) {}
        reference operator*() const { return (*parts_)[part_][at_]; }
        pointer operator->() const { return &**this; }
        Iter& operator++() {
            if (++at_ == (*parts_)[part_].size()) {
                ++part_;
                at_ = 0;
            }
            return *this;
        }
        Iter operator++(int) {
            Iter was = *this;
            ++*this;
            return was;
        }
        bool operator==(const Iter& o) const { return part_ == o.part_ && at_ == o.at_; }

      private:
        Parts* parts_ = nullptr;
        size_t part_ = 0;
        size_t at_ = 0;
    };
    using iterator = Iter<FootItem, std::vector<std::vector<FootItem>>>;
    using const_iterator = Iter<const FootItem, const std::vector<std::vector<FootItem>>>;

    // A folder's items; an empty list is not kept.
    void append(std::vector<FootItem>&& part);
    size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    void clear();
    iterator begin() { return {&parts_, 0}; }
    iterator end() { return {&parts_, parts_.size()}; }
    const_iterator begin() const { return {&parts_, 0}; }
    const_iterator end() const { return {&parts_, parts_.size()}; }

  private:
    std::vector<std::vector<FootItem>> parts_;
    size_t count_ = 0;
};

// What a walk could not read: the root itself, or folders below it (their
// items are unknown, not gone).
struct WalkOutcome {
    bool root_listed = true;
    std::set<std::string> unreadable;
};

// scan_media_files and make_footage_items in one: every item is made on the
// walk's threads as its folder is listed (the same items, in the same order).
ScannedItems scan_media_items(const std::string& source, const std::string& root,
                              const std::set<std::string>& excluded, size_t limit,
                              const std::function<void(size_t)>& progress,
                              std::vector<ListedFolder>* folders, WalkOutcome* outcome = nullptr);

// A new item: fields from the path, the rest empty. `root` is what `dir` is
// relative to. Pure.
FootItem make_footage_item(const std::string& source, const std::string& root,
                           const std::string& path, uint64_t size, uint64_t mtime);

// make_footage_item for every file, in order, `newest` taken as the item's
// `at`. Large lists are shared among a few threads: a scan of a big source
// spends more time here than in its walk.
std::vector<FootItem> make_footage_items(const std::string& source, const std::string& root,
                                         const std::vector<MediaFile>& files);

// 16 hex digits of SHA-256 over the path bytes: two names that differ only
// in letter case are two files. Size and time say that a file changed (its
// previews are made again), never that it is another item: a touched clip,
// a restored backup, a copy that did not keep times keep their favourites
// and collections.
std::string footage_item_id(std::string_view path);
// A key of a file's present content, over "<path bytes>|<size>|<mtime>": the
// id earlier builds gave, and the key of a loose file's cached poster.
std::string footage_content_id(std::string_view path, uint64_t size, uint64_t mtime);
// The id that the builds before those gave: over the lower-cased path, size
// and time. Only to carry stored ids over to footage_item_id.
std::string legacy_footage_item_id(std::string_view path, uint64_t size, uint64_t mtime);

// The comparison key of a path: its bytes, white space around it and
// trailing "/" off ("/" stays), as sources and exclusions are stored.
// Letter case and every other byte count.
std::string footage_key(std::string_view path);

// Byte comparison of path keys: equal, or below the folder.
bool path_is_within(std::string_view path, std::string_view folder);

// Replaces (non-empty list) or removes (empty) a source's exclusions. The
// caller holds the footage lock and saves footage.json.
void set_source_excludes(FootageStore& store, const std::string& source_key,
                         std::vector<std::string> list);

// The last-write time in nanoseconds since 1970, links followed; none when
// it cannot be read or lies before 1970.
std::optional<unsigned __int128> folder_mtime_ns(const std::filesystem::path& path);

}  // namespace cv::footage
