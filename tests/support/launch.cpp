// The emulator words of the build and the copies for unprivileged children.
#include "launch.h"

#include "launch_config.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <sys/stat.h>

namespace launch {
namespace fs = std::filesystem;
namespace {

// The directory of the copies and the copies made so far; the directory goes
// with the test process.
struct Copies {
    std::mutex lock;
    fs::path directory; // empty until the first copy
    std::map<std::string, SharedCopy> made;

    ~Copies() {
        if (!directory.empty()) {
            std::error_code ignored;
            fs::remove_all(directory, ignored);
        }
    }
};

Copies& copies() {
    static Copies instance;
    return instance;
}

// Whether a user who is neither owner nor group member can walk down to the
// path and read and run it: every directory on the way searchable by others.
std::string why_others_cannot_reach(const fs::path& path) {
    const fs::path absolute = fs::absolute(path);
    for (fs::path at = absolute.parent_path();; at = at.parent_path()) {
        struct stat info {};
        if (::stat(at.c_str(), &info) != 0) {
            return "cannot stat " + at.string() + ": " + std::strerror(errno);
        }
        if ((info.st_mode & S_IXOTH) == 0) {
            char mode[8];
            std::snprintf(mode, sizeof mode, "%o", static_cast<unsigned>(info.st_mode & 07777));
            return at.string() + " is closed to other users (mode " + mode + ")";
        }
        if (at == at.root_path()) {
            return {};
        }
    }
}

} // namespace

std::vector<std::string> emulator() {
    std::vector<std::string> words;
    for (const char* const* word = config::emulator_words; *word != nullptr; ++word) {
        words.emplace_back(*word);
    }
    return words;
}

bool emulated() {
    return config::emulator_words[0] != nullptr;
}

SharedCopy shared_copy(const std::string& file) {
    Copies& state = copies();
    const std::lock_guard<std::mutex> hold(state.lock);
    if (const auto known = state.made.find(file); known != state.made.end()) {
        return known->second;
    }
    SharedCopy copy;
    std::error_code error;
    if (state.directory.empty()) {
        std::string pattern = (fs::temp_directory_path(error) / "tirvokal-shared-XXXXXX").string();
        if (error || ::mkdtemp(pattern.data()) == nullptr) {
            copy.reason = "no directory for a shared copy in the temporary directory: " +
                          std::string(std::strerror(errno));
            return state.made[file] = copy;
        }
        state.directory = pattern;
        ::chmod(state.directory.c_str(), 0755);
    }
    const fs::path target = state.directory / fs::path(file).filename();
    fs::copy_file(file, target, fs::copy_options::overwrite_existing, error);
    if (error || ::chmod(target.c_str(), 0755) != 0) {
        copy.reason = "cannot copy " + file + " to " + target.string() + ": " + error.message();
    } else if (std::string why = why_others_cannot_reach(target); !why.empty()) {
        copy.reason = "no place for a copy that other users reach: " + why + " (set TMPDIR to one)";
    } else {
        copy.path = target.string();
    }
    return state.made[file] = copy;
}

} // namespace launch
