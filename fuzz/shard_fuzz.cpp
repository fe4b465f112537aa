// Any bytes as a shard file: the reader either gives a shard or throws
// TableError, and merging what it gives either succeeds or throws
// TableError or MergeError. Anything else is a fault.
#include "detect/ErrorRateRun.h"
#include "detect/ErrorRateTable.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<detect::ShardFile> files;
    try {
        files.push_back(detect::ReadShardTable(text, "fuzz.shard"));
    } catch (const detect::TableError&) {
        return 0;
    }
    try {
        detect::MergeShardFiles(files, {"fuzz.shard"});
    } catch (const detect::TableError&) {
    } catch (const detect::MergeError&) {
    }
    return 0;
}
