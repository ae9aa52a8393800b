/*
 * Maps platform paths to host paths below the machine record's file root and offers create, write
 * and close on top of host file descriptors. CreateFileA validates and translates the path through
 * HostPathOf, opens the host file and registers a FileObject, whose address is the handle.
 * WriteFile and CloseFileHandle look that handle up in the registry before following it. Each
 * registered object owns its descriptor until CloseFileHandle removes it, closes the descriptor
 * and frees it.
 */
#include "platform/file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <new>

#include "platform/handle_set.h"
#include "platform/machine.h"

namespace plat {

namespace {

struct FileObject {
    int fd;
};

struct FileRegistry {
    std::mutex lock;
    HandleSet<FileObject> open;
};

FileRegistry& Files() {
    static FileRegistry registry;
    return registry;
}

// Null when the handle is not registered. With remove set, the entry goes under the same lock as
// the lookup, so a second close of the handle finds nothing and the descriptor is closed once.
FileObject* Take(HANDLE h, bool remove) {
    std::lock_guard<std::mutex> g(Files().lock);
    FileObject* f = Files().open.Find(h);
    if (f && remove) Files().open.Erase(f);
    return f;
}

// Characters a file or directory name may hold on the host side.
bool NameChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.' || c == ' ';
}

bool Append(char* out, uint32_t size, uint32_t* len, const char* text, uint32_t n) {
    // The >= keeps a byte for the NUL: with size 8 and 5 characters held, 2 more fit but 3 are
    // refused.
    if (*len + n >= size) return false;
    std::memcpy(out + *len, text, n);
    *len += n;
    out[*len] = '\0';
    return true;
}

}  // namespace

// Builds root, '/', drive letter, then '/' and each name. With root "/srv", "C:\logs\\run.txt"
// becomes "/srv/c/logs/run.txt": the drive is lowercased, the names keep their case and the empty
// name is skipped. A refusal part-way leaves a partial path in out.
bool HostPathOf(const char* path, char* out, uint32_t outSize) {
    if (!path || !out || outSize == 0) return false;
    const std::string& root = GetMachine().fileRoot;
    const size_t pathLen = strnlen(path, MAX_PATH);
    if (root.empty() || pathLen >= MAX_PATH || pathLen < 3) return false;
    if (!std::isalpha(static_cast<unsigned char>(path[0])) || path[1] != ':' || path[2] != '\\') return false;
    uint32_t len = 0;
    out[0] = '\0';
    const char drive = static_cast<char>(std::tolower(static_cast<unsigned char>(path[0])));
    if (!Append(out, outSize, &len, root.data(), static_cast<uint32_t>(root.size())) ||
        !Append(out, outSize, &len, "/", 1) || !Append(out, outSize, &len, &drive, 1))
        return false;
    bool anyName = false;
    for (size_t i = 3; i < pathLen;) {
        size_t end = i;
        while (end < pathLen && path[end] != '\\') ++end;
        const size_t n = end - i;
        if (n > 0) {
            // These names would let the host path climb or stay in place, so they are refused
            // rather than resolved.
            if ((n == 1 && path[i] == '.') || (n == 2 && path[i] == '.' && path[i + 1] == '.')) return false;
            // NameChar also refuses '/' and ':', so one platform name cannot turn into several
            // host directories.
            for (size_t k = i; k < end; ++k)
                if (!NameChar(path[k])) return false;
            if (!Append(out, outSize, &len, "/", 1) || !Append(out, outSize, &len, path + i, static_cast<uint32_t>(n)))
                return false;
            anyName = true;
        }
        i = end + 1;
    }
    // A path that ends in '\' names a directory, not a file.
    return anyName && path[pathLen - 1] != '\\';
}

HANDLE CreateFileA(const char* path, DWORD access, DWORD /*share*/, void* /*security*/, DWORD disposition,
                   DWORD /*attributes*/, HANDLE /*templateFile*/) {
    if (access != GENERIC_WRITE || disposition != CREATE_ALWAYS) return INVALID_HANDLE_VALUE;
    char host[4096];
    if (!HostPathOf(path, host, sizeof host)) return INVALID_HANDLE_VALUE;
    // O_TRUNC gives the emptying that CREATE_ALWAYS asks for, and O_NOFOLLOW makes the open fail
    // when the last name is a symbolic link.
    const int fd = open(host, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return INVALID_HANDLE_VALUE;
    auto* f = new (std::nothrow) FileObject{fd};
    if (!f) {
        close(fd);
        return INVALID_HANDLE_VALUE;
    }
    std::lock_guard<std::mutex> g(Files().lock);
    if (!Files().open.Insert(f)) {
        close(fd);
        delete f;
        return INVALID_HANDLE_VALUE;
    }
    return f;
}

BOOL WriteFile(HANDLE file, const void* data, DWORD bytes, DWORD* written, void* /*overlapped*/) {
    if (written) *written = 0;
    FileObject* f = Take(file, false);
    // Null data is accepted with a count of 0; the loop is then skipped and the call succeeds.
    if (!f || (!data && bytes)) return FALSE;
    DWORD done = 0;
    // write may take fewer bytes than asked, so the rest is offered again from done. An
    // interrupted call is repeated; another error or a zero result ends the loop, and *written
    // still reports what went out.
    while (done < bytes) {
        const ssize_t n = write(f->fd, static_cast<const char*>(data) + done, bytes - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<DWORD>(n);
    }
    if (written) *written = done;
    return done == bytes ? TRUE : FALSE;
}

BOOL CloseFileHandle(HANDLE file) {
    FileObject* f = Take(file, true);
    if (!f) return FALSE;
    close(f->fd);
    delete f;
    return TRUE;
}

uint32_t OpenFileCount() {
    std::lock_guard<std::mutex> g(Files().lock);
    return Files().open.Size();
}

}  // namespace plat
