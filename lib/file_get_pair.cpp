// VLIBCFileGetPair: reads every `key=value` pair of a file into a string hash,
// a later line with the same key winning.

#include <string>
#include <string_view>

#include "vlib_error.h"
#include "vlib_file.h"
#include "vlib_file_internal.h"
#include "vlib_scoped.h"
#include "vlib_string.h"

namespace {

constexpr char kUnit[] = "lib/file_get_pair";

constexpr int kWorkListSize = 512;

int GetPair(const char *path, VLIBSzHash **phash) {
    int openCode = 0;
    vela::UniqueFd file(vela::kv::OpenFileForReading(path, &openCode));
    if (!file) {
        return VLIB_FAIL(openCode, -1);
    }
    vela::UniqueSzList pair(VLIBCSzListAlloc(kWorkListSize));
    if (!pair) {
        return -1;
    }
    std::string line;
    vela::kv::LineReader reader(file.get());
    std::string_view raw;
    while (reader.Next(&raw)) {
        const std::string_view text = vela::kv::LineText(raw);
        if (vela::kv::IsCommentLine(text)) {
            continue;
        }
        line.assign(text);
        const int split = VLIBCStrSepPair(line.c_str(), vela::UniqueSzList::Receiver(pair).get());
        // A line without '=' or with an empty key is no pair: it is skipped.
        // Running out of memory is no reason to skip one.
        if (split != 0 && VLIBCErrGet() == VLIB_ERR_NO_MEMORY) {
            return -1;
        }
        if (split == 0 && pair.get()->count == 2 &&
            VLIBCSzHashSetValue(phash, VLIBCSzListGet(pair.get(), 0),
                                VLIBCSzListGet(pair.get(), 1)) < 0) {
            return VLIB_FAIL(VLIB_ERR_NO_MEMORY, -1);
        }
        VLIBCSzListClear(pair.get());
    }
    if (reader.Failed()) {
        return VLIB_FAIL(VLIB_ERR_READ, -1);
    }
    return (*phash)->count;
}

}  // namespace

extern "C" int VLIBCFileGetPair(const char *path, VLIBSzHash **phash) {
    if (path == nullptr || phash == nullptr || *phash == nullptr) {
        return VLIB_FAIL(VLIB_ERR_BAD_PARAM, -1);
    }
    return VLIB_GUARD_ALLOC(-1, [&] { return GetPair(path, phash); });
}
