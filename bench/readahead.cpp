// Where the system time of a reading thread goes: copies a file to an output
// file through user space in several ways and prints wall, user and system
// time and the page faults of each.
//
//   tirvokal_readahead INPUT OUTPUT [BLOCK_KIB [WAY]]
//
// - serial: one thread, one reused block (read, then write).
// - fresh: a reader thread reads each block into a newly allocated buffer,
//   the main thread writes it and frees it (the buffer changes hands).
// - fresh-mmap: the same, each buffer mapped and unmapped (what an allocator
//   does that hands large blocks back to the system).
// - fresh-local: the same as fresh, but the buffer is freed by the thread that
//   allocated it (handed back through a queue).
// - pool: a reader thread and a fixed ring of blocks allocated and touched
//   once, handed back and forth: each block is read into on one core and
//   written out from another.
// - turns: two threads with a block each, taking turns to read and to write
//   (reads in file order, writes in the same order): each block is read into
//   and written out on the core that holds it, as the pipelined run does.
//
// Not a test: a measuring tool for the design of the pipelined run.
#include <sys/resource.h>

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <string>
#include <sys/mman.h>
#include <thread>
#include <time.h>
#include <unistd.h>

namespace {

struct Usage {
    double wall, user, sys;
    long minor, major;
};

double seconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

Usage now() {
    rusage r{};
    ::getrusage(RUSAGE_SELF, &r);
    timespec w{};
    ::clock_gettime(CLOCK_MONOTONIC, &w);
    return {static_cast<double>(w.tv_sec) + static_cast<double>(w.tv_nsec) / 1e9, seconds(r.ru_utime),
            seconds(r.ru_stime), r.ru_minflt, r.ru_majflt};
}

void fail(const char* what) {
    std::perror(what);
    std::exit(1);
}

void write_all(int fd, const char* p, std::size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w <= 0) {
            fail("write");
        }
        p += w;
        n -= static_cast<std::size_t>(w);
    }
}

std::size_t read_full(int fd, char* p, std::size_t n) {
    std::size_t got = 0;
    while (got < n) {
        const ssize_t r = ::read(fd, p + got, n - got);
        if (r < 0) {
            fail("read");
        }
        if (r == 0) {
            break;
        }
        got += static_cast<std::size_t>(r);
    }
    return got;
}

// A bounded queue of (buffer, length) between two threads.
struct Queue {
    std::mutex lock;
    std::condition_variable changed;
    std::deque<std::pair<char*, std::size_t>> items;
    std::size_t limit;

    explicit Queue(std::size_t l) : limit(l) {}
    void push(char* p, std::size_t n) {
        std::unique_lock<std::mutex> hold(lock);
        changed.wait(hold, [&] { return items.size() < limit; });
        items.emplace_back(p, n);
        changed.notify_all();
    }
    std::pair<char*, std::size_t> pop() {
        std::unique_lock<std::mutex> hold(lock);
        changed.wait(hold, [&] { return !items.empty(); });
        auto item = items.front();
        items.pop_front();
        changed.notify_all();
        return item;
    }
};

void serial(int in, int out, std::size_t block) {
    auto buffer = std::make_unique<char[]>(block);
    for (;;) {
        const std::size_t n = read_full(in, buffer.get(), block);
        if (n == 0) {
            return;
        }
        write_all(out, buffer.get(), n);
    }
}

char* map_block(std::size_t block) {
    void* p = ::mmap(nullptr, block, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
        fail("mmap");
    }
    return static_cast<char*>(p);
}

void fresh(int in, int out, std::size_t block, bool free_where_allocated, bool mapped = false) {
    Queue full(4);
    Queue spent(64);
    std::thread reader([&] {
        for (;;) {
            if (free_where_allocated) {
                std::unique_lock<std::mutex> hold(spent.lock);
                while (!spent.items.empty()) {
                    std::free(spent.items.front().first);
                    spent.items.pop_front();
                }
                spent.changed.notify_all();
            }
            char* p = mapped ? map_block(block) : static_cast<char*>(std::malloc(block));
            if (p == nullptr) {
                fail("malloc");
            }
            const std::size_t n = read_full(in, p, block);
            full.push(p, n);
            if (n == 0) {
                return;
            }
        }
    });
    for (;;) {
        auto [p, n] = full.pop();
        if (n != 0) {
            write_all(out, p, n);
        }
        if (mapped) {
            ::munmap(p, block);
        } else if (free_where_allocated) {
            spent.push(p, n);
        } else {
            std::free(p);
        }
        if (n == 0) {
            break;
        }
    }
    reader.join();
    for (auto& item : spent.items) {
        std::free(item.first);
    }
}

void pool(int in, int out, std::size_t block) {
    const std::size_t slots =
        std::getenv("SLOTS") != nullptr ? std::strtoul(std::getenv("SLOTS"), nullptr, 10) : 8;
    auto memory = std::make_unique<char[]>(slots * block);
    std::memset(memory.get(), 0, slots * block); // every page faulted in once, here
    Queue full(slots);
    Queue empty(slots);
    for (std::size_t i = 0; i < slots; ++i) {
        empty.push(memory.get() + i * block, 0);
    }
    std::thread reader([&] {
        for (;;) {
            char* p = empty.pop().first;
            const std::size_t n = read_full(in, p, block);
            full.push(p, n);
            if (n == 0) {
                return;
            }
        }
    });
    for (;;) {
        auto [p, n] = full.pop();
        if (n == 0) {
            break;
        }
        write_all(out, p, n);
        empty.push(p, 0);
    }
    reader.join();
}

void turns(int in, int out, std::size_t block) {
    std::mutex lock;
    std::condition_variable changed;
    std::uint64_t read_turn = 0;
    std::uint64_t write_turn = 0;
    bool ended = false;
    const auto take = [&](std::uint64_t& turn, std::uint64_t number) {
        std::unique_lock<std::mutex> hold(lock);
        changed.wait(hold, [&] { return turn == number; });
    };
    const auto pass = [&](std::uint64_t& turn) {
        const std::lock_guard<std::mutex> hold(lock);
        ++turn;
        changed.notify_all();
    };
    const auto copy = [&](std::uint64_t first) {
        auto buffer = std::make_unique<char[]>(block);
        for (std::uint64_t number = first;; number += 2) {
            take(read_turn, number);
            const std::size_t n = ended ? 0 : read_full(in, buffer.get(), block);
            ended = ended || n == 0;
            pass(read_turn);
            take(write_turn, number);
            write_all(out, buffer.get(), n);
            pass(write_turn);
            if (n == 0) {
                return;
            }
        }
    };
    std::thread other(copy, 1);
    copy(0);
    other.join();
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s INPUT OUTPUT [BLOCK_KIB]\n", argv[0]);
        return 2;
    }
    const std::size_t block = (argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 1024) << 10;
    const std::string ways[] = {"serial", "fresh", "fresh-mmap", "fresh-local", "pool", "turns"};
    std::printf("%-12s %8s %8s %8s %10s\n", "way", "wall s", "user s", "sys s", "minflt");
    for (const std::string& way : ways) {
        if (argc > 4 && way != argv[4]) {
            continue;
        }
        ::unlink(argv[2]);
        const int in = ::open(argv[1], O_RDONLY);
        const int out = ::open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0) {
            fail("open");
        }
        const Usage start = now();
        if (way == "serial") {
            serial(in, out, block);
        } else if (way == "fresh") {
            fresh(in, out, block, false);
        } else if (way == "fresh-mmap") {
            fresh(in, out, block, false, true);
        } else if (way == "fresh-local") {
            fresh(in, out, block, true);
        } else if (way == "pool") {
            pool(in, out, block);
        } else {
            turns(in, out, block);
        }
        const Usage end = now();
        ::close(in);
        ::close(out);
        std::printf("%-12s %8.3f %8.3f %8.3f %10ld\n", way.c_str(), end.wall - start.wall,
                    end.user - start.user, end.sys - start.sys, end.minor - start.minor);
    }
    ::unlink(argv[2]);
    return 0;
}
