// The handshake's platform side on POSIX: the executable's own path, and the
// shared-memory object "/" + the section name bytes.
#include "core/handshake.h"

#include <fcntl.h>
#include <sys/auxv.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

std::string own_executable_path() {
    // The path the program was started by (not resolved through links), as
    // Windows reports a module's path: a link named game.tmp counts as such.
    if (const auto* exec_fn = reinterpret_cast<const char*>(getauxval(AT_EXECFN)))
        return exec_fn;
    char buffer[4096];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

char executable_path_separator() { return '/'; }

// UTF-8 and other Unix encodings never use '/' as a trail byte.
LeadByteTest executable_path_lead_byte_test() { return nullptr; }

void clear_handshake_section(const char* name) {
    std::string object_name = "/";
    object_name.append(name, std::strlen(name));
    const int fd = shm_open(object_name.c_str(), O_RDWR, 0);  // never O_CREAT
    if (fd < 0)
        return;
    struct stat st;
    // Only an object of our own user's answers us: another user's, under the
    // same name, is left alone even where we could write to it.
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() && st.st_size > 0) {
        const auto size = static_cast<std::size_t>(st.st_size);
        // The view stays mapped until the process ends, but nothing goes
        // through it: the owner may shrink the object at any time, and a
        // byte past its new end would be a SIGBUS. Through the descriptor, a
        // shrunk object costs nothing worse than the three bytes it was
        // sent. Only what fits the size seen is written, never part of it.
        mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        static constexpr char ZEROS[HANDSHAKE_ZERO_BYTES] = {};
        if (size >= HANDSHAKE_ZERO_BYTES)
            static_cast<void>(pwrite(fd, ZEROS, HANDSHAKE_ZERO_BYTES, 0));
    }
    close(fd);
}
