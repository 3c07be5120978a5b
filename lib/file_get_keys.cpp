// VLIBCFileGetKeys: reads chosen keys, or every key, of a key-value file with
// caller-chosen separators into a string hash.

#include <string>
#include <string_view>

#include "vlib_error.h"
#include "vlib_file.h"
#include "vlib_file_internal.h"
#include "vlib_log.h"
#include "vlib_scoped.h"

namespace {

constexpr char kUnit[] = "lib/file_get_keys";

constexpr int kWorkListSize = 512;

// Stores each key with its trimmed value in the hash; with a null or empty keys list every key is
// stored, and the count returned is the hash's whole count, entries it held before included.
int GetKeys(const char *path, const VLIBSzList *keys, VLIBSzHash **phash, const char *sep) {
    // A work copy of the wanted keys: each key found is removed from it, so the caller's list is
    // never changed and the read can stop once all are found.
    vela::UniqueSzList wanted(VLIBCSzListAlloc(kWorkListSize));
    if (!wanted) {
        return -1;
    }
    int openCode = 0;
    vela::UniqueFd file(vela::kv::OpenFileForReading(path, &openCode));
    if (!file) {
        return VLIB_FAIL(openCode, -1);
    }
    if (keys != nullptr) {
        // A null result from the merge ends the read with -1.
        VLIBSzList *merged = VLIBCSzListOr(vela::UniqueSzList::Receiver(wanted).get(), keys, 0);
        if (merged == nullptr) {
            VLOG(LOG_ERR, "VLIBCSzListOr() failed!! velaerr=[0x%04X]", VLIBCErrGet());
            return -1;
        }
    }
    // False when keys is null or empty, which stores every key of the file.
    const bool chosen = wanted.get()->count > 0;

    const std::string_view separators(sep);
    std::string key;
    std::string value;
    bool atEnd = true;
    vela::kv::LineReader reader(file.get());
    std::string_view raw;
    while (reader.Next(&raw)) {
        const std::string_view text = vela::kv::LineText(raw);
        vela::kv::Piece keyPiece;
        // Skipped: comment lines, lines made only of separators, and lines whose key piece reaches
        // the end, so no separator and no value follow.
        if (vela::kv::IsCommentLine(text) || !vela::kv::FirstPiece(text, separators, &keyPiece) ||
            keyPiece.end >= text.size()) {
            continue;
        }
        vela::kv::TrimUnquote(keyPiece.Of(text), &key);
        // The value is all text after the first separator, trimmed: with sep "=" the line "a =
        // b=c" gives key "a" and value "b=c".
        vela::kv::TrimUnquote(text.substr(keyPiece.end + 1), &value);
        int index = -1;
        if (chosen) {
            index = VLIBCSzListFind(wanted.get(), key.c_str());
            if (index < 0) {
                continue;
            }
        }
        // A store that fails would silently lose the key: the whole read fails
        // instead.
        if (VLIBCSzHashSetValue(phash, key.c_str(), value.c_str()) < 0) {
            return VLIB_FAIL(VLIB_ERR_NO_MEMORY, -1);
        }
        if (chosen) {
            // Once removed, a later line with the same key fails the find, so for chosen keys the
            // first line wins.
            VLIBCSzListRemove(wanted.get(), index);
            if (wanted.get()->count == 0) {
                // Stopping here skips the rest of the file, so a read failure there must not
                // count.
                atEnd = false;
                break;
            }
        }
    }
    // A read failure counts only when the whole file was walked.
    if (atEnd && reader.Failed()) {
        return VLIB_FAIL(VLIB_ERR_READ, -1);
    }
    return (*phash)->count;
}

}  // namespace

extern "C" int VLIBCFileGetKeys(const char *path, const VLIBSzList *keys, VLIBSzHash **phash,
                                const char *sep) {
    if (path == nullptr || phash == nullptr || *phash == nullptr || sep == nullptr) {
        return VLIB_FAIL(VLIB_ERR_BAD_PARAM, -1);
    }
    return VLIB_GUARD_ALLOC(-1, [&] { return GetKeys(path, keys, phash, sep); });
}
