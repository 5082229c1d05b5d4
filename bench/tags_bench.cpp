// ID3 tags read per second over a folder of tagged files: every file of
// $TOLVO_TAGS_FOLDER (a host folder) read once per iteration through
// ReadId3Tags, as the library screens read them. bench/tags_read.sh makes the
// folder and compares with a peer reader.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "metadata/Id3.h"
#include "platform/File.h"
#include "platform/Paths.h"

namespace {

std::vector<std::u16string> Files;

void ReadAllTags(benchmark::State& state)
{
    size_t found = 0;
    for (auto _ : state) {
        for (const std::u16string& path : Files) {
            tolvo::TrackInfo info {};
            found += tolvo::ReadId3Tags(path.c_str(), info) ? 1 : 0;
            benchmark::DoNotOptimize(info);
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * Files.size()));
    state.counters["found"] = static_cast<double>(found) / static_cast<double>(state.iterations());
}
BENCHMARK(ReadAllTags)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    const char* folder = std::getenv("TOLVO_TAGS_FOLDER");
    std::vector<tolvo::DirectoryEntry> entries;
    if (folder == nullptr || !tolvo::ListHostDirectory(folder, entries)) {
        std::fprintf(stderr, "set TOLVO_TAGS_FOLDER to a folder of tagged files\n");
        return 2;
    }
    tolvo::SetPathRoot(folder);
    for (const tolvo::DirectoryEntry& entry : entries) {
        if (!entry.isDirectory)
            Files.push_back(u"\\" + entry.name);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
