// A disk whose power can be cut: a FUSE file system of backing files for loop devices. What is
// written to a file is kept in a cache, as a disk's write cache holds it, and becomes durable only
// when the file is synced (an fsync or fdatasync of it, which a loop device sends when the file
// system on it flushes). A power cut drops what was not synced and, until the power comes back,
// the files take no more writes (nor syncs, nor size changes): those fail with EIO, and reads
// give the durable contents.
//
// The control file ".power" at the top: reading it gives "on <syncs>\n" or "off <syncs>\n", syncs
// being the number of syncs that made something durable so far; writing "cut" cuts the power,
// writing "on" brings it back. Making and removing files is kept as it is told (a backing file is
// made before its loop device is attached): only contents and sizes are cached.
//
// Usage: appliance_power_cut MOUNT_DIR  (stays in the foreground)
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "fuse_serve.h"

namespace {

constexpr char kControlPath[] = "/.power";
constexpr off_t kBlockSize = 4096;

using Block = std::vector<char>;  // kBlockSize bytes; none in the cache: cut back to zeros

// A backing file: its durable contents and, over them, what the cache holds that is not synced.
// A block in neither map reads as zeros.
struct BackingFile {
    off_t durableSize = 0;
    std::map<off_t, Block> durable;
    off_t size = 0;                // the size as written, synced or not
    std::map<off_t, Block> dirty;  // blocks written since the last sync

    // The block `index` as it reads now; null when it reads as zeros.
    const Block *Read(off_t index) const {
        const auto cached = dirty.find(index);
        if (cached != dirty.end()) {
            return cached->second.empty() ? nullptr : &cached->second;
        }
        const auto stored = durable.find(index);
        return stored != durable.end() ? &stored->second : nullptr;
    }

    // The block `index` in the cache, for writing: taken from what it reads as now.
    Block &Writable(off_t index) {
        const auto cached = dirty.find(index);
        if (cached != dirty.end()) {
            cached->second.resize(kBlockSize, '\0');
            return cached->second;
        }
        const Block *now = Read(index);
        return dirty[index] = now != nullptr ? *now : Block(kBlockSize, '\0');
    }

    // Everything from byte `from` on reads as zeros (before the file grows again).
    void ZeroFrom(off_t from) {
        const off_t first = (from + kBlockSize - 1) / kBlockSize;
        if (from % kBlockSize != 0) {
            Block &partial = Writable(from / kBlockSize);
            std::fill(partial.begin() + from % kBlockSize, partial.end(), '\0');
        }
        dirty.erase(dirty.lower_bound(first), dirty.end());
        for (auto stored = durable.lower_bound(first); stored != durable.end(); ++stored) {
            dirty[stored->first] = Block();
        }
    }

    void Resize(off_t length) {
        if (length < size) {
            ZeroFrom(length);
        }
        size = length;
    }

    // The sync: what the cache holds becomes durable.
    void Sync() {
        for (auto &[index, block] : dirty) {
            if (block.empty()) {
                durable.erase(index);
            } else {
                durable[index] = std::move(block);
            }
        }
        dirty.clear();
        durableSize = size;
        const off_t end = (durableSize + kBlockSize - 1) / kBlockSize;
        durable.erase(durable.lower_bound(end), durable.end());
    }

    // The power cut: the cache is lost.
    void Lose() {
        dirty.clear();
        size = durableSize;
    }
};

std::map<std::string, BackingFile> gFiles;
bool gPowerOn = true;
long gSyncs = 0;

std::string ControlText() {
    return std::string(gPowerOn ? "on " : "off ") + std::to_string(gSyncs) + "\n";
}

BackingFile *Find(const char *path) {
    const auto file = gFiles.find(path);
    return file != gFiles.end() ? &file->second : nullptr;
}

int GetAttr(const char *path, struct stat *st, fuse_file_info *) {
    memset(st, 0, sizeof(*st));
    if (strcmp(path, "/") == 0) {
        st->st_mode = S_IFDIR | 0755;
        st->st_nlink = 2;
        return 0;
    }
    st->st_nlink = 1;
    st->st_blksize = kBlockSize;
    if (strcmp(path, kControlPath) == 0) {
        st->st_mode = S_IFREG | 0600;
        st->st_size = static_cast<off_t>(ControlText().size());
        return 0;
    }
    const BackingFile *file = Find(path);
    if (file == nullptr) {
        return -ENOENT;
    }
    st->st_mode = S_IFREG | 0600;
    st->st_size = file->size;
    st->st_blocks = (file->size + 511) / 512;
    return 0;
}

int ReadDir(const char *path, void *buf, fuse_fill_dir_t fill, off_t, fuse_file_info *,
            fuse_readdir_flags) {
    if (strcmp(path, "/") != 0) {
        return -ENOENT;
    }
    const auto none = static_cast<fuse_fill_dir_flags>(0);
    fill(buf, ".", nullptr, 0, none);
    fill(buf, "..", nullptr, 0, none);
    fill(buf, kControlPath + 1, nullptr, 0, none);
    for (const auto &entry : gFiles) {
        fill(buf, entry.first.c_str() + 1, nullptr, 0, none);
    }
    return 0;
}

// Only files at the top, and never the control file's name.
bool NewFileName(const char *path) {
    return path[0] == '/' && strchr(path + 1, '/') == nullptr && path[1] != '\0' &&
           strcmp(path, kControlPath) != 0;
}

int Create(const char *path, mode_t, fuse_file_info *fi) {
    if (Find(path) == nullptr) {
        if (!NewFileName(path)) {
            return -EACCES;
        }
        gFiles[path];
    }
    fi->direct_io = 1;
    return 0;
}

int Open(const char *path, fuse_file_info *fi) {
    if (strcmp(path, kControlPath) != 0 && Find(path) == nullptr) {
        return -ENOENT;
    }
    // No page cache of the kernel's over the files: every read and write comes here, and what a
    // loop device reads after a cut is what the disk kept.
    fi->direct_io = 1;
    if ((fi->flags & O_TRUNC) != 0 && strcmp(path, kControlPath) != 0) {
        if (!gPowerOn) {
            return -EIO;
        }
        Find(path)->Resize(0);
    }
    return 0;
}

int Unlink(const char *path) {
    return gFiles.erase(path) != 0 ? 0 : -ENOENT;
}

int Read(const char *path, char *buf, size_t size, off_t offset, fuse_file_info *) {
    if (strcmp(path, kControlPath) == 0) {
        const std::string text = ControlText();
        if (offset < 0 || static_cast<size_t>(offset) >= text.size()) {
            return 0;
        }
        const size_t n = std::min(size, text.size() - static_cast<size_t>(offset));
        memcpy(buf, text.data() + offset, n);
        return static_cast<int>(n);
    }
    const BackingFile *file = Find(path);
    if (file == nullptr) {
        return -ENOENT;
    }
    if (offset < 0 || offset >= file->size) {
        return 0;
    }
    const size_t total = std::min(size, static_cast<size_t>(file->size - offset));
    for (size_t done = 0; done < total;) {
        const off_t at = offset + static_cast<off_t>(done);
        const off_t within = at % kBlockSize;
        const size_t n = std::min(total - done, static_cast<size_t>(kBlockSize - within));
        const Block *block = file->Read(at / kBlockSize);
        if (block != nullptr) {
            memcpy(buf + done, block->data() + within, n);
        } else {
            memset(buf + done, 0, n);
        }
        done += n;
    }
    return static_cast<int>(total);
}

// The control file takes one command per write.
int Control(const char *buf, size_t size) {
    std::string command(buf, size);
    command.erase(command.find_last_not_of(" \n") + 1);
    if (command == "cut") {
        for (auto &entry : gFiles) {
            entry.second.Lose();
        }
        gPowerOn = false;
    } else if (command == "on") {
        gPowerOn = true;
    } else {
        return -EINVAL;
    }
    return static_cast<int>(size);
}

int Write(const char *path, const char *buf, size_t size, off_t offset, fuse_file_info *) {
    if (strcmp(path, kControlPath) == 0) {
        return Control(buf, size);
    }
    BackingFile *file = Find(path);
    if (file == nullptr) {
        return -ENOENT;
    }
    if (!gPowerOn) {
        return -EIO;
    }
    if (offset < 0) {
        return -EINVAL;
    }
    for (size_t done = 0; done < size;) {
        const off_t at = offset + static_cast<off_t>(done);
        const off_t within = at % kBlockSize;
        const size_t n = std::min(size - done, static_cast<size_t>(kBlockSize - within));
        memcpy(file->Writable(at / kBlockSize).data() + within, buf + done, n);
        done += n;
    }
    file->size = std::max(file->size, offset + static_cast<off_t>(size));
    return static_cast<int>(size);
}

int Truncate(const char *path, off_t length, fuse_file_info *) {
    if (strcmp(path, kControlPath) == 0) {
        return 0;  // a shell redirection opens it with O_TRUNC
    }
    BackingFile *file = Find(path);
    if (file == nullptr) {
        return -ENOENT;
    }
    if (!gPowerOn) {
        return -EIO;
    }
    file->Resize(std::max<off_t>(length, 0));
    return 0;
}

int Fsync(const char *path, int, fuse_file_info *) {
    BackingFile *file = Find(path);
    if (file == nullptr) {
        return strcmp(path, kControlPath) == 0 ? 0 : -ENOENT;
    }
    if (!gPowerOn) {
        return -EIO;
    }
    if (!file->dirty.empty() || file->size != file->durableSize) {
        file->Sync();
        ++gSyncs;
    }
    return 0;
}

// Times, owners and modes are not kept; changing them is accepted.
int Utimens(const char *path, const struct timespec[2], fuse_file_info *) {
    return strcmp(path, "/") == 0 || strcmp(path, kControlPath) == 0 || Find(path) != nullptr
               ? 0
               : -ENOENT;
}

int Chmod(const char *path, mode_t, fuse_file_info *fi) {
    return Utimens(path, nullptr, fi);
}

int Chown(const char *path, uid_t, gid_t, fuse_file_info *fi) {
    return Utimens(path, nullptr, fi);
}

int StatFs(const char *, struct statvfs *st) {
    memset(st, 0, sizeof(*st));
    st->f_bsize = kBlockSize;
    st->f_frsize = kBlockSize;
    st->f_blocks = st->f_bfree = st->f_bavail = 1 << 20;  // 4 GiB: memory is the limit
    st->f_files = st->f_ffree = 1 << 16;
    st->f_namemax = 255;
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s MOUNT_DIR\n", argv[0]);
        return 2;
    }
    fuse_operations ops{};
    ops.getattr = GetAttr;
    ops.readdir = ReadDir;
    ops.create = Create;
    ops.open = Open;
    ops.unlink = Unlink;
    ops.read = Read;
    ops.write = Write;
    ops.truncate = Truncate;
    ops.fsync = Fsync;
    ops.utimens = Utimens;
    ops.chmod = Chmod;
    ops.chown = Chown;
    ops.statfs = StatFs;
    return sandbox_fuse::ServeInForeground("appliance_power_cut", "power_cut", argv[1], ops);
}
