// String hash: setting and getting 10,000 keys, growth of slots and data area included.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "vlib_szhash.h"

namespace {

constexpr int kKeys = 10000;

std::vector<std::string> MakeKeys(const char *prefix) {
    std::vector<std::string> keys;
    keys.reserve(kKeys);
    for (int i = 0; i < kKeys; ++i) {
        keys.push_back(prefix + std::to_string(i));
    }
    return keys;
}

// Fills a fresh default hash with 10,000 keys: every rebuild on the way is part of the cost.
void BM_SzHashSetValue(benchmark::State &state) {
    const std::vector<std::string> keys = MakeKeys("config_key_");
    for (auto _ : state) {
        VLIBSzHash *hash = VLIBCSzHashAlloc(0);
        for (const std::string &key : keys) {
            if (VLIBCSzHashSetValue(&hash, key.c_str(), key.c_str()) < 0) {
                state.SkipWithError("set failed");
                break;
            }
        }
        benchmark::DoNotOptimize(hash);
        VLIBCSzHashFree(hash);
    }
    state.SetItemsProcessed(state.iterations() * kKeys);
}
BENCHMARK(BM_SzHashSetValue)->Unit(benchmark::kMillisecond);

// Looks up 10,000 present keys, then 10,000 absent ones, in a hash that holds the first set.
void BM_SzHashGetValue(benchmark::State &state) {
    const std::vector<std::string> keys = MakeKeys("config_key_");
    const std::vector<std::string> absent = MakeKeys("missing_key_");
    VLIBSzHash *hash = VLIBCSzHashAlloc(0);
    for (const std::string &key : keys) {
        if (VLIBCSzHashSetValue(&hash, key.c_str(), key.c_str()) < 0) {
            state.SkipWithError("set failed");
            VLIBCSzHashFree(hash);
            return;
        }
    }
    for (auto _ : state) {
        for (const std::string &key : keys) {
            benchmark::DoNotOptimize(VLIBCSzHashGetValue(hash, key.c_str()));
        }
        for (const std::string &key : absent) {
            benchmark::DoNotOptimize(VLIBCSzHashGetValue(hash, key.c_str()));
        }
    }
    state.SetItemsProcessed(state.iterations() * 2 * kKeys);
    VLIBCSzHashFree(hash);
}
BENCHMARK(BM_SzHashGetValue)->Unit(benchmark::kMillisecond);

}  // namespace
