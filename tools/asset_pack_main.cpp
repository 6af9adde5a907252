// cv_asset_pack <input folder> <output folder> [symbol]
#include <cstdio>

#include "tools/asset_pack.h"

int main(int argc, char** argv) {
    if (argc < 3 || argc > 4) {
        std::fprintf(stderr, "usage: %s <input folder> <output folder> [symbol]\n", argv[0]);
        return 2;
    }
    cv::tools::PackOptions options{argv[1], argv[2]};
    if (argc == 4) options.symbol = argv[3];
    auto stats = cv::tools::pack_assets(options);
    if (!stats) {
        std::fprintf(stderr, "asset pack: %s\n", stats.error().c_str());
        return 1;
    }
    std::printf("asset pack: %llu files, %llu bytes, %llu packed\n",
                static_cast<unsigned long long>(stats->files),
                static_cast<unsigned long long>(stats->plain_bytes),
                static_cast<unsigned long long>(stats->packed_bytes));
    return 0;
}
