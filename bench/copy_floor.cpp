// The floor of a copy through user space, for bench/run.sh to time beside the
// program: one thread reads the input with pread 1 MiB at a time and writes
// each piece with pwrite to the output, whose room is set aside on the disk
// first (as the program sets aside the input's size for its temporary file).
// No byte is looked at; what it costs is what any rewriting that reads and
// writes every byte through user space pays before it does anything.
//
//   copy_floor INPUT OUTPUT
//
// Exit status 0 when every byte reached OUTPUT, 1 otherwise (with a message).
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int fail(const char* what, const char* name) {
    std::fprintf(stderr, "copy_floor: %s %s: %s\n", what, name, std::strerror(errno));
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: copy_floor INPUT OUTPUT\n");
        return 2;
    }
    const int in = open(argv[1], O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return fail("cannot open", argv[1]);
    struct stat st {};
    if (fstat(in, &st) != 0)
        return fail("cannot stat", argv[1]);
    const int out = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0)
        return fail("cannot create", argv[2]);
    // The room, without changing the size: where the file system cannot set
    // any aside, the copy goes on without it, as the program's does.
    if (st.st_size > 0)
        (void)fallocate(out, FALLOC_FL_KEEP_SIZE, 0, st.st_size);

    constexpr size_t block = size_t{1} << 20;
    char* buffer = static_cast<char*>(std::aligned_alloc(4096, block));
    if (buffer == nullptr)
        return fail("no memory for", "the block");
    off_t at = 0;
    for (;;) {
        const ssize_t got = pread(in, buffer, block, at);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return fail("cannot read", argv[1]);
        }
        if (got == 0)
            break;
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = pwrite(out, buffer + done, static_cast<size_t>(got - done), at + done);
            if (put < 0) {
                if (errno == EINTR)
                    continue;
                return fail("cannot write", argv[2]);
            }
            done += put;
        }
        at += got;
    }
    std::free(buffer);
    if (close(out) != 0)
        return fail("cannot close", argv[2]);
    close(in);
    return 0;
}
